import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { passageMarkId, type AttemptPassageMark, type AttemptPassageMarks } from "../foundation/exam/attemptRepository";
import type { DraftQuestion, DraftSection, ExamDraft, Navigation } from "../foundation/exam/examDocument";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useSpeech } from "../foundation/speech";
import { createTakeController, type TakeController } from "./takeController";
import { takeSetupOf } from "./takeSession";
import { TakeQuestionView } from "./TakeQuestionView";

// The question view over a real controller with nothing stored (no attempt id): what the learner changes
// shows in the controller's snapshot.
const PASSAGE = { id: "p1", text: "The storm came early that year.\n\nFarmers brought the cattle in before dark." };

const section = (title: string, type: string, extra: Partial<DraftSection> = {}): DraftSection => ({
  title,
  type,
  itemCount: 2,
  pointsPerQuestion: 1,
  focus: title,
  pointsLabel: "1 pt",
  ...extra,
});

const question = (id: string, sectionIndex: number, extra: Partial<DraftQuestion> = {}): DraftQuestion => ({
  id,
  tag: "t",
  type: "multiple_choice",
  prompt: `Prompt ${id}`,
  points: 1,
  sectionIndex,
  choices: ["red", "green", "blue", "grey"],
  correctChoiceIndex: 0,
  ...extra,
});

function examOf(navigation: Navigation): ExamDraft {
  return {
    id: "exam",
    templateId: "t",
    templateName: "Practice",
    timing: "",
    durationMinutes: 0,
    questionCount: 4,
    totalPoints: 4,
    difficultyLabel: "",
    topic: "t",
    structureSource: "s",
    contentSource: "c",
    contentLanguage: "en",
    sections: [section("Reading", "reading_comprehension", { passage: PASSAGE }), section("Writing", "open_response")],
    questions: [
      question("q1", 0),
      question("q2", 0),
      question("q3", 1, { type: "open_response", choices: undefined }),
      question("q4", 1, { type: "open_response", choices: undefined }),
    ],
    validation: [],
    rules: { mode: "flexible", navigation, totalMinutes: null },
  };
}

let controller: TakeController;

function Screen() {
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const speech = useSpeech(() => null);
  return <TakeQuestionView controller={controller} snapshot={snapshot} speech={speech} />;
}

function show(navigation: Navigation = "free", { at = 0, marks = {} as AttemptPassageMarks } = {}) {
  controller = createTakeController(
    takeSetupOf({
      accountId: "a",
      draft: examOf(navigation),
      attemptId: "",
      startedAt: "",
      durationSeconds: 0,
      initialPassageMarks: marks,
      timerState: { currentIndex: at },
    }),
    {
      checkpointAttempt: async () => {},
      pauseAttempt: async () => null,
      submitAttempt: async () => {},
      submitAdaptiveBlock: async () => {},
      continueAdaptiveAttempt: async () => {},
      generateNextAdaptiveBlock: async () => examOf(navigation),
      navigate: () => {},
    },
  );
  render(<Screen />);
}

beforeEach(() => usePreferenceStore.setState({ language: "en" }));
afterEach(cleanup);

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const snapshot = () => controller.getSnapshot();

describe("the flag and its note", () => {
  it("flags, shows the note field, and unflags", () => {
    show();
    fireEvent.click(button("Flag for later"));
    expect(button("Remove flag").getAttribute("aria-pressed")).toBe("true");
    expect(button("Remove flag").textContent).toBe("⚑Flagged");
    expect((screen.getByRole("textbox", { name: "Personal note" }) as HTMLTextAreaElement).placeholder).toBe(
      "Optional note (up to 160 characters)",
    );
    expect(snapshot().flags).toEqual({ q1: { note: "" } });
    fireEvent.click(button("Remove flag"));
    expect(snapshot().flags).toEqual({});
    expect(screen.queryByRole("textbox", { name: "Personal note" })).toBeNull();
  });

  // A pasted or programmatic value can pass the field's own limit, and the store refuses a longer note.
  it.each([
    ["160 letters kept", "a".repeat(160), "a".repeat(160)],
    ["161 letters cut to 160", "a".repeat(161), "a".repeat(160)],
    ["160 Hebrew letters kept", "ש".repeat(160), "ש".repeat(160)],
    ["an emoji counts two units", "a".repeat(158) + "🙂", "a".repeat(158) + "🙂"],
    ["an emoji across the limit is left out whole", "a".repeat(159) + "🙂", "a".repeat(159)],
  ])("note: %s", (_, typed, kept) => {
    show();
    fireEvent.click(button("Flag for later"));
    const note = screen.getByRole("textbox", { name: "Personal note" }) as HTMLTextAreaElement;
    expect(note.maxLength).toBe(160);
    fireEvent.change(note, { target: { value: typed } });
    expect(snapshot().flags.q1.note).toBe(kept);
    expect(note.value).toBe(kept);
  });
});

