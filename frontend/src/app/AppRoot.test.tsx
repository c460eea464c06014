import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerAccountChangeHandler } from "../foundation/frame/accountChange";
import { gateActions, SESSION_CHECK_PATIENCE_MS } from "../foundation/frame/gates";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore, type SignInStatus } from "../foundation/sign-in/authStore";
import { AppRoot } from "./AppRoot";

// The route table, counting its renders.
const routeTable = vi.hoisted(() => ({ renders: 0 }));
vi.mock("./AppRoutes", async (importOriginal) => {
  const { AppRoutes } = await importOriginal<typeof import("./AppRoutes")>();
  return {
    AppRoutes: () => {
      routeTable.renders++;
      return AppRoutes();
    },
  };
});

// The root component with the application's own route table, the sign-in state set in its store.

let path = "";
function WhereAmI() {
  path = useLocation().pathname;
  return null;
}

function signIn(status: SignInStatus, extra: Partial<ReturnType<typeof useAuthStore.getState>> = {}) {
  if (status === "signed-in") useAuthStore.setState({ status, uid: "u-1", displayName: "Dana", email: "d@example.com", ...extra });
  else useAuthStore.setState({ status, uid: null, displayName: "", email: "", confirmingSignUp: false, ...extra });
}

function renderAt(start: string) {
  return render(
    <MemoryRouter initialEntries={[start]}>
      <AppRoot />
      <WhereAmI />
    </MemoryRouter>,
  );
}

const liveRegion = () => document.querySelector("[data-app-status]")!;

beforeEach(() => {
  usePreferenceStore.setState({ language: "en", theme: "light", textSize: "medium", selectedModule: null });
  signIn("signed-out");
  document.title = "";
});
afterEach(() => cleanup());

describe("route gates", () => {
  it.each([
    ["/no/such/path", "signed-in", {}, "/modules"],
    ["/no/such/path", "signed-out", {}, "/auth"],
    ["/", "signed-in", {}, "/modules"],
    ["/modules", "signed-out", {}, "/auth"],
    ["/auth", "signed-in", {}, "/modules"],
    ["/auth", "signed-in", { confirmingSignUp: true }, "/auth"],
    ["/auth", "signed-out", {}, "/auth"],
    ["/learn", "signed-in", {}, "/learn"],
    ["/learn", "signed-out", {}, "/auth"],
    ["/exam", "signed-in", {}, "/exam"],
    ["/exam/previous", "signed-out", {}, "/auth"],
    ["/settings", "signed-out", {}, "/auth"],
  ] as const)("%s while %s %j ends on %s", (start, status, extra, end) => {
    signIn(status, extra);
    renderAt(start);
    expect(path).toBe(end);
  });

  it("offers a fresh start when the session check takes far too long, and still moves on if it answers", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const reload = vi.spyOn(gateActions, "reload").mockImplementation(() => {});
    try {
      signIn("loading");
      renderAt("/modules");
      act(() => vi.advanceTimersByTime(SESSION_CHECK_PATIENCE_MS - 1));
      expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole("alert").textContent).toBe("Checking your session is taking longer than it should.Try again");
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      expect(reload).toHaveBeenCalledTimes(1);
      act(() => useAuthStore.getState().applyUser({ uid: "u-1", displayName: "Dana", email: null }));
      expect([path, screen.queryByRole("alert")]).toEqual(["/modules", null]);
    } finally {
      reload.mockRestore();
      vi.useRealTimers();
    }
  });

  it("shows the checking view on a gated path until the service reports, then moves on", () => {
    signIn("loading");
    renderAt("/modules");
    const main = screen.getByRole("main");
    expect([path, main.getAttribute("aria-busy"), document.title]).toEqual([
      "/modules",
      "true",
      "Checking your session… · Nolvex",
    ]);
    expect(liveRegion().textContent).toBe("Checking your session…");
    expect(document.activeElement).toBe(main);

    act(() => useAuthStore.getState().applyUser(null));
    expect(path).toBe("/auth");
    expect(document.title).toBe("Sign in · Nolvex");
    expect(document.activeElement).toBe(screen.getByRole("main"));
    expect(screen.getByRole("main").id).toBe("main-content");
  });
});

describe("the root component", () => {
  it("greets the learner by name on the chooser and re-titles in the other language without moving focus", () => {
    signIn("signed-in");
    renderAt("/");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Hello Dana, Choose your study mode.");
    expect(document.title).toBe("Hello Dana, Choose your study mode. · Nolvex");
    const announced = liveRegion().textContent;

    const elsewhere = screen.getByRole("button", { name: "Open Exam Studio" });
    elsewhere.focus();
    act(() => usePreferenceStore.getState().setLanguage("he"));
    expect(document.title).toBe("שלום Dana, בחרו מצב לימוד. · Nolvex");
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "פתיחת סטודיו מבחנים" }));
    expect(liveRegion().textContent).toBe(announced);
  });

  it("announces a route without rendering the screens a second time", () => {
    routeTable.renders = 0;
    renderAt("/auth");
    expect(liveRegion().textContent).not.toBe("");
    expect(routeTable.renders).toBe(1);
  });

  it("marks keyboard navigation on Tab and clears the mark on a pointer press", () => {
    renderAt("/auth");
    const root = document.querySelector(".desktop-app")!;
    fireEvent.keyDown(window, { key: "a" });
    expect(root.hasAttribute("data-keyboard-navigation")).toBe(false);
    fireEvent.keyDown(window, { key: "Tab" });
    expect(root.getAttribute("data-keyboard-navigation")).toBe("true");
    fireEvent.pointerDown(document.body);
    expect(root.hasAttribute("data-keyboard-navigation")).toBe(false);
  });

  it("hands every change of account on, once at mount with none", () => {
    const seen: Array<string | null> = [];
    const unregister = registerAccountChangeHandler((id) => seen.push(id));
    signIn("loading");
    renderAt("/");
    act(() => useAuthStore.getState().applyUser({ uid: "u-7", displayName: null, email: " seven@example.com " }));
    act(() => useAuthStore.getState().applyUser({ uid: "u-7", displayName: "Seven", email: null }));
    act(() => useAuthStore.getState().applyUser(null));
    expect(seen).toEqual([null, "u-7", null]);
    unregister();
  });

  it("signs out from the chooser: the account's work is handed off first, then the learner is on the sign-in screen", async () => {
    const order: string[] = [];
    const unregister = registerAccountChangeHandler((id) => order.push(`handed ${id}`));
    signIn("signed-in");
    usePreferenceStore.getState().selectModule("learn");
    renderAt("/modules");
    order.length = 0;

    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(order).toEqual(["handed null"]);
    expect(usePreferenceStore.getState().selectedModule).toBeNull();
    await waitFor(() => expect(path).toBe("/auth"));
    unregister();
  });
});
