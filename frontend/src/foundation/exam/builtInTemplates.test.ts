// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Language } from "../text";
import { findBuiltInTemplate, listBuiltInTemplates } from "./builtInTemplates";
import { applyLengthMode, sectionItemCountsOf, type ExamTemplate } from "./examTemplate";

const LISTED = [
  "amirnet-english-practice",
  "psychometric-style-practice",
  "hebrew-practice",
  "math-practice",
  "generic-multi-section-exam",
  "generic-reading-comprehension",
];
const ALL = [...LISTED, "generic-mixed-practice"];

const found = (id: string, language: Language = "en") => {
  const template = findBuiltInTemplate(id, language);
  if (!template) throw new Error(`no built-in template ${id}`);
  return template;
};

describe("the lists", () => {
  it.each(["en", "he"] as const)("%s lists six templates in order, the hidden one left out", (language) => {
    expect(listBuiltInTemplates(language).map((t) => t.id)).toEqual(LISTED);
  });

  it("finds every template by id in both languages, the hidden one included", () => {
    for (const id of ALL) {
      expect(found(id).id).toBe(id);
      expect(found(id, "he").id).toBe(id);
    }
    expect(findBuiltInTemplate("generic-mixed-practice")?.name).toBe("Generic Mixed Practice");
  });

  it("finds nothing for a saved template's id", () => {
    expect(findBuiltInTemplate("3f1c6a52-2b7e-4d8e-9c41-7a0d5e6b1f20")).toBeUndefined();
    expect(findBuiltInTemplate("Math-Practice", "he")).toBeUndefined();
  });

  it("cannot be changed by a caller", () => {
    const template = found("math-practice");
    expect(() => {
      template.name = "Mine";
    }).toThrow(TypeError);
    expect(() => template.sections.push("More")).toThrow(TypeError);
  });
});

// id, English and Hebrew names, content language in each list, [questions, minutes] of each length.
const TEMPLATES: Array<[string, string, string, [string, string], [number, number][]]> = [
  ["amirnet-english-practice", "Amirnet-style English practice", "תרגול אנגלית בסגנון אמירנט", ["en", "en"], [[23, 39], [13, 20], [46, 78]]],
  ["psychometric-style-practice", "Psychometric-style full-domain practice", "תרגול רב־תחומי בסגנון פסיכומטרי", ["he", "he"], [[66, 90], [34, 55]]],
  ["hebrew-practice", "Hebrew practice", "תרגול עברית", ["he", "he"], [[23, 35], [12, 20]]],
  ["math-practice", "Math practice", "תרגול מתמטיקה", ["en", "he"], [[20, 30], [10, 15]]],
  ["generic-mixed-practice", "Generic Mixed Practice", "תרגול משולב כללי", ["en", "he"], [[10, 20], [5, 10]]],
  ["generic-multi-section-exam", "Generic Multi-Section Exam", "מבחן כללי רב־פרקי", ["en", "he"], [[20, 45], [11, 25]]],
  ["generic-reading-comprehension", "Generic Reading Comprehension Exam", "מבחן הבנת הנקרא כללי", ["en", "he"], [[13, 35], [8, 20]]],
];

