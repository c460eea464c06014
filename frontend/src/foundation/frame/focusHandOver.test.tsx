import { act, cleanup, render, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { focusArrival, useFocusHandOver } from "./focusHandOver";

afterEach(cleanup);

function Keeper({ children }: { children: React.ReactNode }) {
  useFocusHandOver();
  return <>{children}</>;
}

// A screen with a loading view, a question with a Next button that goes away on the last question, a button
// that disables itself, and a side panel of its own with a landing.
function Screen() {
  const [loaded, setLoaded] = useState(false);
  const [last, setLast] = useState(false);
  const [busy, setBusy] = useState(false);
  const [panelAction, setPanelAction] = useState(true);
  if (!loaded)
    return (
      <main key="loading" className="loading">
        <button onClick={() => setLoaded(true)}>Load</button>
      </main>
    );
  return (
    <main key="loaded" className="loaded">
      <aside>
        <div className="report" tabIndex={-1} data-focus-landing="" />
        {panelAction && <button onClick={() => setPanelAction(false)}>Dismiss</button>}
      </aside>
      <div className="question" tabIndex={-1} data-focus-landing="">
        question
      </div>
      <nav>
        {!last && <button onClick={() => setLast(true)}>Next</button>}
        <button disabled={busy} onClick={() => setBusy(true)}>
          Save
        </button>
      </nav>
    </main>
  );
}

const active = () => document.activeElement as HTMLElement;
const press = (name: string) => {
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent === name)!;
  button.focus();
  act(() => button.click());
};

describe("focus hand-over", () => {
  it("hands focus to the new main region when a loading view becomes the screen", async () => {
    render(<Keeper><Screen /></Keeper>);
    press("Load");
    await waitFor(() => expect(active().className).toBe("loaded"));
    expect(active().id).toBe("main-content");
  });

  it.each([
    ["a removed control, to the nearest landing around it", "Next", "question"],
    ["a disabled control, to the nearest landing around it", "Save", "question"],
    ["a control in a panel with a landing of its own, to that one", "Dismiss", "report"],
  ])("hands focus from %s", async (_, name, landing) => {
    render(<Keeper><Screen /></Keeper>);
    press("Load");
    await waitFor(() => expect(active().className).toBe("loaded"));
    press(name);
    await waitFor(() => expect(active().className).toBe(landing));
  });

  it("gives an arrival the focus only when the focus has nowhere better to be", () => {
    render(
      <main tabIndex={-1}>
        <input aria-label="field" />
        <div className="report" tabIndex={-1} />
      </main>,
    );
    const report = document.querySelector<HTMLElement>(".report")!;
    document.querySelector("input")!.focus();
    focusArrival(report);
    expect(active().tagName).toBe("INPUT");
    document.querySelector("main")!.focus();
    focusArrival(report);
    expect(active()).toBe(report);
  });
});
