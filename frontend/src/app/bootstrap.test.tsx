import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { isCloudMode } from "../foundation/mode";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { bootstrap } from "./bootstrap";

describe("bootstrap", () => {
  it("renders at once, keeps a local build's data on this machine and leads a newcomer to the sign-in screen", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    act(() => bootstrap());
    // The first frame already holds the page.
    expect(document.querySelector("#root .desktop-app")).not.toBeNull();
    expect(isCloudMode()).toBe(false);

    await waitFor(() => expect(useAuthStore.getState().status).toBe("signed-out"));
    await waitFor(() => expect(window.location.pathname).toBe("/auth"));
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("Sign in");
    expect(document.documentElement.lang).toBe("en");
  });
});
