// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Navigation } from "../foundation/exam/examDocument";
import {
  createSecondsCounter,
  dueAnnouncement,
  shownTimers,
  tickOnce,
  timerStateOf,
  type TickContext,
  type TimerValues,
} from "./takeTimers";

// Three sections: a0 a1 | b0 b1 | c0.
const QUESTIONS = [
  { id: "a0", sectionIndex: 0 },
  { id: "a1", sectionIndex: 0 },
  { id: "b0", sectionIndex: 1 },
  { id: "b1", sectionIndex: 1 },
  { id: "c0", sectionIndex: 2 },
];

const values = (patch: Partial<TimerValues> = {}): TimerValues => ({
  currentIndex: 0,
  elapsedSeconds: 0,
  sectionSeconds: null,
  questionSeconds: null,
  lockedSections: [],
  lockedQuestions: [],
  ...patch,
});

const context = (patch: Partial<TickContext> = {}): TickContext => ({
  questions: QUESTIONS,
  sectionCount: 3,
  navigation: "free",
  durationSeconds: 0,
  mayAutoSubmit: true,
  ...patch,
});

describe("one second of an exam", () => {
  it("counts the elapsed time and only the current section's and question's own clocks", () => {
    const before = values({ currentIndex: 2, sectionSeconds: [50, 40, 30], questionSeconds: { a0: 9, b0: 9, b1: 9 } });
    const { values: after, finish } = tickOnce(context(), before);
    expect(finish).toBeNull();
    expect([after.elapsedSeconds, after.sectionSeconds, after.questionSeconds]).toEqual([1, [50, 39, 30], { a0: 9, b0: 8, b1: 9 }]);
    // The values given stay as they were.
    expect(before.sectionSeconds).toEqual([50, 40, 30]);
  });

  it("leaves the clocks of a locked section and a locked question alone", () => {
    const { values: after } = tickOnce(
      context(),
      values({ currentIndex: 2, sectionSeconds: [5, 5, 5], questionSeconds: { b0: 4 }, lockedSections: [1], lockedQuestions: ["b0"] }),
    );
    expect([after.sectionSeconds, after.questionSeconds]).toEqual([[5, 5, 5], { b0: 4 }]);
  });

  it.each<[string, Partial<TickContext>, number, "time_up" | null]>([
    ["reaching the limit finishes the exam", { durationSeconds: 60 }, 59, "time_up"],
    ["a second before the limit does not", { durationSeconds: 60 }, 58, null],
    ["an untimed exam never runs out", { durationSeconds: 0 }, 100_000, null],
    ["after the automatic tries the limit does nothing more", { durationSeconds: 60, mayAutoSubmit: false }, 70, null],
  ])("%s", (_, patch, elapsed, finish) => {
    expect(tickOnce(context(patch), values({ elapsedSeconds: elapsed })).finish).toBe(finish);
  });

  it.each<[string, Navigation, Partial<TimerValues>, { index: number; locked: number[]; finish: string | null }]>([
    ["moves on to the next open section", "free", { currentIndex: 1, sectionSeconds: [1, 60, 60] }, { index: 2, locked: [0], finish: null }],
    ["skips a locked section", "no_backtracking", { currentIndex: 0, sectionSeconds: [1, 60, 60], lockedSections: [1] }, { index: 4, locked: [1, 0], finish: null }],
    ["goes back to an earlier open section under free navigation", "free", { currentIndex: 4, sectionSeconds: [60, 0, 1], lockedSections: [1] }, { index: 0, locked: [1, 2], finish: null }],
    ["finishes instead under section_only", "section_only", { currentIndex: 4, sectionSeconds: [60, 0, 1], lockedSections: [1] }, { index: 4, locked: [1, 2], finish: "no_section_left" }],
    ["finishes instead under no_backtracking", "no_backtracking", { currentIndex: 4, sectionSeconds: [60, 0, 1], lockedSections: [1] }, { index: 4, locked: [1, 2], finish: "no_section_left" }],
    ["finishes when the last section runs out", "free", { currentIndex: 4, sectionSeconds: [0, 0, 1], lockedSections: [0, 1] }, { index: 4, locked: [0, 1, 2], finish: "no_section_left" }],
  ])("a section running out %s", (_, navigation, before, expected) => {
    const { values: after, finish } = tickOnce(context({ navigation }), values(before));
    expect({ index: after.currentIndex, locked: after.lockedSections, finish }).toEqual(expected);
  });

  it.each<[string, Navigation, Partial<TimerValues>, { index: number; lockedQuestions: string[]; lockedSections: number[] }]>([
    ["moves to the next open question", "free", { currentIndex: 0, questionSeconds: { a0: 1, a1: 5 } }, { index: 1, lockedQuestions: ["a0"], lockedSections: [] }],
    ["skips locked questions and locked sections", "free", { currentIndex: 0, questionSeconds: { a0: 1 }, lockedQuestions: ["a1"], lockedSections: [1] }, { index: 4, lockedQuestions: ["a1", "a0"], lockedSections: [1] }],
    ["locks the section it leaves under section_only", "section_only", { currentIndex: 1, questionSeconds: { a1: 1 } }, { index: 2, lockedQuestions: ["a1"], lockedSections: [0] }],
    ["stays on the last open question", "free", { currentIndex: 4, questionSeconds: { c0: 1 } }, { index: 4, lockedQuestions: ["c0"], lockedSections: [] }],
  ])("a question running out %s", (_, navigation, before, expected) => {
    const { values: after, finish } = tickOnce(context({ navigation }), values(before));
    expect(finish).toBeNull();
    expect({ index: after.currentIndex, lockedQuestions: after.lockedQuestions, lockedSections: after.lockedSections }).toEqual(expected);
  });
});

