// @vitest-environment node
import { describe, expect, it } from "vitest";
import { findBuiltInTemplate } from "../foundation/exam/builtInTemplates";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { distributeVocabulary, extraVocabularyWords, isFixedWordSource, maxVocabularyWords, vocabularySlotsOf } from "./vocabulary";

const reading = (itemCount: number) => ({ type: "reading_comprehension", itemCount });
const items = (itemCount: number, type = "multiple_choice") => ({ type, itemCount });

describe("distributeVocabulary", () => {
  it("deals three words into a reading section's ten slots, then on into the next section", () => {
    expect(distributeVocabulary([reading(5), items(4)], ["w1", "w2", "w3"])).toEqual([
      ["w1", "w2", "w3", "w1", "w2", "w3", "w1", "w2", "w3", "w1"],
      ["w2", "w3", "w1", "w2"],
    ]);
  });

  it("goes round again when there are fewer words than sections", () => {
    expect(distributeVocabulary([items(1), items(1), items(2)], ["only"])).toEqual([["only"], ["only"], ["only", "only"]]);
    expect(distributeVocabulary([items(1), items(1), items(1)], ["a", "b"])).toEqual([["a"], ["b"], ["a"]]);
  });

  it("gives every section an empty list when no word is left", () => {
    expect(distributeVocabulary([reading(3), items(2)], [])).toEqual([[], []]);
    expect(distributeVocabulary([items(2)], [" ", "\u3000"])).toEqual([[]]);
    expect(distributeVocabulary([], ["a"])).toEqual([]);
  });

  it("trims, drops empty words and exact repeats, keeps the first of each", () => {
    expect(distributeVocabulary([items(5)], [" cat ", "", "cat", "Cat", "dog"])).toEqual([["cat", "Cat", "dog", "cat", "Cat"]]);
  });

  it("uses at most forty words", () => {
    const words = Array.from({ length: 45 }, (_, i) => `w${i + 1}`);
    const [all] = distributeVocabulary([items(41)], words);
    expect(all.slice(38)).toEqual(["w39", "w40", "w1"]);
  });

  it("deals nothing to a section without items", () => {
    expect(distributeVocabulary([items(0), items(2)], ["a", "b", "c"])).toEqual([[], ["a", "b"]]);
  });
});

describe("vocabulary limits", () => {
  it("has ten slots in a reading section, else one per item", () => {
    expect(vocabularySlotsOf(reading(3))).toBe(10);
    expect(vocabularySlotsOf(reading(30))).toBe(10);
    expect(vocabularySlotsOf(items(7, "open_response"))).toBe(7);
  });

  const found = (id: string) => findBuiltInTemplate(id) as ExamTemplate;
  it.each([
    ["amirnet-english-practice", "standard", 28],
    ["amirnet-english-practice", "shortened", 20],
    ["amirnet-english-practice", "extended", 40],
    ["math-practice", "extended", 20],
    ["generic-reading-comprehension", "shortened", 21],
    ["psychometric-style-practice", "shortened", 40],
  ])("%s at %s length takes %i words", (id, mode, words) => {
    expect(maxVocabularyWords(found(id), mode)).toBe(words);
  });

  it("caps two reading sections and thirty other items at forty", () => {
    const template: ExamTemplate = {
      ...found("generic-reading-comprehension"),
      sectionTypes: ["reading_comprehension", "reading_comprehension", "multiple_choice"],
      sectionItemCounts: [5, 5, 30],
    };
    expect(maxVocabularyWords(template, "standard")).toBe(40);
  });

  it.each([
    [["Cat"], ["dog"], ["cat", "Bird", "DOG", "bird", "fish", "eel"], 2, ["Bird", "fish"]],
    [[], [], ["a", "b"], 5, ["a", "b"]],
    [[], [], ["a", "b"], 0, []],
    [[], [], ["a", "b"], -1, []],
    [["a"], [], ["A", "a"], 3, []],
  ])("extra words beside %j and %j from %j, up to %i: %j", (a, b, candidates, n, extra) => {
    expect(extraVocabularyWords(a, b, candidates, n)).toEqual(extra);
  });

  it.each([
    ["this_week", true],
    ["needs_practice", true],
    ["mine", true],
    ["group", true],
    ["all", false],
    ["not_learned", false],
  ])("%s is a fixed word source: %s", (source, fixed) => {
    expect(isFixedWordSource(source)).toBe(fixed);
  });
});
