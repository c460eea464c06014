import { describe, expect, it } from "vitest";
import {
  blockQuestionRange,
  blockScorePercent,
  buildAdaptivePlan,
  isAdaptiveEligible,
  isBlockGenerated,
  mergeBlockDraft,
  nextHiddenLevel,
} from "../foundation/exam/adaptivePlanning";
import { listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import type { AdaptivePlan, ExamDraft, ExamSkeleton } from "../foundation/exam/examDocument";
import { applyLengthMode, sectionItemCountsOf } from "../foundation/exam/examTemplate";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { buildBlockSkeleton } from "./blockSkeleton";
import { buildExamSkeleton } from "./examSkeleton";

const planOf = (...counts: number[]): AdaptivePlan => buildAdaptivePlan(counts.map((itemCount) => ({ itemCount })));

describe("adaptive plans of the built-in templates", () => {
  // Block sizes per length, or null where the template may not be adaptive: an open response, or a
  // section of fewer than three items at that length.
  const expected: Record<string, Record<string, number[] | null>> = {
    "amirnet-english-practice": { standard: [4, 4, 5, 3, 3, 4], shortened: null, extended: [8, 8, 10, 6, 6, 8] },
    "psychometric-style-practice": { standard: null, shortened: null, extended: null },
    "hebrew-practice": { standard: [6, 11, 6], shortened: [3, 6, 3], extended: [6, 11, 6] },
    "math-practice": { standard: [16, 4], shortened: null, extended: [16, 4] },
    "generic-multi-section-exam": { standard: null, shortened: null, extended: null },
    "generic-reading-comprehension": { standard: null, shortened: null, extended: null },
  };

  it("cut every eligible template into one block per section at each length", () => {
    const seen: Record<string, Record<string, number[] | null>> = {};
    for (const template of listBuiltInTemplates("en")) {
      seen[template.id] = {};
      for (const mode of ["standard", "shortened", "extended"]) {
        const sized = applyLengthMode(template, mode);
        const sections = sectionItemCountsOf(sized).map((itemCount, i) => ({ type: sized.sectionTypes[i], itemCount }));
        if (!isAdaptiveEligible(sections)) {
          seen[template.id][mode] = null;
          continue;
        }
        const plan = buildAdaptivePlan(sections);
        expect(plan.mode).toBe("section");
        expect(plan.blocks.map((b) => b.sectionIndex)).toEqual(sections.map((_, i) => i));
        seen[template.id][mode] = plan.blocks.map((b) => b.questionCount);
      }
    }
    expect(seen).toEqual(expected);
  });

  it.each([
    ["no sections", []],
    ["an open response", [{ type: "multiple_choice", itemCount: 5 }, { type: "open_response", itemCount: 3 }]],
    ["a section of two items", [{ type: "true_false", itemCount: 2 }]],
    ["a kind nobody knows", [{ type: "essay", itemCount: 5 }]],
  ])("refuse %s", (_name, sections) => {
    expect(isAdaptiveEligible(sections)).toBe(false);
  });
});

describe("the hidden level", () => {
  it.each([
    [50, 100, 60],
    [50, 90, 60],
    [50, 89.9, 55],
    [50, 70, 55],
    [50, 69.9, 50],
    [50, 50, 50],
    [50, 49.9, 45],
    [50, 30, 45],
    [50, 29.9, 40],
    [50, 0, 40],
    [50, -1, 40],
    [50, Number.NaN, 40],
    [95, 100, 100],
    [3, 10, 1],
  ])("from %d with a block score of %d goes to %d", (level, score, next) => {
    expect(nextHiddenLevel(level, score)).toBe(next);
  });
});

describe("blocks of an exam", () => {
  const plan = planOf(5, 5, 4);

  it("lie where the plan puts them, and count as written once the exam holds their questions", () => {
    expect([0, 1, 2].map((i) => blockQuestionRange(plan, i))).toEqual([
      [0, 5],
      [5, 10],
      [10, 14],
    ]);
    const tenQuestions = { questions: Array.from({ length: 10 }) } as unknown as ExamDraft;
    expect([0, 1, 2].map((i) => isBlockGenerated(tenQuestions, plan, i))).toEqual([true, true, false]);
  });

  const result = (points: number, correct: boolean) => ({ question: { points }, correct });
  it.each([
    ["half of the block's points", [result(1, true), result(1, false)], 50],
    ["weighted by points", [result(3, true), result(1, false)], 75],
    ["a block worth nothing", [result(0, false), result(0, false)], 100],
  ])("score %s", (_name, block, percent) => {
    // Block 1 of a plan of two questions each, after a first block answered all wrong.
    const grading = { questions: [result(1, false), result(1, false), ...block] };
    expect(blockScorePercent(grading, planOf(2, 2), 1)).toBe(percent);
  });
});

describe("generating an adaptive exam block by block", () => {
  const template = {
    ...listBuiltInTemplates("en").find((t) => t.id === "hebrew-practice")!,
    sections: ["Words", "Reading"],
    sectionTypes: ["multiple_choice", "reading_comprehension"],
    sectionItemCounts: [3, 6],
    sectionPointsPerQuestion: [2, 3],
    questionCount: 9,
  };
  // The reading section is taken in two blocks of three.
  const plan: AdaptivePlan = {
    mode: "section",
    blocks: [
      { sectionIndex: 0, questionCount: 3 },
      { sectionIndex: 1, questionCount: 3 },
      { sectionIndex: 1, questionCount: 3 },
    ],
  };
  const words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu", "nu"];
  const full: ExamSkeleton = { ...buildExamSkeleton(template, "Rivers"), adaptivePlan: plan, vocabularyWords: words };

  it("asks for each block at the level given, with its share of the words", () => {
    const blocks = [0, 1, 2].map((i) => buildBlockSkeleton(full, plan, i, [50, 60, 45][i]));
    expect(blocks.map((b) => [b.id, b.difficultyTarget, b.difficultyLabel, b.questionCount, b.totalPoints])).toEqual([
      ["hebrew-practice:rivers:block0", 50, "Difficulty target 50/100", 3, 6],
      ["hebrew-practice:rivers:block1", 60, "Difficulty target 60/100", 3, 9],
      ["hebrew-practice:rivers:block2", 45, "Difficulty target 45/100", 3, 9],
    ]);
    expect(blocks.every((b) => b.fixedDifficultyBatch && !("adaptivePlan" in b) && !("vocabularyAssignment" in b))).toBe(true);
    expect(blocks.map((b) => b.sections.map((s) => [s.title, s.itemCount]))).toEqual([
      [["Words", 3]],
      [["Reading", 3]],
      [["Reading", 3]],
    ]);
    // The first reading block writes the passage and takes all the section's words; the next takes none.
    expect(blocks.map((b) => b.vocabularyWords)).toEqual([["alpha", "beta", "gamma"], words.slice(3, 13), undefined]);
    expect(blocks[1].sections[0].passage).toBeUndefined();
  });

  it("merges each block after the earlier ones, leaving them exactly as they were", () => {
    const shell: ExamDraft = { ...structuredClone(full), questions: [], validation: [] };
    let exam = shell;
    const snapshots: ExamDraft[] = [];
    for (const [i, target] of [50, 60, 45].entries()) {
      let block = buildBlockSkeleton({ ...full, sections: exam.sections }, plan, i, target);
      if (i === 1) block = { ...block, sections: [{ ...block.sections[0], passage: { id: "p-written", text: "The river runs.\n\nIt is long." } }] };
      const written = draftFromSkeleton(block);
      // The last block writes no passage: the one the exam holds stays.
      if (i === 2) delete written.sections[0].passage;
      exam = mergeBlockDraft(exam, written, plan.blocks[i].sectionIndex);
      snapshots.push(structuredClone(exam));
    }

    expect(exam.questions.map((q) => [q.id, q.sectionIndex])).toEqual(
      Array.from({ length: 9 }, (_, n) => [`hebrew-practice:rivers:q${n}`, n < 3 ? 0 : 1]),
    );
    // Every earlier block survives each later merge unchanged, and so do the document's own keys.
    for (const snapshot of snapshots) expect(exam.questions.slice(0, snapshot.questions.length)).toEqual(snapshot.questions);
    expect({ ...exam, questions: [], sections: [] }).toEqual({ ...shell, questions: [], sections: [] });
    // The passage the second block wrote stays when the third block writes none, and the third block was
    // asked about it.
    expect(exam.sections[1].passage).toEqual({ id: "p-written", text: "The river runs.\n\nIt is long." });
    expect(snapshots[1].sections[1].passage?.id).toBe("p-written");
    expect(buildBlockSkeleton({ ...full, sections: snapshots[1].sections }, plan, 2, 45).sections[0].passage?.id).toBe("p-written");
  });
});