describe("shown timers and announcements", () => {
  it.each<[string, number, Partial<TimerValues>, { exam: number | null; section: number | null; question: number | null }]>([
    ["untimed without other clocks", 0, {}, { exam: null, section: null, question: null }],
    ["the exam's time left", 600, { elapsedSeconds: 125 }, { exam: 475, section: null, question: null }],
    ["never below 0", 60, { elapsedSeconds: 90 }, { exam: 0, section: null, question: null }],
    ["the current section's own clock", 0, { currentIndex: 3, sectionSeconds: [10, 20, 30] }, { exam: null, section: 20, question: null }],
    ["the sum of the section's question clocks, 0 for a missing one", 0, { currentIndex: 2, questionSeconds: { b0: 7, a0: 9 } }, { exam: null, section: 7, question: 7 }],
    ["no question clock for a question without an entry", 0, { currentIndex: 3, questionSeconds: { b0: 7 } }, { exam: null, section: 7, question: null }],
  ])("%s", (_, duration, patch, expected) => {
    expect(shownTimers(QUESTIONS, duration, values(patch))).toEqual(expected);
  });

  it.each<[string, { exam: number | null; section: number | null; question: number | null }, unknown]>([
    ["the most urgent timer at a point", { exam: 300, section: 60, question: null }, { kind: "section", seconds: 60 }],
    ["ties go to the exam", { exam: 50, section: 50, question: 50 }, { kind: "exam", seconds: 50 }],
    ["then to the section", { exam: 90, section: 40, question: 40 }, { kind: "section", seconds: 40 }],
    ["expiry", { exam: null, section: null, question: 0 }, { kind: "question", seconds: 0 }],
    ["nothing between points", { exam: 299, section: null, question: null }, null],
    ["only the most urgent counts", { exam: 300, section: 299, question: null }, null],
    ["no timer", { exam: null, section: null, question: null }, null],
  ])("%s", (_, timers, expected) => {
    expect(dueAnnouncement(timers)).toEqual(expected);
  });
});

describe("the seconds counter", () => {
  it("counts the seconds that passed, also when nobody asked for a while", () => {
    let now = 5_000.4;
    const counter = createSecondsCounter(() => now);
    expect([counter.take(), counter.untilNext()]).toEqual([0, 1000]);
    now += 999;
    expect(counter.take()).toBe(0);
    now += 1;
    expect(counter.take()).toBe(1);
    // A page whose timers stood still for a minute.
    now += 60_000;
    expect(counter.take()).toBe(60);
    expect(counter.take()).toBe(0);
    now += 250;
    expect(counter.untilNext()).toBe(750);
  });
});

it("stores the clocks as the timer state, copies of every list", () => {
  const live = values({ currentIndex: 2, sectionSeconds: [1, 2], questionSeconds: { a0: 3 }, lockedSections: [0], lockedQuestions: ["a0"] });
  const state = timerStateOf(live);
  expect(state).toEqual({
    currentIndex: 2,
    sectionSecondsRemaining: [1, 2],
    questionSecondsRemaining: { a0: 3 },
    lockedSections: [0],
    lockedQuestions: ["a0"],
  });
  expect(state.sectionSecondsRemaining).not.toBe(live.sectionSeconds);
  expect(timerStateOf(values())).toMatchObject({ sectionSecondsRemaining: null, questionSecondsRemaining: null });
});
