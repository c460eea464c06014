import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { usePreferenceStore, type StudyModule } from "../preferenceStore";
import { AppFrame, FrameStatusContext } from "./AppFrame";

let path = "";
function WhereAmI() {
  path = useLocation().pathname;
  return null;
}

afterEach(() => cleanup());

function activeChips(start: string, module?: StudyModule) {
  render(
    <MemoryRouter initialEntries={[start]}>
      <AppFrame module={module}>
        <main>
          <h1>Screen</h1>
        </main>
      </AppFrame>
      <WhereAmI />
    </MemoryRouter>,
  );
  const active = [...document.querySelectorAll(".module-switch .chip.active")].map((chip) => chip.textContent);
  cleanup();
  return active;
}

describe("the application frame", () => {
  it.each([
    ["/exam/new/builder", "exam", ["Exam Studio"]],
    ["/learn", "learn", ["Learning Workspace"]],
    // The screen's module wins over its path.
    ["/exam/wordbank", "learn", ["Learning Workspace"]],
    ["/exam/previous", undefined, ["Exam Studio"]],
    ["/learn", undefined, ["Learning Workspace"]],
    ["/settings", undefined, []],
    ["/examples", undefined, []],
  ] as const)("on %s with module %s marks %j", (start, module, active) => {
    expect(activeChips(start, module)).toEqual(active);
  });

  it("switches module, opens settings and shows what the composition root puts before the account controls", () => {
    render(
      <MemoryRouter initialEntries={["/settings"]}>
        <FrameStatusContext.Provider value={<span className="generation-pill">pill</span>}>
          <AppFrame>
            <main />
          </AppFrame>
        </FrameStatusContext.Provider>
        <WhereAmI />
      </MemoryRouter>,
    );
    expect(document.querySelector(".app-header .controls:last-child")!.firstElementChild!.textContent).toBe("pill");
    fireEvent.click(screen.getByRole("button", { name: "Learning Workspace" }));
    expect([path, usePreferenceStore.getState().selectedModule]).toEqual(["/learn", "learn"]);
    fireEvent.click(screen.getByRole("button", { name: "Exam Studio" }));
    expect([path, usePreferenceStore.getState().selectedModule]).toEqual(["/exam", "exam"]);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(path).toBe("/settings");
  });
});