// Selects [start, end) of the text of one paragraph, or from one paragraph into the next, then lets go.
function select(from: [number, number], to: [number, number], by: "mouse" | "key" = "mouse") {
  // The text node holding an offset of a paragraph, which marks cut into several.
  const point = ([p, offset]: [number, number]): [Node, number] => {
    const walker = document.createTreeWalker(document.querySelector(`[data-paragraph="${p}"]`)!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const length = node.textContent!.length;
      if (offset <= length) return [node, offset];
      offset -= length;
    }
    throw new Error("no such offset");
  };
  const range = document.createRange();
  range.setStart(...point(from));
  range.setEnd(...point(to));
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
  const target = document.querySelector(".passage-text")!;
  if (by === "mouse") fireEvent.mouseUp(target);
  else fireEvent.keyUp(target, { key: "ArrowRight", shiftKey: true });
}

const mark = (paragraph: number, startOffset: number, endOffset: number): AttemptPassageMark => ({
  id: passageMarkId("p1", "selection", paragraph, startOffset, endOffset),
  passageId: "p1",
  kind: "selection",
  paragraph,
  startOffset,
  endOffset,
});

const marksOf = (...list: AttemptPassageMark[]) => Object.fromEntries(list.map((m) => [m.id, m]));
const action = () => document.querySelector<HTMLButtonElement>(".passage-mark-action");

describe("passage marks", () => {
  it("marks a selection made with the keyboard, and the same span a second time removes it", () => {
    show();
    select([0, 4], [0, 9], "key");
    expect(action()!.textContent).toBe("Mark selection");
    fireEvent.click(action()!);
    expect(Object.values(snapshot().marks)).toEqual([mark(1, 4, 9)]);
    expect(document.querySelector(".passage-mark")!.textContent).toBe("storm");

    select([0, 4], [0, 9]);
    expect(action()!.textContent).toBe("Remove mark");
    fireEvent.click(action()!);
    expect(snapshot().marks).toEqual({});
  });

  it("takes the action away with the selection, however the selection went, and a clicked mark's with the next press", () => {
    show("free", { marks: marksOf(mark(1, 0, 3)) });
    select([0, 4], [0, 9]);
    expect(action()).not.toBeNull();
    // A click outside the passage empties the selection; nothing is released over the text.
    act(() => {
      window.getSelection()!.removeAllRanges();
      document.dispatchEvent(new Event("selectionchange"));
    });
    expect(action()).toBeNull();

    fireEvent.click(document.querySelector(".passage-mark")!);
    expect(action()!.textContent).toBe("Remove mark");
    fireEvent.pointerDown(document.body);
    expect(action()).toBeNull();
  });

  it("offers nothing for a selection from one paragraph into the next", () => {
    show();
    select([0, 20], [1, 7]);
    expect(action()).toBeNull();
  });

  it("shows an overlap darker and offers to remove the mark added last", () => {
    show("free", { marks: marksOf(mark(1, 0, 9), mark(1, 4, 14)) });
    const pieces = [...document.querySelectorAll('[data-paragraph="0"] > *')].map((e) => [e.textContent, e.getAttribute("data-mark-count")]);
    expect(pieces).toEqual([
      ["The ", "1"],
      ["storm", "2"],
      [" came", "1"],
      [" early that year.", null],
    ]);
    fireEvent.click(document.querySelector('[data-mark-count="2"]')!);
    expect(action()!.textContent).toBe("Remove mark");
    fireEvent.click(action()!);
    expect(Object.values(snapshot().marks)).toEqual([mark(1, 0, 9)]);
  });

  it("clips a mark that runs past its paragraph and keeps it", () => {
    show("free", { marks: marksOf(mark(2, 37, 90), mark(2, 60, 70)) });
    expect([...document.querySelectorAll(".passage-mark")].map((e) => e.textContent)).toEqual(["dark."]);
    expect(Object.keys(snapshot().marks)).toHaveLength(2);
  });

  it("keeps to the store's limit of 500 marks: a new one is refused, an existing one can still go", () => {
    const many = Array.from({ length: 500 }, (_, i) => ({ ...mark(1, 0, 1), id: `other:selection:1:${i}:${i + 1}`, passageId: "other" }));
    show("free", { marks: marksOf(...many) });
    select([0, 4], [0, 9]);
    expect([action()!.disabled, action()!.textContent]).toEqual([true, "You can keep up to 500 marks. Remove one to add another."]);
    act(() => controller.toggleMark(mark(1, 4, 9)));
    expect(Object.keys(snapshot().marks)).toHaveLength(500);

    act(() => controller.toggleMark(many[0]));
    expect(Object.keys(snapshot().marks)).toHaveLength(499);
    select([0, 4], [0, 9]);
    expect([action()!.disabled, action()!.textContent]).toEqual([false, "Mark selection"]);
  });
});

