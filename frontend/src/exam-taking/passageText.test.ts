// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DraftQuestion } from "../foundation/exam/examDocument";
import { anchorRange, focusLineIndex, linesOf, questionFocus, type CharacterBox } from "./passageText";

const PASSAGE = { id: "p1", text: "One  two\u00a0three.\n\n  Four 🙂five six  " };

describe("a question's anchor in the passage", () => {
  it.each<[string, [number, number, number], [number, number] | null]>([
    ["one word", [1, 2, 2], [5, 8]],
    ["words across other white space", [1, 1, 3], [0, 15]],
    ["a word after a surrogate pair, in UTF-16 units", [2, 2, 3], [5, 15]],
    ["a word past the paragraph's end", [1, 3, 4], null],
    ["a paragraph that does not exist", [3, 1, 1], null],
    ["an end before its start", [1, 3, 2], null],
  ])("%s", (_, [paragraph, startWord, endWord], offsets) => {
    const range = anchorRange(PASSAGE, { paragraph, startWord, endWord });
    expect(range && [range.startOffset, range.endOffset]).toEqual(offsets);
  });

  it("falls back to the first cited line when the anchor names a missing word, and applies only to its own passage", () => {
    const section = { title: "R", type: "reading_comprehension", itemCount: 1, pointsPerQuestion: 1, focus: "", pointsLabel: "", passage: PASSAGE };
    const q = (extra: Partial<DraftQuestion>): DraftQuestion => ({ id: "q", tag: "", type: "multiple_choice", prompt: "", points: 1, sectionIndex: 0, ...extra });
    expect(questionFocus(q({ passageAnchor: { paragraph: 1, startWord: 9, endWord: 9 }, passageLineNumbers: [4, 2] }), section)).toEqual({
      focusRange: null,
      focusLineNumber: 4,
    });
    expect(questionFocus(q({ passageId: "other", passageLineNumbers: [4] }), section)).toEqual({ focusRange: null, focusLineNumber: null });
    expect(questionFocus(q({ type: "short_answer", passageLineNumbers: [4] }), section).focusLineNumber).toBeNull();
  });
});

// One character per unit: its paragraph, offset and top.
const boxes = (...list: Array<[number, number, number]>): CharacterBox[] =>
  list.map(([paragraph, offset, top]) => ({ paragraph, startOffset: offset, endOffset: offset + 1, top, height: 20 }));

describe("visual lines", () => {
  const lines = linesOf(boxes([0, 0, 0], [0, 1, 1], [0, 2, 30], [0, 3, 30], [1, 0, 30], [1, 1, 62]));

  it("start where the top moves by more than a pixel or the paragraph changes", () => {
    expect(lines.map((l) => [l.paragraph, l.startOffset, l.endOffset, l.top, l.center])).toEqual([
      [0, 0, 2, 0, 10],
      [0, 2, 4, 30, 40],
      [1, 0, 1, 30, 40],
      [1, 1, 2, 62, 72],
    ]);
  });

  it.each<[string, { paragraph: number; startOffset: number; endOffset: number } | null, number | null, number | null]>([
    ["a range inside a line", { paragraph: 1, startOffset: 3, endOffset: 4 }, null, 2],
    ["a range touching a line at its edge", { paragraph: 1, startOffset: 4, endOffset: 9 }, null, 2],
    ["a range in the second paragraph", { paragraph: 2, startOffset: 1, endOffset: 2 }, 1, 3],
    ["a cited line number", null, 4, 4],
    ["a cited line past the last", null, 5, null],
    ["a cited line of 0", null, 0, null],
  ])("the focus line for %s", (_, range, number, expected) => {
    expect(focusLineIndex(lines, range, number)).toBe(expected);
  });
});
