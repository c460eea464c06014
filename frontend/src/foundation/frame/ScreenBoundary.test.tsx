import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { usePreferenceStore } from "../preferenceStore";
import { ScreenBoundary } from "./ScreenBoundary";

let bridge: FakeBridge;
// Whether the screen throws when it renders.
let failing = false;

function Flaky() {
  if (failing) throw new Error("boom: a screen met a record it cannot show");
  return (
    <main>
      <h1>Word bank</h1>
    </main>
  );
}

let go: (path: string) => void = () => {};
function Navigator() {
  const navigate = useNavigate();
  go = (path) => navigate(path);
  return null;
}

function renderAt(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Navigator />
      <Routes>
        <Route
          path="*"
          element={
            <ScreenBoundary>
              <Flaky />
            </ScreenBoundary>
          }
        />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  bridge = installFakeBridge();
  usePreferenceStore.setState({ language: "en" });
  // React reports a caught render failure on the console as well; the test reads the shell's log.
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe("a screen that throws while rendering", () => {
  it("shows the failure inside the frame, logs it through the bridge, and renders the screen again on reload", () => {
    failing = true;
    renderAt("/exam/wordbank");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("This screen stopped working");
    expect(screen.getByText("Something went wrong while showing it. What you saved is kept.")).toBeTruthy();
    // The frame's header and navigation are still there, and work.
    expect(document.querySelector(".app-header .module-switch .chip.active")?.textContent).toBe("Exam Studio");
    const details = document.querySelector("details")!;
    expect([details.open, details.querySelector("summary")?.textContent, details.textContent?.includes("boom: a screen met a record")]).toEqual([
      false,
      "Technical details",
      true,
    ]);
    expect(bridge.logs).toHaveLength(1);
    expect(bridge.logs[0]).toMatch(/^the screen at \/exam\/wordbank failed while rendering: Error: boom: a screen met a record/);

    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Reload this screen" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Word bank");
    expect(screen.queryByRole("button", { name: "Reload this screen" })).toBeNull();
  });

  it("is left behind by going to another screen, in Hebrew as in English", () => {
    usePreferenceStore.setState({ language: "he" });
    failing = true;
    renderAt("/exam/wordbank");
    expect(screen.getByRole("button", { name: "טעינה מחדש של המסך" })).toBeTruthy();
    failing = false;
    act(() => go("/learn"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Word bank");
  });
});
