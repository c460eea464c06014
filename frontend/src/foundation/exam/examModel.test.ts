import { describe, expect, it } from "vitest";
import type { DraftSection, ExamDocumentHead, ExamDraft } from "./examDocument";
import {
  countBlanks,
  DEFAULT_GRADE_SCALE,
  defaultTakeRules,
  difficultyLabel,
  difficultyLabelFor,
  difficultyTargetFor,
  fnv1aHex,
  gradeBandFor,
  isPassageAnchorValid,
  normalizeComparableText,
  normalizeDifficulty,
  offlineReadinessOf,
  percentScore,
  plannedSectionCounts,
  sectionInstructionsOrFallback,
  splitCountEvenly,
  splitParagraphs,
  topicKey,
  validateExamDraft,
} from "./examModel";
import { draftFromSkeleton } from "./testDrafts";

describe("difficulty", () => {
  it.each([
    ["easy", "easy", 25],
    ["medium", "medium", 50],
    ["hard", "hard", 75],
    ["mixed", "mixed", 50],
    ["Hard", "mixed", 50],
    ["", "mixed", 50],
  ])("%j normalises to %j, target %i", (difficulty, normal, target) => {
    expect(normalizeDifficulty(difficulty)).toBe(normal);
    expect(difficultyTargetFor(difficulty)).toBe(target);
  });

  it.each([
    [50, 50],
    [1, 1],
    [0.49, 1],
    [0, 1],
    [-7, 1],
    [1.5, 2],
    [2.5, 3],
    [99.49, 99],
    [99.5, 100],
    [100, 100],
    [100.4, 100],
    [250, 100],
    [Infinity, 100],
    [-Infinity, 1],
    [NaN, 50],
  ])("label of %d reads %i/100", (target, shown) => {
    expect(difficultyLabel(target)).toBe(`Difficulty target ${shown}/100`);
  });

  it("labels a difficulty by its target, in English", () => {
    expect(difficultyLabelFor("hard")).toBe("Difficulty target 75/100");
    expect(difficultyLabelFor("mixed")).toBe("Difficulty target 50/100");
  });
});

describe("grade bands", () => {
  it.each([
    [2, 3, 67],
    [1, 8, 13],
    [29, 200, 15], // 14.5 exactly, not 14.4999… from dividing first
    [1, 3, 33],
    [0, 5, 0],
    [5, 5, 100],
    [3, 0, 0],
    [0, 0, 0],
  ])("%d of %d is %i percent", (score, total, percent) => {
    expect(percentScore(score, total)).toBe(percent);
  });

  it.each([
    [0, "fail"],
    [54, "fail"],
    [55, "pass"],
    [69, "pass"],
    [70, "good"],
    [79, "good"],
    [80, "veryGood"],
    [89, "veryGood"],
    [90, "excellent"],
    [94, "excellent"],
    [95, "perfect"],
    [100, "perfect"],
  ])("%i percent on the default scale is %s", (percent, band) => {
    expect(gradeBandFor(percent, 100)).toEqual({ percent, band });
    expect(gradeBandFor(percent, 100, null)).toEqual({ percent, band });
  });

  it("places the rounded percent, not the raw ratio", () => {
    expect(gradeBandFor(109, 200)).toEqual({ percent: 55, band: "pass" }); // 54.5
    expect(gradeBandFor(0, 0)).toEqual({ percent: 0, band: "fail" });
  });

  it("follows the document's own scale, and the default when that scale is not five numbers", () => {
    const scale = [40, 50, 60, 70, 99];
    expect(gradeBandFor(45, 100, scale).band).toBe("pass");
    expect(gradeBandFor(98, 100, scale).band).toBe("excellent");
    expect(gradeBandFor(99, 100, scale).band).toBe("perfect");
    for (const broken of [[], [40, 50], [40, 50, 60, 70, Number.NaN]])
      expect(gradeBandFor(60, 100, broken).band).toBe("pass");
    expect(DEFAULT_GRADE_SCALE).toEqual([55, 70, 80, 90, 95]);
    expect(Object.isFrozen(DEFAULT_GRADE_SCALE)).toBe(true);
  });
});