// What Tab reaches in the footer and the question list, in document order, and where each leads.
function stops(): string[] {
  return [...document.querySelectorAll<HTMLButtonElement>("nav button, #question-jump-list button")]
    .filter((b) => !b.disabled)
    .map((b) => b.getAttribute("aria-label") ?? b.textContent!);
}

const openList = () => fireEvent.click(button(/^Question \d of 4$/));
const current = () => snapshot().values.currentIndex + 1;

describe("moving between questions under each rule", () => {
  it.each<[Navigation, string[], string[]]>([
    ["free", ["Previous", "Question 2 of 4", "Next", "1", "2", "3", "4"], ["Previous", "Question 3 of 4", "Next", "1", "2", "3", "4"]],
    ["section_only", ["Previous", "Question 2 of 4", "Next", "1", "2"], ["Question 3 of 4", "Next", "3", "4"]],
    ["no_backtracking", ["Question 2 of 4", "Next", "2", "3", "4"], ["Question 3 of 4", "Next", "3", "4"]],
  ])("%s", (navigation, atSecond, afterNext) => {
    show(navigation, { at: 1 });
    openList();
    expect(stops()).toEqual(atSecond);
    expect(screen.queryByRole("button", { name: "Previous" }) === null).toBe(navigation === "no_backtracking");

    // Next closes the list; on the third question the list offers only what the rule allows.
    fireEvent.click(button("Next"));
    expect([current(), document.getElementById("question-jump-list")]).toEqual([3, null]);
    openList();
    expect(stops()).toEqual(afterNext);

    // An earlier question that may not be visited stays put when chosen anyway.
    const first = within(document.getElementById("question-jump-list")!).getByRole("button", { name: /1$/ }) as HTMLButtonElement;
    fireEvent.click(first);
    expect(current()).toBe(first.disabled ? 3 : 1);
    expect(first.disabled).toBe(navigation !== "free");
    if (first.disabled) expect(first.title).toBe("Question 1 locked");
  });
});

describe("directions", () => {
  it("lays Hebrew content right to left with an English passage left to right, without read-aloud for Hebrew", () => {
    show();
    act(() =>
      controller.getSnapshot().exam.sections.splice(0, 2, { ...section("Reading", "reading_comprehension"), passage: PASSAGE, contentLanguage: "en" }, section("כתיבה", "open_response", { contentLanguage: "he" })),
    );
    cleanup();
    render(<Screen />);
    expect([...document.querySelectorAll("[data-paragraph]")].map((p) => p.getAttribute("dir"))).toEqual(["ltr", "ltr"]);
    expect(screen.getAllByRole("button", { name: "English speech is unavailable on this device" })).toHaveLength(5);
    fireEvent.click(button("Next"));
    fireEvent.click(button("Next"));
    expect(document.getElementById("question-prompt-q3")!.getAttribute("dir")).toBe("rtl");
    expect(screen.queryAllByRole("button", { name: "English speech is unavailable on this device" })).toHaveLength(0);
    expect(screen.getByText("Answer in Hebrew.")).toBeTruthy();
  });
});
