import { act, cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter, Route, Routes, useNavigate, type NavigateFunction } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { usePreferenceStore } from "../preferenceStore";
import { documentTitle, useRouteAnnouncements } from "./routeAnnouncements";

let navigate: NavigateFunction = () => {};
function Announcer() {
  navigate = useNavigate();
  const text = useRouteAnnouncements();
  return <div data-live="">{text}</div>;
}

function renderScreens(screens: Record<string, ReactNode>, start: string) {
  return render(
    <MemoryRouter initialEntries={[start]}>
      <Announcer />
      <Routes>
        {Object.entries(screens).map(([path, element]) => (
          <Route key={path} path={path} element={element} />
        ))}
      </Routes>
    </MemoryRouter>,
  );
}

const live = () => document.querySelector("[data-live]")!.textContent;

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  document.title = "before";
});
afterEach(() => cleanup());

describe("document title", () => {
  it.each([
    ["Sign in", "Sign in · Nolvex"],
    ["Nolvex", "Nolvex"],
    ["Nolvex settings", "Nolvex settings · Nolvex"],
  ])("of the heading %j is %j", (heading, title) => {
    expect(documentTitle(heading, "Nolvex")).toBe(title);
  });

  it.each([
    ["an empty heading", <h1>{"  "}</h1>, "Nolvex", "Nolvex"],
    ["no heading", <p>text</p>, "Nolvex", "Nolvex"],
    ["a heading over several lines", <h1>{"\n  Exam \n\t review  "}</h1>, "Exam review · Nolvex", "Exam review"],
    ["nested text", <h1>
        Hello <strong>Dana</strong>,{" "}
        <span>go</span>
      </h1>, "Hello Dana, go · Nolvex", "Hello Dana, go"],
  ])("a screen with %s is titled and announced by it", (_, heading, title, announced) => {
    renderScreens({ "/": <main>{heading}</main> }, "/");
    expect([document.title, live()]).toEqual([title, announced]);
    const main = document.querySelector("main")!;
    expect([main.id, main.tabIndex, document.activeElement === main]).toEqual(["main-content", -1, true]);
  });

  it("leaves focus, title and announcement alone on a screen without a main region", () => {
    renderScreens({ "/": <main><h1>First</h1></main>, "/bare": <div><h1>Bare</h1></div> }, "/");
    act(() => navigate("/bare"));
    expect([document.title, live()]).toEqual(["First · Nolvex", "First"]);
  });

  it("counts a change of query or fragment as a route change", () => {
    renderScreens({ "/": <main><h1>One</h1></main> }, "/");
    const main = document.querySelector("main")!;
    main.blur();
    act(() => navigate("/?tab=2#part"));
    expect(document.activeElement).toBe(main);
  });
});
