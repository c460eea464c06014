import { describe, expect, it } from "vitest";
import { findBuiltInTemplate, listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import { readExamSkeleton } from "../foundation/exam/examDocument";
import { validateExamDraft } from "../foundation/exam/examModel";
import { applyLengthMode, type ExamTemplate } from "../foundation/exam/examTemplate";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { buildExamSkeleton, builderDifficultyOf, pointsLabel, withNormalizedDifficulty } from "./examSkeleton";

const template = (id: string, language: "en" | "he" = "en"): ExamTemplate => {
  const found = findBuiltInTemplate(id, language);
  if (!found) throw new Error(id);
  return found;
};

describe("buildExamSkeleton", () => {
  it("builds the English practice skeleton key by key", () => {
    const skeleton = buildExamSkeleton(template("amirnet-english-practice"), "  Climate Change  ");
    const id = "amirnet-english-practice:climate%20change";
    expect(skeleton).toEqual({
      id,
      templateId: "amirnet-english-practice",
      templateName: "Amirnet-style English practice",
      timing: "39 minutes",
      durationMinutes: 39,
      questionCount: 23,
      totalPoints: 23,
      difficultyLabel: "Difficulty target 50/100",
      difficultyTarget: 50,
      difficulty: "mixed",
      topic: "Climate Change",
      structureSource: "Amirnet-style English practice",
      contentSource: "Climate Change",
      contentLanguage: "en",
      sections: expect.any(Array),
      gradeScale: [55, 70, 80, 90, 95],
      scoreScalePreset: "amirnet",
    });
    expect(skeleton.sections[2]).toEqual({
      title: "Reading comprehension",
      type: "reading_comprehension",
      itemCount: 5,
      pointsPerQuestion: 1,
      focus: "Climate Change · Reading comprehension",
      pointsLabel: "1 pt",
      styleHint: template("amirnet-english-practice").sectionStyleHints![2],
      passage: {
        id: `${id}:passage:2`,
        text: "Climate Change · Reading comprehension. This practice passage provides the context for the questions in this section.",
      },
    });
    expect(skeleton.sections.filter((s) => s.passage).length).toBe(1);
  });

  // Per length: each section's item count, the question count and the points.
  it.each<[string, string, number[], number]>([
    ["amirnet-english-practice", "standard", [4, 4, 5, 3, 3, 4], 23],
    ["amirnet-english-practice", "shortened", [2, 2, 3, 2, 2, 2], 13],
    ["amirnet-english-practice", "extended", [8, 8, 10, 6, 6, 8], 46],
    ["psychometric-style-practice", "standard", [1, 6, 11, 6, 16, 4, 8, 4, 10], 71],
    ["psychometric-style-practice", "shortened", [1, 3, 6, 3, 8, 2, 4, 2, 5], 39],
    ["psychometric-style-practice", "extended", [1, 6, 11, 6, 16, 4, 8, 4, 10], 71],
    ["hebrew-practice", "shortened", [3, 6, 3], 12],
    ["math-practice", "standard", [16, 4], 20],
    ["generic-mixed-practice", "standard", [8, 2], 24],
    ["generic-mixed-practice", "shortened", [4, 1], 12],
    ["generic-multi-section-exam", "standard", [10, 8, 2], 56],
    ["generic-multi-section-exam", "shortened", [6, 4, 1], 30],
    ["generic-reading-comprehension", "standard", [6, 6, 1], 30],
    ["generic-reading-comprehension", "shortened", [4, 3, 1], 20],
  ])("%s %s: items %j, %i points", (id, mode, counts, points) => {
    for (const language of ["en", "he"] as const) {
      const skeleton = buildExamSkeleton(applyLengthMode(template(id, language), mode), "Topic", language);
      expect(skeleton.sections.map((s) => s.itemCount)).toEqual(counts);
      expect(skeleton.questionCount).toBe(counts.reduce((a, b) => a + b, 0));
      expect(skeleton.totalPoints).toBe(points);
    }
  });

  it("writes section points in the UI language", () => {
    const labels = (language: "en" | "he") =>
      buildExamSkeleton(template("generic-multi-section-exam"), "Cells", language).sections.map((s) => s.pointsLabel);
    expect(labels("en")).toEqual(["2 pts", "3 pts", "6 pts"]);
    expect(labels("he")).toEqual(["2 נק׳", "3 נק׳", "6 נק׳"]);
    expect([pointsLabel(1, "en"), pointsLabel(1, "he"), pointsLabel(1.5, "en"), pointsLabel(0, "en")]).toEqual([
      "1 pt",
      "1 נק׳",
      "1.5 pts",
      "0 pts",
    ]);
  });

  it("carries section languages and Hebrew instructions from the Hebrew list", () => {
    const skeleton = buildExamSkeleton(template("psychometric-style-practice", "he"), "אנלוגיות", "he");
    expect(skeleton.contentLanguage).toBe("he");
    expect(skeleton.sections.map((s) => s.contentLanguage)).toEqual([..."hhhhhheee"].map((c) => (c === "h" ? "he" : "en")));
    expect(skeleton.sections[6].styleHint).toMatch(/[\u05d0-\u05ea]/);
    expect(skeleton.id).toBe("psychometric-style-practice:%D7%90%D7%A0%D7%9C%D7%95%D7%92%D7%99%D7%95%D7%AA");
    expect(skeleton.sections[3].focus).toBe("אנלוגיות · הבנת הנקרא מילולית");
  });

  it("takes the focus from the material instructions when there is no topic", () => {
    const material = { instructions: "  Chapter 3 only ", source: "Pasted material", groundingMode: "material_only" };
    const skeleton = buildExamSkeleton(template("generic-multi-section-exam"), " ", "en", "medium", material);
    expect(skeleton.id).toBe("generic-multi-section-exam:chapter%203%20only");
    expect([skeleton.topic, skeleton.contentSource]).toEqual(["", ""]);
    expect(skeleton.sections[0].focus).toBe("Chapter 3 only · Core knowledge");
    expect(skeleton).toMatchObject({
      materialInstructions: "Chapter 3 only",
      materialSource: "Pasted material",
      groundingMode: "material_only",
    });
    const withTopic = buildExamSkeleton(template("generic-multi-section-exam"), "Cells", "en", "medium", material);
    expect(withTopic.id).toBe("generic-multi-section-exam:cells");
    expect(withTopic.materialInstructions).toBe("Chapter 3 only");
  });

  it("gives two topics that differ only in case and spacing the same id", () => {
    const a = buildExamSkeleton(template("math-practice"), "Fractions ");
    const b = buildExamSkeleton(template("math-practice"), "\tFRACTIONS");
    expect(a.id).toBe(b.id);
  });

  it("leaves the material keys out without material, and has no document keys", () => {
    const skeleton = buildExamSkeleton(template("math-practice"), "Fractions");
    for (const key of ["materialInstructions", "materialSource", "groundingMode", "scoreScalePreset", "questions", "validation", "draftMode", "model", "rules"])
      expect(skeleton).not.toHaveProperty(key);
  });

  it("sets the difficulty's target and label", () => {
    const skeleton = buildExamSkeleton(template("math-practice"), "Fractions", "he", "hard");
    expect([skeleton.difficulty, skeleton.difficultyTarget, skeleton.difficultyLabel]).toEqual([
      "hard",
      75,
      "Difficulty target 75/100",
    ]);
  });

  it("gives points a template leaves out by kind, and copies the grade scale", () => {
    const saved: ExamTemplate = {
      ...template("generic-mixed-practice"),
      id: "saved-1",
      timing: "—",
      durationMinutes: 1,
      sectionPointsPerQuestion: [],
      gradeScale: [50, 60, 70, 80, 90],
    };
    const skeleton = buildExamSkeleton(saved, "Topic");
    expect(skeleton.sections.map((s) => s.pointsPerQuestion)).toEqual([2, 4]);
    expect(skeleton.totalPoints).toBe(8 * 2 + 2 * 4);
    expect(skeleton.gradeScale).toEqual([50, 60, 70, 80, 90]);
    expect(skeleton.gradeScale).not.toBe(saved.gradeScale);
  });

  it("reads back as a skeleton, and every built-in one fills into a valid draft", () => {
    for (const language of ["en", "he"] as const) {
      for (const t of [...listBuiltInTemplates(language), template("generic-mixed-practice", language)]) {
        const skeleton = buildExamSkeleton(t, "Topic", language, builderDifficultyOf(t.difficulty));
        expect(readExamSkeleton(skeleton)).toEqual({ ok: true, value: skeleton });
        expect(validateExamDraft(draftFromSkeleton(skeleton))).toEqual([]);
      }
    }
  });
});

describe("difficulty in the builder", () => {
  it.each([
    ["easy", "easy"],
    ["hard", "hard"],
    ["medium", "medium"],
    ["mixed", "medium"],
    ["", "medium"],
  ])("%j is offered as %s", (difficulty, offered) => {
    expect(builderDifficultyOf(difficulty)).toBe(offered);
  });

  it("normalises a template's difficulty in a copy", () => {
    const t = template("math-practice");
    expect(withNormalizedDifficulty({ ...t, difficulty: "extreme" }).difficulty).toBe("mixed");
    expect(withNormalizedDifficulty(t)).not.toBe(t);
  });
});