describe.each(TEMPLATES)("%s", (id, english, hebrew, languages, lengths) => {
  const en = found(id);
  const he = found(id, "he");

  it("has its name, language and mixed difficulty in each list", () => {
    expect([en.name, he.name]).toEqual([english, hebrew]);
    expect([en.contentLanguage, he.contentLanguage]).toEqual(languages);
    expect([en.difficulty, he.difficulty]).toEqual(["mixed", "mixed"]);
    expect(en.gradeScale ?? he.gradeScale).toBeUndefined();
  });

  it("has the same numbers in both lists, its questions adding up per length", () => {
    const [standard, shortened, extended] = lengths;
    for (const [template, minutesWord] of [
      [en, "minutes"],
      [he, "דקות"],
    ] as const) {
      const sized = (mode: string) => applyLengthMode(template, mode);
      const got = [sized("standard"), sized("shortened"), ...(template.extended ? [sized("extended")] : [])];
      expect(got.map((t) => [t.questionCount, t.durationMinutes])).toEqual(lengths);
      for (const t of got) {
        expect(t.timing).toBe(`${t.durationMinutes} ${minutesWord}`);
        expect(sectionItemCountsOf(t).reduce((a, b) => a + b, 0)).toBe(t.questionCount);
      }
      expect(template.questionCount).toBe(standard[0]);
      expect(template.shortened.questionCount).toBe(shortened[0]);
      expect(template.extended?.questionCount).toBe(extended?.[0]);
    }
    const numbers = (t: ExamTemplate) => [t.sectionTypes, t.sectionItemCounts, t.sectionPointsPerQuestion, t.sectionContentLanguages, t.shortened.sectionItemCounts];
    expect(numbers(he)).toEqual(numbers(en));
    expect([he.requiresMaterial, he.scoreScalePreset]).toEqual([en.requiresMaterial, en.scoreScalePreset]);
  });

  it("gives every section a title, a kind, points and a writing instruction in both languages", () => {
    for (const t of [en, he]) {
      const n = t.sections.length;
      for (const list of [t.sectionTypes, t.sectionItemCounts, t.sectionPointsPerQuestion, t.sectionStyleHints, t.shortened.sectionItemCounts])
        expect(list).toHaveLength(n);
      expect(t.defaultFocusInstructions?.trim()).toBeTruthy();
    }
    expect(he.sectionStyleHints!.every((hint) => /[\u05d0-\u05ea]/.test(hint))).toBe(true);
    expect(he.defaultFocusInstructions).toMatch(/[\u05d0-\u05ea]/);
  });
});

// Section by section: English and Hebrew titles, kind, counts (standard, shortened, extended), points, hint.
type Row = [string, string, string, number[], number, string];
const SECTIONS: Record<string, Row[]> = {
  "amirnet-english-practice": [
    ["Sentence completion", "השלמת משפטים", "sentence_completion", [4, 2, 8], 1, "A"],
    ["Sentence completion", "השלמת משפטים", "sentence_completion", [4, 2, 8], 1, "A"],
    ["Reading comprehension", "הבנת הנקרא", "reading_comprehension", [5, 3, 10], 1, "C"],
    ["Restatement", "ניסוח מחדש", "restatement", [3, 2, 6], 1, "B"],
    ["Restatement", "ניסוח מחדש", "restatement", [3, 2, 6], 1, "B"],
    ["Sentence completion", "השלמת משפטים", "sentence_completion", [4, 2, 8], 1, "A"],
  ],
  "psychometric-style-practice": [
    ["Writing task (Hebrew)", "מטלת כתיבה", "open_response", [1, 1], 6, "D"],
    ["Verbal analogies", "אנלוגיות מילוליות", "multiple_choice", [6, 3], 1, "E"],
    ["Verbal comprehension and inference", "הבנה והסקה מילולית", "multiple_choice", [11, 6], 1, "F"],
    ["Verbal reading comprehension", "הבנת הנקרא מילולית", "reading_comprehension", [6, 3], 1, "G"],
    ["Quantitative questions and problems", "שאלות ובעיות כמותיות", "multiple_choice", [16, 8], 1, "H"],
    ["Quantitative data interpretation", "הסקה מנתונים", "multiple_choice", [4, 2], 1, "I"],
    ["English sentence completion", "השלמת משפטים באנגלית", "sentence_completion", [8, 4], 1, "A"],
    ["English restatement", "ניסוח מחדש באנגלית", "restatement", [4, 2], 1, "B"],
    ["English reading comprehension", "הבנת הנקרא באנגלית", "reading_comprehension", [10, 5], 1, "C"],
  ],
  "hebrew-practice": [
    ["Verbal analogies", "אנלוגיות מילוליות", "multiple_choice", [6, 3], 1, "E"],
    ["Verbal comprehension and inference", "הבנה והסקה מילולית", "multiple_choice", [11, 6], 1, "F"],
    ["Reading comprehension", "הבנת הנקרא", "reading_comprehension", [6, 3], 1, "G"],
  ],
  "math-practice": [
    ["Math questions and problems", "שאלות ובעיות במתמטיקה", "multiple_choice", [16, 8], 1, "H"],
    ["Data interpretation", "הסקה מנתונים", "multiple_choice", [4, 2], 1, "I"],
  ],
  "generic-mixed-practice": [
    ["Multiple choice", "בחירה מרובה", "multiple_choice", [8, 4], 2, "J"],
    ["Open response", "תשובה פתוחה", "open_response", [2, 1], 4, "K"],
  ],
  "generic-multi-section-exam": [
    ["Core knowledge", "ידע בסיסי", "multiple_choice", [10, 6], 2, "L"],
    ["Applied understanding", "הבנה יישומית", "multiple_choice", [8, 4], 3, "M"],
    ["Written response", "מטלת כתיבה", "open_response", [2, 1], 6, "N"],
  ],
  "generic-reading-comprehension": [
    ["Reading passage I", "קטע קריאה ראשון", "reading_comprehension", [6, 4], 2, "O"],
    ["Reading passage II", "קטע קריאה שני", "reading_comprehension", [6, 3], 2, "P"],
    ["Written analysis", "ניתוח בכתב", "open_response", [1, 1], 6, "Q"],
  ],
};

