// @vitest-environment node
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { findBuiltInTemplate, listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import type { ExamSkeleton } from "../foundation/exam/examDocument";
import { validateExamDraft } from "../foundation/exam/examModel";
import { applyLengthMode, type ExamTemplate } from "../foundation/exam/examTemplate";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { testDevTool } from "../platform/devToolBridge";
import { buildExamSkeleton, builderDifficultyOf } from "./examSkeleton";

// What the builder sends reaches the real core: each skeleton in a
// `generate_exam` request read by the core's own request record, and the
// draft a generator would make of it through the core's draft check
// (nolvex-dev of the build in NOLVEX_BUILD_DIR, else build/test).

function core(command: "check-generate-request" | "check-draft", value: unknown): string {
  const run = spawnSync(testDevTool(), [command, JSON.stringify(value)], { encoding: "utf8", timeout: 30_000 });
  if (run.error) throw run.error;
  return run.stdout.trim();
}

const request = (skeleton: unknown, extra: Record<string, unknown> = {}) => ({
  jobId: "generate-00000000-0000-4000-8000-000000000000",
  accountId: "account-1",
  skeleton,
  ...extra,
});

interface Built {
  name: string;
  skeleton: ExamSkeleton;
  materialText?: string;
}

function builtInSkeletons(): Built[] {
  const built: Built[] = [];
  for (const language of ["en", "he"] as const) {
    const templates = [...listBuiltInTemplates(language), findBuiltInTemplate("generic-mixed-practice", language)!];
    for (const template of templates) {
      for (const mode of ["standard", "shortened", ...(template.extended ? ["extended"] : [])]) {
        const sized = applyLengthMode(template, mode);
        const material = template.requiresMaterial
          ? { instructions: "Use the notes", source: "Pasted material", groundingMode: "material_only" }
          : undefined;
        const topic = language === "he" ? "מחזור המים" : "The water cycle";
        built.push({
          name: `${template.id} ${language} ${mode}`,
          skeleton: buildExamSkeleton(sized, topic, language, builderDifficultyOf(template.difficulty), material),
          materialText: material ? "Evaporation, condensation, precipitation." : undefined,
        });
      }
    }
  }
  return built;
}

describe("built-in skeletons in the core", () => {
  const cases = builtInSkeletons();

  it("covers every template in both languages at each of its lengths", () => {
    expect(cases).toHaveLength(2 * (7 * 2 + 1));
  });

  it.each(cases.map((c) => [c.name, c] as const))("%s", (_, { skeleton, materialText }) => {
    expect(core("check-generate-request", request(skeleton, { materialText, vocabularyWords: ["evaporate", "humid"] }))).toBe("ok");
    const draft = draftFromSkeleton(skeleton);
    expect(validateExamDraft(draft)).toEqual([]);
    expect(core("check-draft", draft)).toBe("ok");
  });
});

describe("the core's request reader", () => {
  it("is the real one: it refuses what its record refuses", () => {
    const skeleton = buildExamSkeleton(findBuiltInTemplate("math-practice") as ExamTemplate, "Ratios");
    expect(core("check-generate-request", request(skeleton, { materialText: null, vocabularyWords: null }))).toBe("ok");
    const noSkeleton: Partial<ReturnType<typeof request>> = request(skeleton);
    delete noSkeleton.skeleton;
    expect(core("check-generate-request", noSkeleton)).toBe("error: missing field `skeleton`");
    expect(core("check-generate-request", request(skeleton, { vocabularyWords: ["ok", 7] }))).toBe(
      "error: invalid type: integer `7`, expected a string",
    );
  });
});

describe("a true/false section, from skeleton to checks", () => {
  const saved: ExamTemplate = {
    id: "saved-true-false",
    name: "Facts",
    timing: "—",
    durationMinutes: 1,
    questionCount: 4,
    difficulty: "mixed",
    sections: ["True / false", "Multiple choice"],
    sectionTypes: ["true_false", "multiple_choice"],
    sectionItemCounts: [3, 1],
    sectionPointsPerQuestion: [1, 2],
    contentLanguage: "en",
    shortened: { timing: "—", durationMinutes: 1, questionCount: 2, sectionItemCounts: [1, 1] },
  };

  it("carries two choices a question, and both checks hold every choice question to its count", () => {
    const draft = draftFromSkeleton(buildExamSkeleton(saved, "Planets"));
    expect(draft.questions.map((q) => q.choices?.length)).toEqual([2, 2, 2, 4]);
    expect(validateExamDraft(draft)).toEqual([]);
    expect(core("check-draft", draft)).toBe("ok");

    draft.questions[1] = { ...draft.questions[1], choices: ["True", "False", "Both", "Neither"] };
    expect(validateExamDraft(draft)).toEqual([{ code: "invalid_question_shape" }]);
    expect(core("check-draft", draft)).toBe("error: generated draft failed validation: a question does not have 2 choices");
  });
});
