import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameStatusContext } from "../foundation/frame/AppFrame";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { GenerationLockGuard } from "./GenerationLock";
import { GenerationPill } from "./GenerationPill";
import { useGenerationStore, type GenerationData, type GenerationState } from "./generationStore";

const initial = useGenerationStore.getState();

function Builder() {
  return <p data-testid="builder">{JSON.stringify(useLocation().state)}</p>;
}

function renderAt(path = "/exam/new") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <FrameStatusContext.Provider value={<GenerationPill />}>
        <Routes>
          <Route
            path="/exam/new"
            element={
              <GenerationLockGuard>
                <p data-testid="start-screen">Start</p>
              </GenerationLockGuard>
            }
          />
          <Route path="/exam/new/builder" element={<Builder />} />
        </Routes>
      </FrameStatusContext.Provider>
    </MemoryRouter>,
  );
}

function generation(data: Partial<GenerationState>) {
  act(() => useGenerationStore.setState({ ...data }));
}

const buttons = () => [...document.querySelectorAll("main button")].map((b) => b.textContent);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.setState({ status: "signed-in", uid: "learner-a" });
});

afterEach(() => {
  cleanup();
  useGenerationStore.setState(initial, true);
});

describe("the generation lock", () => {
  it.each<[string, Partial<GenerationData>, string | null, string | null]>([
    ["the account's running generation", { accountId: "learner-a", status: "running" }, "learner-a", "An exam is already generating"],
    ["the account's draft waiting for review", { accountId: "learner-a", status: "ready" }, "learner-a", "A generated exam is waiting for review"],
    ["the account's failed generation", { accountId: "learner-a", status: "failed" }, "learner-a", null],
    ["another account's running generation", { accountId: "learner-b", status: "running" }, "learner-a", null],
    ["a generation while nobody is signed in", { accountId: "learner-a", status: "running" }, null, null],
  ])("with %s shows %s", (_name, data, signedIn, heading) => {
    useAuthStore.setState({ uid: signedIn });
    generation(data);
    renderAt();
    expect(screen.queryByRole("heading", { level: 1 })?.textContent ?? null).toBe(heading);
    expect(screen.queryByTestId("start-screen") === null).toBe(heading !== null);
    // The header pill shows exactly when the lock does.
    expect(document.querySelector(".generation-pill")?.textContent ?? null).toBe(
      heading === null ? null : data.status === "running" ? "Generating exam…" : "Exam draft ready",
    );
  });

  it.each<[string, Partial<GenerationState>, string[], boolean]>([
    ["while it writes", { progressMessage: "generating_section_1_of_3" }, ["Return to generation", "Cancel"], false],
    ["while its charge is confirmed", { progressMessage: "confirming_billing" }, ["Return to generation", "Retry billing confirmation"], false],
    [
      "once confirmation has failed for good, with a way out",
      { progressMessage: "confirming_billing", error: "billing_reconciliation_failed" },
      ["Return to generation", "Retry billing confirmation", "Cancel"],
      true,
    ],
  ])("offers %s", (_name, data, labels, alert) => {
    const confirmBilling = vi.fn(async () => {});
    const cancelGeneration = vi.fn(async () => {});
    generation({ accountId: "learner-a", status: "running", confirmBilling, cancelGeneration, ...data });
    renderAt();
    expect(buttons()).toEqual(labels);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(
      alert ? "Billing confirmation is still unavailable. Retry now." : null,
    );
    for (const label of labels.slice(1)) fireEvent.click(screen.getByRole("button", { name: label }));
    expect(confirmBilling).toHaveBeenCalledTimes(labels.includes("Retry billing confirmation") ? 1 : 0);
    expect(cancelGeneration).toHaveBeenCalledTimes(labels.includes("Cancel") ? 1 : 0);
  });

  it("returns to the builder with the generation's configuration", () => {
    generation({ accountId: "learner-a", status: "running", templateId: "math-practice", topic: "Fractions", lengthMode: "shortened" });
    renderAt();
    fireEvent.click(screen.getByRole("button", { name: "Return to generation" }));
    expect(JSON.parse(screen.getByTestId("builder").textContent!)).toEqual({
      accountId: "learner-a",
      templateId: "math-practice",
      topic: "Fractions",
      lengthMode: "shortened",
    });
  });

  it("lifts once a waiting draft is discarded after a confirmation, and keeps it when the learner thinks again", () => {
    generation({ accountId: "learner-a", status: "ready", draft: { questions: [] } as never });
    renderAt();
    const discard = screen.getByRole("button", { name: "Discard" });
    fireEvent.click(discard);
    const confirmation = screen.getByRole("alert");
    expect(confirmation.textContent).toContain("Discard the generated exam? This cannot be undone.");
    expect(document.activeElement?.textContent).toBe("Cancel");

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.activeElement).toBe(discard);
    expect(useGenerationStore.getState().status).toBe("ready");

    fireEvent.click(discard);
    const [, confirm] = [...document.querySelectorAll(".template-delete-confirm button")];
    fireEvent.click(confirm);
    expect(useGenerationStore.getState()).toMatchObject({ status: "idle", draft: null });
    expect(screen.getByTestId("start-screen")).toBeTruthy();
  });
});