const HINTS: Record<string, string> = {
  A: "Use one blank in a natural academic sentence; test vocabulary, connectors, or grammar through context. Arrange items from easier to harder.",
  B: "Preserve the original meaning exactly while changing syntax or wording; make distractors differ by one meaningful nuance. Arrange items from easier to harder.",
  C: "Use a varied academic-style passage. Mix main idea, detail, inference, reference, and vocabulary-in-context questions in passage order.",
  D: "Present a debatable public or academic issue and ask for a reasoned Hebrew essay. Reward a clear position, developed reasoning, coherence, and language.",
  E: "Write Hebrew word-pair analogies that test the precise relationship between meanings. Arrange items from easier to harder.",
  F: "Mix Hebrew sentence completion, logic, argument evaluation, and inference questions. Arrange each skill group from easier to harder.",
  G: "Use an academic-style Hebrew passage. Mix main idea, detail, inference, reference, and vocabulary-in-context questions in passage order.",
  H: "Mix algebra, percentages, ratios, geometry, and word problems that reward quantitative reasoning over lengthy calculation. Arrange items from easier to harder.",
  I: "Use a compact self-contained table, data set, or described chart in each prompt and test interpretation rather than arithmetic alone.",
  J: "Cover the requested focus broadly. Use plausible distractors, one defensible answer, and progress from recall to application.",
  K: "Ask for a concise applied explanation that requires reasoning; assess accuracy, reasoning, and clarity in the rubric.",
  L: "Sample foundational concepts across the requested focus without trivia. Progress from easier recall to harder connections.",
  M: "Use new scenarios or data and require transfer, comparison, or inference rather than repeating definitions.",
  N: "Ask for a synthesis or argument and assess content, evidence, reasoning, and clarity in the rubric.",
  O: "Use a fresh academic-style passage. Mix main idea, detail, vocabulary-in-context, and inference questions in passage order.",
  P: "Use a contrasting subject, genre, or viewpoint from the first passage, with evidence-based questions in passage order.",
  Q: "Require an evidence-based interpretation of the passage or comparison of both passages; assess reasoning and textual support.",
};

const FOCUS: Record<string, string> = {
  "amirnet-english-practice":
    "Create a balanced Amirnet-style English practice exam using the template’s standard sections and question types. Test general English proficiency unless I add a more specific focus.",
  "psychometric-style-practice":
    "Create balanced Psychometric-style full-domain practice across Hebrew verbal reasoning, quantitative reasoning, and English proficiency. Keep each section faithful to its named skill unless I add a more specific focus.",
  "hebrew-practice":
    "Create balanced Hebrew practice across verbal analogies, comprehension and inference, and reading comprehension. Keep every question in natural Hebrew.",
  "math-practice":
    "Create balanced math practice across algebra, percentages, ratios, geometry, word problems, and data interpretation. Emphasize reasoning over lengthy calculation.",
  "generic-mixed-practice":
    "Create balanced practice on the requested focus, progressing from core recall to applied reasoning with concise, gradeable responses.",
  "generic-multi-section-exam":
    "Using the attached material, create a balanced exam that moves from core knowledge through applied understanding to one evidence-based written synthesis.",
  "generic-reading-comprehension":
    "Create fresh academic-style reading practice with varied passages, questions tied to textual evidence, and one concise written analysis.",
};

