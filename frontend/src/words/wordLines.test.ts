// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { WordKey } from "../foundation/word-bank/wordRepository";
import { isPossibleTypo, parseWordLines, previewLines } from "./wordLines";

describe("parseWordLines", () => {
  it("reads one word a line, counting blank lines, with an error for a line that lacks a part", () => {
    const text = "meticulous | קפדני, , דקדקן\r\n   \n  Ice   Cream  \n| צמא\nhalf|";
    expect(parseWordLines(text)).toEqual([
      { line: 1, english: "meticulous", englishKey: "meticulous", translations: ["קפדני", "דקדקן"], error: null },
      { line: 3, english: "Ice Cream", englishKey: "ice cream", translations: [], error: "missing_translation" },
      { line: 4, english: "", englishKey: "", translations: ["צמא"], error: "missing_english" },
      { line: 5, english: "half", englishKey: "half", translations: [], error: "missing_translation" },
    ]);
  });

  it("splits at the first bar only", () => {
    expect(parseWordLines("a | b | c")[0].translations).toEqual(["b | c"]);
  });
});

describe("isPossibleTypo", () => {
  it.each([
    ["recieve", "receive", true], // neighbours swapped
    ["form", "from", true],
    ["cat", "cart", true], // one inserted
    ["cart", "cat", true],
    ["cat", "bat", true], // one changed
    ["cat", "dog", false],
    ["cat", "cat", false], // equal keys collide, they are no typo
    ["abcd", "badc", false], // two swaps
    ["abc", "cba", false], // two apart
    ["cat", "catch", false],
    ["café", "cafe", true], // by code points
    ["a😀b", "ab", true],
    ["a😀b", "a😁b", true],
    ["", "a", true],
  ])("%s and %s: %s", (a, b, near) => {
    expect(isPossibleTypo(a, b)).toBe(near);
  });
});

describe("previewLines", () => {
  const keys: WordKey[] = [
    { id: "n1", english_key: "cart", source: "nolvex" },
    { id: "n2", english_key: "cast", source: "nolvex" },
    { id: "u1", english_key: "quokka", source: "user" },
    { id: "n3", english_key: "thirst", source: "nolvex" },
  ];

  it("marks collisions (a built-in one to keep by default), else names the first near key in key order", () => {
    const lines = previewLines(parseWordLines("Thirst | צמא\nquokka | x\ncat | חתול\nthrist | y\nzebra | z\ncas"), keys);
    expect(lines.map((l) => [l.english, l.collision?.id ?? null, l.typo, l.resolution])).toEqual([
      ["Thirst", "n3", null, "keep"],
      ["quokka", "u1", null, null],
      ["cat", null, "cart", null],
      ["thrist", null, "thirst", null],
      ["zebra", null, null, null],
      ["cas", null, null, null], // a line with an error gets no typo
    ]);
  });
});
