import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation, useNavigationType } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CloudError } from "../account-service/cloudErrors";
import { usePreferenceStore } from "../preferenceStore";
import { useAuthStore } from "../sign-in/authStore";
import { getSignInAuth } from "../sign-in/signInAuth";
import { createTestAccount, withTestIdentityService } from "../sign-in/testIdentityService";
import { ErrorActionButton } from "./ErrorActionButton";
import { TaskErrorLine } from "./TaskErrorLine";

afterEach(() => cleanup());
beforeEach(() => usePreferenceStore.setState({ language: "en" }));

const OFFLINE_EN = "Nolvex cloud needs an internet connection.";
const OFFLINE_HE = "הענן של Nolvex דורש חיבור לאינטרנט.";
const FAILED_EN = "Nolvex cloud could not complete this generation.";

describe("the task error line", () => {
  it.each([
    ["a bare code without a message, with a prefix", "attempt_not_found", "Could not open:", "Could not open: attempt_not_found"],
    ["a bare code without a message", "attempt_not_found", undefined, "attempt_not_found"],
    ["a cloud error with a message, with a prefix", new CloudError("offline"), "Could not open:", OFFLINE_EN],
    ["a known code as a bare text, with a prefix", "offline", "Could not open:", OFFLINE_EN],
    ["a message already shown, with a prefix", OFFLINE_EN, "Could not open:", OFFLINE_EN],
    ["an error with a text of its own, with a prefix", new Error("disk full"), "Save failed:", "Save failed: disk full"],
    ["a cloud error with a ready message", new CloudError("busy", undefined, "Already generating."), "x", "Already generating."],
    ["an HTTP status text", "HTTP 502", undefined, FAILED_EN],
    ["nothing", undefined, undefined, FAILED_EN],
    ["a local code", "provider_not_configured", "x", "No AI provider is set up. Open Settings, then try again."],
  ])("shows %s", (_, error, prefix, text) => {
    render(<TaskErrorLine error={error} prefix={prefix} />);
    const block = screen.getByRole("alert");
    expect(block.className).toBe("task-error");
    expect(block.children).toHaveLength(1);
    expect(block.firstElementChild!.tagName).toBe("P");
    expect(block.textContent).toBe(text);
  });

  it("shows a local AI failure's message in Hebrew, right to left, with its technical text on request", async () => {
    usePreferenceStore.setState({ language: "he" });
    const detail = "The model's answer was cut off: the model server stopped it at its length limit (finish_reason \"length\").";
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => (written.push(text), Promise.resolve()) },
    });
    render(<TaskErrorLine error={`model_answer_cut_off: ${detail}`} prefix="היצירה נכשלה:" />);
    const message = screen.getByRole("alert").querySelector("p")!;
    expect(message.textContent).toBe(
      "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.",
    );
    expect(message.getAttribute("dir")).toBe("rtl");
    const details = screen.getByRole("alert").querySelector("details")!;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")!.textContent).toBe("פרטים טכניים");
    const code = details.querySelector("code")!;
    expect([code.textContent, code.getAttribute("dir")]).toEqual([detail, "ltr"]);
    fireEvent.click(screen.getByRole("button", { name: "העתקה" }));
    await screen.findByRole("button", { name: "הועתק" });
    expect(written).toEqual([detail]);
  });

  it("follows the interface language", () => {
    render(<TaskErrorLine error={new CloudError("offline")} prefix="נכשל:" />);
    expect(screen.getByRole("alert").textContent).toBe(OFFLINE_EN);
    act(() => usePreferenceStore.setState({ language: "he" }));
    expect(screen.getByRole("alert").textContent).toBe(OFFLINE_HE);
  });
});

let where = { path: "", type: "" };
function WhereAmI() {
  const location = useLocation();
  where = { path: location.pathname + location.search, type: useNavigationType() };
  return null;
}

function renderAt(error: unknown) {
  return render(
    <MemoryRouter initialEntries={["/modules", "/exam"]} initialIndex={1}>
      <Routes>
        <Route path="*" element={<ErrorActionButton error={error} />} />
      </Routes>
      <WhereAmI />
    </MemoryRouter>,
  );
}

describe("the error action button", () => {
  it.each([
    ["offline", new CloudError("offline")],
    ["a bare text", "attempt_not_found"],
    ["the localized message of an unauthorized failure", "Sign in again to use Nolvex cloud."],
    ["nothing", null],
  ])("offers nothing for %s", (_, error) => {
    renderAt(error);
    expect(document.querySelector("button")).toBeNull();
  });

  it("opens the billing tab for a lack of balance", () => {
    usePreferenceStore.setState({ language: "he" });
    renderAt(new CloudError("insufficient_credit", 120));
    const button = screen.getByRole("button", { name: "פתיחת חיוב" });
    expect(button.className).toBe("secondary");
    fireEvent.click(button);
    expect(where).toEqual({ path: "/settings?tab=billing", type: "PUSH" });
  });

  describe("signing in again", () => {
    withTestIdentityService();

    it("signs out first, then replaces the screen with the sign-in screen", async () => {
      const { user } = await createTestAccount("again");
      act(() => useAuthStore.getState().applyUser(user));
      renderAt(new CloudError("unauthorized"));
      const button = screen.getByRole("button", { name: "Sign in" });
      expect(button.className).toBe("secondary");
      fireEvent.click(button);
      await waitFor(() => expect(where).toEqual({ path: "/auth", type: "REPLACE" }));
      expect(getSignInAuth().currentUser).toBeNull();
    });
  });
});