describe("default take rules", () => {
  it("are untimed with free navigation, a fresh object each time", () => {
    const rules = defaultTakeRules();
    expect(rules).toEqual({ mode: "flexible", navigation: "free", totalMinutes: null });
    rules.totalMinutes = 30;
    expect(defaultTakeRules().totalMinutes).toBeNull();
  });
});

describe("comparable text and blanks", () => {
  it.each([
    ["  The Cat  sat. ", "the cat sat"],
    ["Why?!", "why"],
    ["Why ?", "why "],
    ["a.b.", "a.b"],
    ["Tab\tand\nline", "tab and line"],
    ["go\u0085on", "go on"],
    ["\ufeffx", "\ufeffx"], // a byte-order mark is not white space
    ["ΣΑΣ", "σας"],
    ["מה?", "מה"],
    ["...", ""],
  ])("%j compares as %j", (text, normal) => {
    expect(normalizeComparableText(text)).toBe(normal);
  });

  it.each([
    ["a __ b", 0],
    ["a ___ b ____", 2],
    ["___", 1],
    ["__________", 1],
    ["a___b___", 2],
    ["_ _ _", 0],
    ["", 0],
  ])("%j holds %i blanks", (text, blanks) => {
    expect(countBlanks(text)).toBe(blanks);
  });
});

describe("passages", () => {
  it.each([
    ["One.\n\nTwo.", ["One.", "Two."]],
    ["One.\r\n\r\nTwo.", ["One.", "Two."]],
    ["One.\n \t\nTwo.", ["One.", "Two."]],
    ["One.\n\n\n\nTwo.", ["One.", "Two."]],
    ["One.\nstill one.\n\nTwo.", ["One.\nstill one.", "Two."]],
    ["\n\n  One.  \n\n", ["One."]],
    ["", []],
    [" \n\n ", []],
  ])("%j splits into %j", (text, paragraphs) => {
    expect(splitParagraphs(text)).toEqual(paragraphs);
  });

  const passage = { text: "One two three.\n\nFour  five\tsix seven." };
  it.each([
    [{ paragraph: 1, startWord: 1, endWord: 3 }, true],
    [{ paragraph: 2, startWord: 4, endWord: 4 }, true],
    [{ paragraph: 2, startWord: 4, endWord: 5 }, false],
    [{ paragraph: 3, startWord: 1, endWord: 1 }, false],
    [{ paragraph: 0, startWord: 1, endWord: 1 }, false],
    [{ paragraph: 1, startWord: 0, endWord: 1 }, false],
    [{ paragraph: 1, startWord: 3, endWord: 2 }, false],
    [{ paragraph: 1, startWord: 1.5, endWord: 2 }, false],
  ])("anchor %j is valid: %s", (anchor, valid) => {
    expect(isPassageAnchorValid(passage, anchor)).toBe(valid);
  });

  it("falls back to a fixed text when a section has no instructions", () => {
    expect(sectionInstructionsOrFallback("  Read first. ", "en")).toBe("Read first.");
    expect(sectionInstructionsOrFallback(" \u3000", "en")).toBe("Instructions unavailable");
    expect(sectionInstructionsOrFallback(undefined, "he")).toBe("ההנחיות אינן זמינות");
  });
});

describe("topic key", () => {
  it("is the same for topics that differ only in case or surrounding space", () => {
    expect(topicKey("  Photosynthesis\n")).toBe("photosynthesis");
    expect(topicKey("PHOTOSYNTHESIS")).toBe(topicKey("photosynthesis"));
  });

  it.each([
    ["מבחן", "%D7%9E%D7%91%D7%97%D7%9F"],
    ["Travel & חופש", "travel%20%26%20%D7%97%D7%95%D7%A4%D7%A9"],
    ["A-z_.!~*'()", "a-z_.!~*'()"],
    ["a/b?c#d", "a%2Fb%3Fc%23d"],
    ["", ""],
  ])("encodes %j as %j", (topic, key) => {
    expect(topicKey(topic)).toBe(key);
  });

  it("keeps an encoding of 160 characters and hashes a longer one", () => {
    expect(topicKey("x".repeat(160))).toBe("x".repeat(160));
    expect(topicKey("x".repeat(161))).toBe("2cd36207");
    // 27 Hebrew letters encode to 162 characters.
    expect(topicKey("אבגדהוזחטיכלמנסעפצקרשתאבגדה")).toBe("57f118d8");
  });

  it("survives a lone surrogate", () => {
    expect(topicKey("a\ud800b")).toBe("a%EF%BF%BDb");
  });

  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
    ["é", "6c0b6c44"],
    ["😀", "cb31c4b8"],
    ["מבחן", "31cb39ce"],
  ])("fnv1aHex(%j) is %s over UTF-16 code units", (text, hash) => {
    expect(fnv1aHex(text)).toBe(hash);
  });
});

