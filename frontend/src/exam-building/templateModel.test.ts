// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dictionary } from "../foundation/dictionary";
import { findBuiltInTemplate, listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import {
  appendTemplateSection,
  blankTemplateForm,
  capSampleText,
  definitionFromTemplateForm,
  ephemeralTemplateFromStructure,
  isTemplateDefinition,
  isTemplateForm,
  keysTheFormCannotKeep,
  moveTemplateSection,
  removeTemplateSection,
  templateDefinitionProblems,
  templateFormFromDefinition,
  templateFormFromInferredStructure,
  validateInferredStructure,
  validateTemplateForm,
  withContentLanguage,
  withSectionKind,
  withStandardCount,
  type TemplateForm,
  type TemplateFormCode,
  type TemplateFormSection,
} from "./templateModel";

const section = (change: Partial<TemplateFormSection> = {}): TemplateFormSection => ({
  title: "Multiple choice",
  type: "multiple_choice",
  standardCount: 4,
  shortenedCount: 2,
  pointsPerQuestion: 2,
  ...change,
});

const form = (change: Partial<TemplateForm> = {}, ...sections: TemplateFormSection[]): TemplateForm => ({
  name: "Mock A",
  difficulty: "mixed",
  requiresMaterial: false,
  contentLanguage: "en",
  sections: sections.length ? sections : [section()],
  ...change,
});

const builtIns = listBuiltInTemplates("en");
const saved = { id: "saved-1", name: "Mock B" };

describe("the form's checks", () => {
  it.each<[string, TemplateForm, TemplateFormCode[]]>([
    ["a complete form", form(), []],
    ["a name of white space only", form({ name: " \u00a0\u2003" }), ["empty_name"]],
    ["a built-in name in other letter case", form({ name: "  math practice " }), ["duplicate_name"]],
    ["a saved name in capitals", form({ name: "MOCK B" }), ["duplicate_name"]],
    ["a section without a kind", form({}, section({ type: "", title: "" })), ["unset_section_kind"]],
    ["a section with a kind and a blank title", form({}, section({ title: "  " })), ["empty_section_title"]],
    ["a standard count of 31", form({}, section({ standardCount: 31 })), ["invalid_count"]],
    ["a shortened count of 0", form({}, section({ shortenedCount: 0 })), ["invalid_count"]],
    ["a count with a fraction", form({}, section({ standardCount: 2.5, shortenedCount: 2 })), ["invalid_count"]],
    ["a shortened count above the standard one", form({}, section({ standardCount: 3, shortenedCount: 4 })), ["shortened_exceeds_standard"]],
    ["points of 0", form({}, section({ pointsPerQuestion: 0 })), ["invalid_points"]],
    ["points of 7", form({}, section({ pointsPerQuestion: 7 })), ["invalid_points"]],
    ["points of 1.5", form({}, section({ pointsPerQuestion: 1.5 })), []],
    [
      "an open response worth 1 point",
      form({}, section({ type: "open_response", title: "Open response", pointsPerQuestion: 1 })),
      ["open_response_points"],
    ],
    ["an open response worth 2 points", form({}, section({ type: "open_response", title: "Open response", pointsPerQuestion: 2 })), []],
    ["a new section", form({}, section(), { title: "", type: "", standardCount: 0, shortenedCount: 0, pointsPerQuestion: 0 }), [
      "unset_section_kind",
      "invalid_count",
      "invalid_points",
    ]],
  ])("%s", (_name, checked, codes) => {
    expect(validateTemplateForm(checked, [...builtIns, saved], null)).toEqual(codes);
  });

  it("keeps the edited template's own name out of the duplicate test, but not a new one's", () => {
    const renamed = form({ name: "mock b" });
    expect(validateTemplateForm(renamed, [...builtIns, saved], "saved-1")).toEqual([]);
    expect(validateTemplateForm(renamed, [...builtIns, saved], null)).toEqual(["duplicate_name"]);
  });

  it("has a message for every code in both languages", () => {
    const english: Record<TemplateFormCode, string> = {
      empty_name: "Enter a template name.",
      duplicate_name: "Choose a unique template name.",
      unset_section_kind: "Choose a section kind.",
      empty_section_title: "Every section needs a title.",
      invalid_count: "Every standard and shortened count must be between 1 and 30.",
      shortened_exceeds_standard: "Shortened count cannot exceed standard count.",
      invalid_points: "Points per question must be between 1 and 6.",
      open_response_points: "Open responses need at least 2 points.",
    };
    for (const [code, text] of Object.entries(english)) {
      expect(dictionary.en.templateValidation[code as TemplateFormCode]).toBe(text);
      expect(dictionary.he.templateValidation[code as TemplateFormCode]).toMatch(/[\u0590-\u05ff]/);
    }
  });
});

describe("a form saved as a definition", () => {
  it("counts, labels and leaves out what the form does not set", () => {
    const one = form({}, section({ type: "open_response", title: "", standardCount: 1, shortenedCount: 1, pointsPerQuestion: 2 }));
    expect(definitionFromTemplateForm(one, "new")).toEqual({
      id: "new",
      name: "Mock A",
      timing: "\u2014",
      durationMinutes: 1,
      questionCount: 1,
      shortened: { timing: "\u2014", durationMinutes: 1, questionCount: 1, sectionItemCounts: [1] },
      difficulty: "mixed",
      sections: ["Open response"],
      sectionTypes: ["open_response"],
      sectionItemCounts: [1],
      sectionPointsPerQuestion: [2],
      contentLanguage: "en",
    });
  });

  it("trims the name, sums both lengths and writes section languages only when a section has its own", () => {
    const definition = definitionFromTemplateForm(
      form(
        { name: "  Mock A ", contentLanguage: "he", requiresMaterial: true },
        section({ title: "", standardCount: 5, shortenedCount: 3 }),
        section({ type: "reading_comprehension", title: "קטע א", contentLanguage: "en", standardCount: 8, shortenedCount: 4 }),
      ),
      "t-1",
    );
    expect(definition).toMatchObject({
      name: "Mock A",
      questionCount: 13,
      shortened: { questionCount: 7, sectionItemCounts: [3, 4] },
      sections: ["רב-ברירה", "הבנת הנקרא"],
      sectionContentLanguages: ["he", "en"],
      requiresMaterial: true,
    });
  });

  // Definitions as the store keeps them after an editor save: each comes back from the form unchanged.
  const editorMade: Array<[string, TemplateForm]> = [
    ["one section", form()],
    [
      "every optional field",
      form(
        { sectionStyleHints: ["Use a story.", ""], defaultFocusInstructions: "Cells", requiresMaterial: true, difficulty: "hard" },
        section(),
        section({ type: "short_answer", title: "Short answer", contentLanguage: "he", pointsPerQuestion: 1.5 }),
      ),
    ],
    ["a sample's own section titles", templateFormFromInferredStructure({ sections: [{ title: "Part A", type: "true_false", count: 7 }], detectedLanguage: "he", answerStyleNotes: "Short", truncated: false })],
  ];
  it("titles a template made from a sample by its section kinds, not by the sample's own titles", () => {
    const made = templateFormFromInferredStructure({
      sections: [{ title: "Part A: Listening", type: "true_false", count: 7 }, { title: "Essay", type: "open_response", count: 1 }],
      detectedLanguage: "en",
      truncated: false,
    });
    expect(definitionFromTemplateForm(made, "new").sections).toEqual(["True / false", "Open response"]);
  });

  it.each(editorMade)("round-trips through the form unchanged: %s", (_name, made) => {
    const stored = definitionFromTemplateForm(made, "3f1c6a52-2b7e-4d8e-9c41-7a0d5e6b1f20");
    expect(definitionFromTemplateForm(templateFormFromDefinition(stored), stored.id)).toEqual(stored);
    expect(keysTheFormCannotKeep(stored)).toEqual([]);
  });

  it.each<[string, (stored: ExamTemplate) => ExamTemplate, string[]]>([
    ["its own timing", (d) => ({ ...d, timing: "39 minutes", durationMinutes: 39 }), ["timing", "durationMinutes"]],
    ["its own shortened timing", (d) => ({ ...d, shortened: { ...d.shortened, durationMinutes: 20 } }), ["shortened"]],
    ["a grade scale", (d) => ({ ...d, gradeScale: [50, 60, 70, 80, 90] }), ["gradeScale"]],
    ["a key the form does not know", (d) => ({ ...d, colour: "green" }) as ExamTemplate, ["colour"]],
    ["an explicit false for material", (d) => ({ ...d, requiresMaterial: false }), []],
  ])("reports what it cannot keep: %s", (_name, change, keys) => {
    expect(keysTheFormCannotKeep(change(definitionFromTemplateForm(form(), "t-1")))).toEqual(keys);
  });

  it("reports a built-in template's timing, lengths and preset", () => {
    expect(keysTheFormCannotKeep(findBuiltInTemplate("amirnet-english-practice")!)).toEqual([
      "timing",
      "durationMinutes",
      "shortened",
      "scoreScalePreset",
      "extended",
    ]);
  });

  it("keeps a stored value it cannot offer instead of mending it, so that the checks report it", () => {
    const made = definitionFromTemplateForm(form(), "t-1");
    const stored = { ...made, sectionPointsPerQuestion: [0], sectionItemCounts: [0], shortened: { ...made.shortened, sectionItemCounts: [0] } };
    const opened = templateFormFromDefinition(stored);
    expect([opened.sections[0].pointsPerQuestion, opened.sections[0].standardCount]).toEqual([0, 0]);
    expect(templateDefinitionProblems(stored)).toEqual(["invalid_count", "invalid_points"]);
  });
});

describe("stored definitions", () => {
  const good = definitionFromTemplateForm(form(), "t-1");
  it.each<[string, unknown, boolean, TemplateFormCode[]]>([
    ["an editor's definition", good, true, []],
    ["counts that add up to 22 while the total says 23", { ...good, sectionItemCounts: [22], shortened: { ...good.shortened, sectionItemCounts: [2] }, questionCount: 23 }, true, ["invalid_count"]],
    ["a shortened total that does not add up", { ...good, shortened: { ...good.shortened, questionCount: 9 } }, true, ["invalid_count"]],
    ["no sections", { ...good, sections: [], sectionTypes: [], sectionItemCounts: [], sectionPointsPerQuestion: [], shortened: { ...good.shortened, sectionItemCounts: [] } }, false, []],
    ["lists of other lengths", { ...good, sectionTypes: ["multiple_choice", "true_false"] }, false, []],
    ["an unknown kind", { ...good, sectionTypes: ["essay"] }, false, []],
    ["a blank title", { ...good, sections: [" "] }, false, []],
    ["a blank timing", { ...good, timing: "" }, false, []],
    ["no shortened length", { ...good, shortened: undefined }, false, []],
    ["an unknown difficulty", { ...good, difficulty: "extreme" }, false, []],
    ["section languages of null", { ...good, sectionContentLanguages: null }, false, []],
    ["a text for a count", { ...good, sectionItemCounts: ["4"] }, false, []],
    ["material required as text", { ...good, requiresMaterial: "yes" }, false, []],
    ["a list", [good], false, []],
  ])("%s", (_name, value, shaped, problems) => {
    expect(isTemplateDefinition(value)).toBe(shaped);
    if (shaped) expect(templateDefinitionProblems(value as ExamTemplate)).toEqual(problems);
  });

  it("every built-in template has the shape and no problems", () => {
    for (const template of [...builtIns, ...listBuiltInTemplates("he")]) {
      expect(isTemplateDefinition(template)).toBe(true);
      expect(templateDefinitionProblems(template)).toEqual([]);
    }
  });
});

describe("editing sections", () => {
  const hinted = form({ sectionStyleHints: ["first", "second", "third"] }, section({ title: "A" }), section({ title: "B" }), section({ title: "C" }));
  const titles = (f: TemplateForm) => f.sections.map((s) => s.title);

  it.each<[string, TemplateForm, string[], string[] | undefined]>([
    ["moving the last up", moveTemplateSection(hinted, 2, 1), ["A", "C", "B"], ["first", "third", "second"]],
    ["moving the first down", moveTemplateSection(hinted, 0, 1), ["B", "A", "C"], ["second", "first", "third"]],
    ["moving the first above the top", moveTemplateSection(hinted, 0, -1), ["A", "B", "C"], ["first", "second", "third"]],
    ["removing the middle", removeTemplateSection(hinted, 1), ["A", "C"], ["first", "third"]],
    ["appending", appendTemplateSection(hinted), ["A", "B", "C", ""], ["first", "second", "third", ""]],
    ["removing the only section", removeTemplateSection(form(), 0), ["Multiple choice"], undefined],
  ])("%s keeps each hint with its section", (_name, edited, expectedTitles, hints) => {
    expect([titles(edited), edited.sectionStyleHints]).toEqual([expectedTitles, hints]);
  });

  it.each<[string, number, number]>([
    ["1 point rises to 2", 1, 2],
    ["3 points stay", 3, 3],
  ])("choosing an open response: %s", (_name, points, expected) => {
    const changed = withSectionKind(form({}, section({ pointsPerQuestion: points })), 0, "open_response");
    expect([changed.sections[0].title, changed.sections[0].pointsPerQuestion]).toEqual(["Open response", expected]);
  });

  it("clears the title with the kind, lowers a higher shortened count with the standard one", () => {
    expect(withSectionKind(form(), 0, "").sections[0]).toMatchObject({ type: "", title: "" });
    expect(withStandardCount(form({}, section({ standardCount: 6, shortenedCount: 5 })), 0, 3).sections[0]).toMatchObject({ standardCount: 3, shortenedCount: 3 });
    expect(withStandardCount(form({}, section({ standardCount: 6, shortenedCount: 2 })), 0, 3).sections[0]).toMatchObject({ standardCount: 3, shortenedCount: 2 });
  });

  it("relabels the kinds' own titles in a new content language and keeps the learner's", () => {
    const changed = withContentLanguage(form({}, section(), section({ title: "Part B" })), "he");
    expect([changed.contentLanguage, ...titles(changed)]).toEqual(["he", "רב-ברירה", "Part B"]);
  });

  it("a blank form has one empty section and passes the handover check", () => {
    expect(blankTemplateForm("he")).toEqual({
      name: "",
      difficulty: "mixed",
      requiresMaterial: false,
      contentLanguage: "he",
      sections: [{ title: "", type: "", standardCount: 0, shortenedCount: 0, pointsPerQuestion: 0 }],
    });
    expect([isTemplateForm(blankTemplateForm("en")), isTemplateForm({ ...form(), sections: [] }), isTemplateForm("form")]).toEqual([true, false, false]);
  });
});

describe("sample structures", () => {
  const structure = {
    sections: [
      { title: "  Reading  ", type: "reading_comprehension", count: 5 },
      { title: "Essay", type: "open_response", count: 1 },
    ],
    answerStyleNotes: " Answers in full sentences. ",
    detectedLanguage: "en",
    truncated: true,
  };

  it.each<[string, unknown]>([
    ["an extra key", { ...structure, source: "x" }],
    ["a section with an extra key", { ...structure, sections: [{ ...structure.sections[0], points: 2 }] }],
    ["a title of 121 units", { ...structure, sections: [{ ...structure.sections[0], title: "x".repeat(121) }] }],
    ["a blank title", { ...structure, sections: [{ ...structure.sections[0], title: " " }] }],
    ["a count of 0", { ...structure, sections: [{ ...structure.sections[0], count: 0 }] }],
    ["a count of 2.5", { ...structure, sections: [{ ...structure.sections[0], count: 2.5 }] }],
    ["a restatement section", { ...structure, sections: [{ ...structure.sections[0], type: "restatement" }] }],
    ["no sections", { ...structure, sections: [] }],
    ["blank style notes", { ...structure, answerStyleNotes: "  " }],
    ["another language", { ...structure, detectedLanguage: "fr" }],
    ["truncated as text", { ...structure, truncated: "no" }],
    ["null", null],
  ])("refuses %s", (_name, value) => {
    expect(() => validateInferredStructure(value)).toThrow("invalid inferred structure");
  });

  it("takes a title of 120 units and trims titles and notes", () => {
    const title = "x".repeat(120);
    expect(validateInferredStructure({ ...structure, sections: [...structure.sections, { title, type: "true_false", count: 30 }] })).toEqual({
      sections: [
        { title: "Reading", type: "reading_comprehension", count: 5 },
        { title: "Essay", type: "open_response", count: 1 },
        { title, type: "true_false", count: 30 },
      ],
      answerStyleNotes: "Answers in full sentences.",
      detectedLanguage: "en",
      truncated: true,
    });
  });

  it("reads notes written as null, as the core answers a sample without them, as none", () => {
    const { answerStyleNotes, ...without } = validateInferredStructure({ ...structure, answerStyleNotes: null });
    expect([answerStyleNotes, without.sections.length]).toEqual([undefined, 2]);
  });

  it("becomes a form and a one-use template", () => {
    const checked = validateInferredStructure(structure);
    const made = templateFormFromInferredStructure(checked);
    expect(made).toMatchObject({
      name: "Sample-based template",
      sectionStyleHints: ["Answers in full sentences.", "Answers in full sentences."],
      sections: [
        { title: "Reading", standardCount: 5, shortenedCount: 3, pointsPerQuestion: 2 },
        { title: "Essay", standardCount: 1, shortenedCount: 1, pointsPerQuestion: 4 },
      ],
    });
    expect(templateFormFromInferredStructure({ ...checked, detectedLanguage: "he" }).name).toBe("תבנית מבוססת דוגמה");
    const once = ephemeralTemplateFromStructure(checked, () => "u-1");
    expect([once.id, once.sections, once.questionCount]).toEqual(["sample-structure-ephemeral:u-1", ["Reading", "Essay"], 6]);
    expect(ephemeralTemplateFromStructure(checked).id).not.toBe(ephemeralTemplateFromStructure(checked).id);
  });

  it.each<[string, string, boolean, number]>([
    ["50,000 emoji", "😀".repeat(50_000), false, 100_000],
    ["50,001 emoji", "😀".repeat(50_001), true, 100_000],
    ["50,001 letters", "a".repeat(50_001), true, 50_000],
    ["an empty text", "", false, 0],
  ])("caps sample text in code points: %s", (_name, text, truncated, units) => {
    const capped = capSampleText(text);
    expect([capped.truncated, capped.text.length]).toEqual([truncated, units]);
  });
});
