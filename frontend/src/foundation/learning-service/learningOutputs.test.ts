// @vitest-environment node
import { describe, expect, it } from "vitest";
import { learningResultText, splitAnswerBlocks, type LearningResult } from "./learningOutputs";

describe("learningResultText", () => {
  it.each<[string, LearningResult, string, string]>([
    ["a free answer", { title: "Cells", answer: "Cells divide.\n\n- two ways" }, "en", "Cells\n\nCells divide.\n\n- two ways"],
    ["a summary", { outputType: "summary", title: "Cells", answer: "Text" }, "en", "Cells\n\nText"],
    [
      "key concepts",
      { outputType: "key_concepts", title: "Cells", concepts: [{ term: "Nucleus", explanation: "Holds DNA" }] },
      "en",
      "Cells\n\nNucleus: Holds DNA",
    ],
    [
      "a learning path, numbered from 1",
      {
        outputType: "learning_path",
        title: "Path",
        steps: [
          { step: "Read", detail: "Chapter 1" },
          { step: "Practise", detail: "Ten questions" },
        ],
      },
      "en",
      "Path\n\n1. Read\nChapter 1\n\n2. Practise\nTen questions",
    ],
    [
      "flashcards in Hebrew name the faces in Hebrew",
      { outputType: "flashcards", title: "כרטיסים", cards: [{ front: "cell", back: "תא" }] },
      "he",
      "כרטיסים\n\nצד קדמי: cell\nצד אחורי: תא",
    ],
    [
      "a presentation outline with its charts",
      {
        outputType: "presentation_outline",
        title: "Deck",
        slides: [
          { slideTitle: "Intro", bullets: ["a", "b"] },
          { slideTitle: "Data", bullets: [], chart: { type: "bar", title: "Hours", points: [{ label: "G1", value: 11 }] } },
        ],
      },
      "en",
      "Deck\n\n1. Intro\n- a\n- b\n\n2. Data\nChart (bar): Hours",
    ],
  ])("%s", (_, result, language, text) => {
    expect(learningResultText(result, language)).toBe(text);
  });
});

describe("splitAnswerBlocks", () => {
  it.each<[string, string, unknown]>([
    ["paragraphs at blank lines, lines joined", "  One\ntwo\n \t\nThree  ", [
      { kind: "paragraph", text: "One two" },
      { kind: "paragraph", text: "Three" },
    ]],
    ["a list inside a paragraph's block splits it", "Intro\n- a\n-  b \nAfter", [
      { kind: "paragraph", text: "Intro" },
      { kind: "list", items: ["a", "b"] },
      { kind: "paragraph", text: "After" },
    ]],
    ["a dash without a space is text", "-5 degrees\n  - cold", [
      { kind: "paragraph", text: "-5 degrees" },
      { kind: "list", items: ["cold"] },
    ]],
    ["Windows line breaks", "a\r\n\r\nb", [
      { kind: "paragraph", text: "a" },
      { kind: "paragraph", text: "b" },
    ]],
    ["nothing", "  \n ", []],
  ])("%s", (_, text, blocks) => {
    expect(splitAnswerBlocks(text)).toEqual(blocks);
  });
});