describe("counts", () => {
  it.each([
    [10, 3, [4, 3, 3]],
    [2, 3, [1, 1, 0]],
    [9, 3, [3, 3, 3]],
    [0, 2, [0, 0]],
    [5, 0, []],
  ])("splitCountEvenly(%i, %i) is %j", (n, k, counts) => {
    expect(splitCountEvenly(n, k)).toEqual(counts);
  });

  const plan = {
    mode: "section",
    blocks: [
      { sectionIndex: 0, questionCount: 3 },
      { sectionIndex: 1, questionCount: 4 },
      { sectionIndex: 0, questionCount: 2 },
    ],
  };
  it.each([
    [0, []],
    [1, [[0, 3]]],
    [3, [[0, 3]]],
    [4, [[0, 3], [1, 4]]],
    [7, [[0, 3], [1, 4]]],
    [8, [[0, 5], [1, 4]]],
    [50, [[0, 5], [1, 4]]],
  ])("the plan for %i questions counts whole blocks", (n, entries) => {
    expect([...plannedSectionCounts(plan, n)]).toEqual(entries);
  });
});

// ---- The draft check beyond the table shared with the core ----

function section(title: string, type: string, itemCount: number, pointsPerQuestion = 1): DraftSection {
  const s: DraftSection = { title, type, itemCount, pointsPerQuestion, focus: `Topic · ${title}`, pointsLabel: "1 pt" };
  if (type === "reading_comprehension") s.passage = { id: `exam:passage:${title}`, text: "A short passage.\n\nIt ends." };
  return s;
}

