import { act, cleanup, render, waitFor } from "@testing-library/react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useNavigate, type NavigateFunction } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { usePreferenceStore } from "../preferenceStore";
import { useDialogFocusReturn } from "./dialogFocusReturn";
import { documentTitle, useRouteAnnouncements } from "./routeAnnouncements";

let navigate: NavigateFunction = () => {};
// Around the routes, as the root component is: the screens' effects run before its own.
function Announcer({ children }: { children: ReactNode }) {
  navigate = useNavigate();
  const text = useRouteAnnouncements();
  return (
    <>
      <div data-live="">{text}</div>
      {children}
    </>
  );
}

function renderScreens(screens: Record<string, ReactNode>, start: string) {
  return render(
    <MemoryRouter initialEntries={[start]}>
      <Announcer>
        <Routes>
          {Object.entries(screens).map(([path, element]) => (
            <Route key={path} path={path} element={element} />
          ))}
        </Routes>
      </Announcer>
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

// Screens that take the focus themselves as they open, and one whose only focus is a dialog's way back.
function TypedAnswer() {
  return (
    <main>
      <h1>Type the answer</h1>
      <input autoFocus aria-label="answer" />
    </main>
  );
}
function FocusedByEffect() {
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <main>
      <h1>Ask</h1>
      <textarea ref={field} aria-label="question" />
    </main>
  );
}
function DialogFallback() {
  const dialog = useRef<HTMLDivElement>(null);
  const fallback = useRef<HTMLButtonElement>(null);
  useDialogFocusReturn(false, dialog, fallback);
  return (
    <main>
      <h1>Words</h1>
      <button ref={fallback}>Add words</button>
    </main>
  );
}

describe("focus after a route change", () => {
  it.each([
    ["a field that focuses itself as it mounts keeps the focus", <TypedAnswer />, "answer"],
    ["a field a screen focuses in its first effect keeps the focus", <FocusedByEffect />, "question"],
    ["a dialog's way back is no first focus: the main region takes it", <DialogFallback />, null],
  ])("%s", (_, screen, focused) => {
    renderScreens({ "/": <main><h1>Start</h1></main>, "/next": screen }, "/");
    act(() => navigate("/next"));
    const main = document.querySelector("main")!;
    expect(document.activeElement!.getAttribute("aria-label")).toBe(focused);
    if (focused === null) expect(document.activeElement).toBe(main);
    expect([main.id, main.tabIndex, live()]).toEqual(["main-content", -1, document.title.split(" \u00b7 ")[0]]);
  });
});

describe("a heading that changes without a route change", () => {
  let loaded: (name: string) => void = () => {};
  function LoadsItsName() {
    const [name, setName] = useState<string | null>(null);
    loaded = setName;
    return (
      <main>
        <h1>{name ?? "Loading attempt..."}</h1>
        <button>Retake</button>
      </main>
    );
  }

  it("titles and announces the screen by its heading once it is known, leaving the focus where it is", async () => {
    renderScreens({ "/": <main><h1>Start</h1></main>, "/results": <LoadsItsName /> }, "/");
    act(() => navigate("/results"));
    expect([document.title, live()]).toEqual(["Loading attempt... · Nolvex", "Loading attempt..."]);
    const retake = document.querySelector("button")!;
    retake.focus();
    act(() => loaded("Storm reading"));
    await waitFor(() => expect([document.title, live()]).toEqual(["Storm reading · Nolvex", "Storm reading"]));
    expect(document.activeElement).toBe(retake);
  });

  it("re-titles a change of language without announcing it again", async () => {
    function Greeting() {
      const language = usePreferenceStore((state) => state.language);
      return <main><h1>{language === "he" ? "שלום" : "Hello"}</h1></main>;
    }
    renderScreens({ "/": <Greeting /> }, "/");
    expect([document.title, live()]).toEqual(["Hello · Nolvex", "Hello"]);
    act(() => usePreferenceStore.setState({ language: "he" }));
    await waitFor(() => expect(document.title).toBe("שלום · Nolvex"));
    expect(live()).toBe("Hello");
  });

  it("takes the screen's heading from beside its main region when the region holds none", () => {
    renderScreens({
      "/": <main><h1>Start</h1></main>,
      "/take": <div><header><h1>Storm reading</h1></header><main><p>Question 1 of 3</p></main></div>,
    }, "/");
    act(() => navigate("/take"));
    expect([document.title, live(), document.activeElement]).toEqual(["Storm reading · Nolvex", "Storm reading", document.querySelector("main")]);
  });
});