describe.each(Object.entries(SECTIONS))("sections of %s", (id, rows) => {
  it("are as listed, in both languages", () => {
    const en = found(id);
    const he = found(id, "he");
    const lengths = [en, en.shortened, ...(en.extended ? [en.extended] : [])];
    expect(en.sections).toEqual(rows.map((r) => r[0]));
    expect(he.sections).toEqual(rows.map((r) => r[1]));
    expect(en.sectionTypes).toEqual(rows.map((r) => r[2]));
    rows.forEach((row, i) => expect(lengths.map((l) => l.sectionItemCounts![i])).toEqual(row[3]));
    expect(en.sectionPointsPerQuestion).toEqual(rows.map((r) => r[4]));
    expect(en.sectionStyleHints).toEqual(rows.map((r) => HINTS[r[5]]));
    expect(en.defaultFocusInstructions).toBe(FOCUS[id]);
    // One instruction, one text: sections sharing a hint share its Hebrew version.
    rows.forEach((row, i) => {
      const j = rows.findIndex((other) => other[5] === row[5]);
      expect(he.sectionStyleHints![i]).toBe(he.sectionStyleHints![j]);
    });
  });
});

describe("what sets some templates apart", () => {
  it("sets section languages on the psychometric-style template only: Hebrew, then English from section 7", () => {
    const languages = [..."hhhhhheee"].map((c) => (c === "h" ? "he" : "en"));
    expect(found("psychometric-style-practice").sectionContentLanguages).toEqual(languages);
    expect(found("psychometric-style-practice", "he").sectionContentLanguages).toEqual(languages);
    for (const id of ALL.filter((other) => other !== "psychometric-style-practice"))
      expect(found(id).sectionContentLanguages).toBeUndefined();
  });

  it("asks for material on the multi-section exam and scores the English practice on its scale", () => {
    for (const id of ALL) {
      expect(found(id).requiresMaterial).toBe(id === "generic-multi-section-exam" ? true : undefined);
      expect(found(id).scoreScalePreset).toBe(id === "amirnet-english-practice" ? "amirnet" : undefined);
    }
  });

  it("gives an extended length to the English practice only", () => {
    expect(ALL.filter((id) => found(id).extended)).toEqual(["amirnet-english-practice"]);
  });
});

describe("applyLengthMode", () => {
  it("returns the template itself for the standard length and for a missing extended one", () => {
    const math = found("math-practice");
    expect(applyLengthMode(math, "standard")).toBe(math);
    expect(applyLengthMode(math, "extended")).toBe(math);
  });

  it("copies the extended numbers and keeps every other field", () => {
    const amirnet = found("amirnet-english-practice");
    const extended = applyLengthMode(amirnet, "extended");
    expect(extended).toMatchObject({ questionCount: 46, timing: "78 minutes", durationMinutes: 78 });
    expect(extended.sectionItemCounts).toEqual([8, 8, 10, 6, 6, 8]);
    expect({ ...extended, timing: 0, durationMinutes: 0, questionCount: 0, sectionItemCounts: 0 }).toEqual({
      ...amirnet,
      timing: 0,
      durationMinutes: 0,
      questionCount: 0,
      sectionItemCounts: 0,
    });
  });

  it("keeps the writing task in the shortened psychometric-style exam", () => {
    const short = applyLengthMode(found("psychometric-style-practice", "he"), "shortened");
    expect(short.sectionTypes[0]).toBe("open_response");
    expect(short.sectionItemCounts![0]).toBe(1);
    expect(short.timing).toBe("55 דקות");
  });

  it("reads any other mode as shortened, and keeps standard counts a shortened length does not give", () => {
    const template: ExamTemplate = {
      ...found("math-practice"),
      shortened: { timing: "—", durationMinutes: 1, questionCount: 20 },
    };
    const short = applyLengthMode(template, "brief");
    expect(short).toMatchObject({ timing: "—", durationMinutes: 1, questionCount: 20 });
    expect(short.sectionItemCounts).toEqual([16, 4]);
  });
});

describe("sectionItemCountsOf", () => {
  it("splits the question count evenly when a template gives no counts", () => {
    const template = { ...found("generic-reading-comprehension"), questionCount: 14 };
    delete template.sectionItemCounts;
    expect(sectionItemCountsOf(template)).toEqual([5, 5, 4]);
  });
});