function skeletonOf(sections: DraftSection[]): ExamDocumentHead {
  const questionCount = sections.reduce((n, s) => n + s.itemCount, 0);
  return {
    id: "exam",
    templateId: "template",
    templateName: "Template",
    timing: "39 minutes",
    durationMinutes: 39,
    questionCount,
    totalPoints: sections.reduce((n, s) => n + s.itemCount * s.pointsPerQuestion, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Topic",
    structureSource: "Template",
    contentSource: "Topic",
    contentLanguage: "en",
    sections,
  };
}

const codes = (draft: ExamDraft) => validateExamDraft(draft).map((p) => p.code);

describe("validateExamDraft", () => {
  const twoSections = () => draftFromSkeleton(skeletonOf([section("First", "sentence_completion", 12), section("Second", "multiple_choice", 11)]));

  it("accepts a generated draft of every section kind", () => {
    const kinds = ["sentence_completion", "restatement", "reading_comprehension", "multiple_choice", "true_false", "short_answer", "open_response"];
    const draft = draftFromSkeleton(skeletonOf(kinds.map((kind, i) => section(kind, kind, 3, i + 1))));
    expect(codes(draft)).toEqual([]);
  });

  it("reports one count problem when the total is right but two sections are not", () => {
    const draft = twoSections();
    draft.questions[12] = { ...draft.questions[12], sectionIndex: 0, prompt: "Moved ___ here." };
    expect(draft.questions).toHaveLength(23);
    expect(codes(draft)).toEqual(["invalid_question_count"]);
  });

  it("reports the total and the section when a question is one too many", () => {
    const draft = twoSections();
    draft.questions.push({ ...draft.questions[0], id: "extra", prompt: "One more ___ here." });
    draft.totalPoints += 1;
    expect(codes(draft)).toEqual(["invalid_question_count", "invalid_question_count"]);
  });

  it("takes material instructions for a missing topic", () => {
    const draft = twoSections();
    draft.topic = " ";
    expect(codes(draft)).toEqual(["missing_topic"]);
    expect(codes({ ...draft, materialInstructions: "Use chapter 2." })).toEqual([]);
    expect(codes({ ...draft, materialInstructions: "\n" })).toEqual(["missing_topic"]);
  });

  it("refuses a total of points that is not above zero", () => {
    const empty = { ...twoSections(), questions: [], questionCount: 0, sections: [], totalPoints: 0 };
    expect(codes(empty)).toEqual(["empty_sections", "invalid_points"]);
    expect(codes({ ...twoSections(), totalPoints: Number.NaN })).toEqual(["invalid_points"]);
  });

  it("lists problems of every stage in stage order", () => {
    const draft = twoSections();
    draft.templateId = "";
    draft.questionCount = 30;
    draft.questions[0] = { ...draft.questions[0], choices: ["a", "b", "c"] };
    draft.questions[14] = { ...draft.questions[14], prompt: draft.questions[13].prompt };
    expect(codes(draft)).toEqual(["missing_template", "invalid_question_count", "invalid_question_shape", "invalid_question_shape"]);
  });

  it("keeps a restatement choice equal to its prompt unless the draft is a model's", () => {
    const draft = draftFromSkeleton(skeletonOf([section("Restate", "restatement", 2)]));
    draft.questions[0].choices![2] = `${draft.questions[0].prompt.toUpperCase()}.`;
    expect(codes(draft)).toEqual(["invalid_question_shape"]);
    expect(codes({ ...draft, draftMode: undefined })).toEqual([]);
  });

  describe("an adaptive draft", () => {
    const adaptive = () => {
      const shell = skeletonOf([section("First", "multiple_choice", 6), section("Second", "true_false", 4)]);
      shell.adaptivePlan = {
        mode: "section",
        blocks: [
          { sectionIndex: 0, questionCount: 3 },
          { sectionIndex: 1, questionCount: 4 },
          { sectionIndex: 0, questionCount: 3 },
        ],
      };
      return draftFromSkeleton(shell);
    };

    it("is valid holding exactly the first block, or the first two", () => {
      const draft = adaptive();
      expect(codes({ ...draft, questions: draft.questions.slice(0, 3) })).toEqual([]);
      expect(codes({ ...draft, questions: [...draft.questions.slice(0, 3), ...draft.questions.slice(6)] })).toEqual([]);
    });

    it("is not with one question more or fewer than a block boundary", () => {
      const draft = adaptive();
      expect(codes({ ...draft, questions: draft.questions.slice(0, 2) })).toEqual([
        "invalid_question_count",
        "invalid_question_count",
      ]);
      expect(codes({ ...draft, questions: [...draft.questions.slice(0, 3), draft.questions[6]] })).toEqual([
        "invalid_question_count",
        "invalid_question_count",
      ]);
    });

    it("is valid as a shell before its first block", () => {
      expect(codes({ ...adaptive(), questions: [] })).toEqual([]);
    });
  });
});

describe("offlineReadinessOf", () => {
  const objective = () => draftFromSkeleton(skeletonOf([section("Choices", "multiple_choice", 2)]));

  it.each<[string, (d: ExamDraft) => ExamDraft, string | null]>([
    ["a valid objective exam", (d) => d, null],
    ["an exam with an open response", () => draftFromSkeleton(skeletonOf([section("Essay", "open_response", 1, 4)])), "ai_grading"],
    ["an exam whose generator reported a problem", (d) => ({ ...d, validation: [{ code: "invalid_points" }] }), "invalid"],
    ["an exam without a problem list", (d) => ({ ...d, validation: undefined }), "invalid"],
    ["an exam that fails the check", (d) => ({ ...d, questionCount: 3 }), "invalid"],
    ["an adaptive exam, even an invalid one", (d) => ({ ...d, validation: [{ code: "x" }], adaptivePlan: { mode: "section", blocks: [] } }), "adaptive"],
  ])("%s: %s", (_, change, readiness) => {
    expect(offlineReadinessOf(change(objective()))).toBe(readiness);
  });
});
