// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Navigation } from "../foundation/exam/examDocument";
import { canAnswer, canVisit, nextMove, previousIndex, unansweredCount, type Position } from "./takeNavigation";

// Two sections: a0 a1 a2 | b0 b1.
const QUESTIONS = [
  { id: "a0", sectionIndex: 0 },
  { id: "a1", sectionIndex: 0 },
  { id: "a2", sectionIndex: 0 },
  { id: "b0", sectionIndex: 1 },
  { id: "b1", sectionIndex: 1 },
];

const at = (navigation: Navigation, currentIndex: number, patch: Partial<Position> = {}): Position => ({
  questions: QUESTIONS,
  navigation,
  currentIndex,
  lockedSections: [],
  lockedQuestions: [],
  frozen: [],
  ...patch,
});

const visitable = (position: Position) => QUESTIONS.map((_, i) => i).filter((i) => canVisit(position, i));

describe("which questions may be visited", () => {
  it.each<[string, Position, number[]]>([
    ["free: every question", at("free", 2), [0, 1, 2, 3, 4]],
    ["section_only: the current section", at("section_only", 1), [0, 1, 2]],
    ["section_only after moving into the next section, the one left locked", at("section_only", 3, { lockedSections: [0] }), [3, 4]],
    ["no_backtracking: the current and later ones", at("no_backtracking", 2), [2, 3, 4]],
    ["never a locked section", at("free", 0, { lockedSections: [1] }), [0, 1, 2]],
    ["never a frozen question", at("free", 3, { frozen: ["a0", "a1", "a2"] }), [3, 4]],
    ["a question locked by its own timer still, to be read", at("free", 0, { lockedQuestions: ["a1"] }), [0, 1, 2, 3, 4]],
  ])("%s", (_, position, indexes) => {
    expect(visitable(position)).toEqual(indexes);
  });

  it("offers nothing outside the exam", () => {
    expect([canVisit(at("free", 0), -1), canVisit(at("free", 0), 5)]).toEqual([false, false]);
  });
});

describe("previous and next", () => {
  it.each<[string, Position, number | null, { index: number; leavesSection: number | null } | null]>([
    ["free, in the middle", at("free", 2), 1, { index: 3, leavesSection: null }],
    ["the first question has no previous one", at("free", 0), null, { index: 1, leavesSection: null }],
    ["the last question has no next one", at("free", 4), 3, null],
    ["section_only: next into the following section leaves this one", at("section_only", 2), 1, { index: 3, leavesSection: 0 }],
    ["section_only: previous does not cross back", at("section_only", 3, { lockedSections: [0] }), null, { index: 4, leavesSection: null }],
    ["no_backtracking: never back", at("no_backtracking", 3), null, { index: 4, leavesSection: null }],
    ["next stops before a locked section", at("free", 2, { lockedSections: [1] }), 1, null],
    ["previous stops at a frozen question", at("free", 3, { frozen: ["a0", "a1", "a2"] }), null, { index: 4, leavesSection: null }],
  ])("%s", (_, position, previous, next) => {
    expect([previousIndex(position), nextMove(position)]).toEqual([previous, next]);
  });
});

describe("changing an answer", () => {
  it.each<[string, Partial<Position>, boolean]>([
    ["an open question", {}, true],
    ["its section locked", { lockedSections: [0] }, false],
    ["its own timer ran out", { lockedQuestions: ["a1"] }, false],
    ["an earlier adaptive block", { frozen: ["a1"] }, false],
  ])("%s", (_, patch, allowed) => {
    expect(canAnswer(at("free", 1, patch))).toBe(allowed);
  });
});

describe("unanswered questions", () => {
  const answers = { a0: 0, a1: "   ", a2: "Paris", b0: "", b1: 2 };

  it.each<[string, Record<string, number | string>, [number, number], number]>([
    ["a choice of 0 is an answer, white space and the empty text are not", answers, [0, 5], 2],
    ["only the range counts", answers, [3, 5], 1],
    ["a question without an entry", {}, [0, 3], 3],
  ])("%s", (_, given, range, count) => {
    expect(unansweredCount(QUESTIONS, given, range)).toBe(count);
  });
});
