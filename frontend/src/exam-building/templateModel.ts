// The editing model of a saved template: the form the editor changes, its checks, and the conversions
// between the form, stored definitions and the structure inferred from a sample exam.

import type { ContentLanguage, SectionKind } from "../foundation/exam/examDocument";
import { splitCountEvenly } from "../foundation/exam/examModel";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { isBlank, trimWhiteSpace } from "../foundation/exam/whiteSpace";
import type { Language } from "../foundation/text";
import { isRecord } from "../foundation/records";

export interface TemplateFormSection {
  title: string;
  /** The empty text while no kind is chosen. */
  type: SectionKind | "";
  /** Absent: the form's language. */
  contentLanguage?: ContentLanguage;
  /** 0 while unset. */
  standardCount: number;
  shortenedCount: number;
  pointsPerQuestion: number;
}

export interface TemplateForm {
  name: string;
  /** Carried from the definition; the editor does not change it. */
  difficulty: string;
  requiresMaterial: boolean;
  contentLanguage: ContentLanguage;
  sections: TemplateFormSection[];
  /** One per section when present; moves with its section. */
  sectionStyleHints?: string[];
  defaultFocusInstructions?: string;
}

export type TemplateFormCode =
  | "empty_name"
  | "duplicate_name"
  | "unset_section_kind"
  | "empty_section_title"
  | "invalid_count"
  | "shortened_exceeds_standard"
  | "invalid_points"
  | "open_response_points";

/** In the editor's order. */
export const SECTION_KINDS: readonly SectionKind[] = [
  "sentence_completion",
  "restatement",
  "reading_comprehension",
  "multiple_choice",
  "true_false",
  "short_answer",
  "open_response",
];

/** The section titles a saved definition gets for each kind. */
export const SECTION_KIND_LABELS: Readonly<Record<SectionKind, Readonly<Record<ContentLanguage, string>>>> = {
  sentence_completion: { en: "Sentence completion", he: "השלמת משפטים" },
  restatement: { en: "Restatement", he: "ניסוח מחדש" },
  reading_comprehension: { en: "Reading comprehension", he: "הבנת הנקרא" },
  multiple_choice: { en: "Multiple choice", he: "רב-ברירה" },
  true_false: { en: "True / false", he: "נכון / לא נכון" },
  short_answer: { en: "Short answer", he: "תשובה קצרה" },
  open_response: { en: "Open response", he: "תשובה פתוחה" },
};

export const MAX_SECTION_COUNT = 30;
export const MIN_POINTS = 1;
export const MAX_POINTS = 6;
export const MIN_OPEN_RESPONSE_POINTS = 2;
/** The timing text of a saved template: its time is always set when the exam is taken. */
export const NO_TIMING = "\u2014";
/** Code points of sample text sent for structure inference. */
export { SAMPLE_TEXT_LIMIT } from "../foundation/material/materialFiles";
export const EPHEMERAL_TEMPLATE_PREFIX = "sample-structure-ephemeral:";

const isSectionKind = (value: unknown): value is SectionKind => SECTION_KINDS.includes(value as SectionKind);
const isLanguage = (value: unknown): value is ContentLanguage => value === "en" || value === "he";

export function sectionKindLabel(kind: SectionKind | "", language: Language | ContentLanguage): string {
  return kind === "" ? "" : SECTION_KIND_LABELS[kind][language === "he" ? "he" : "en"];
}

/** The kind's label in either language: a title the editor wrote rather than the learner or a sample. */
export function isKindLabel(kind: SectionKind | "", title: string): boolean {
  return kind !== "" && (title === SECTION_KIND_LABELS[kind].en || title === SECTION_KIND_LABELS[kind].he);
}

export function emptyTemplateSection(): TemplateFormSection {
  return { title: "", type: "", standardCount: 0, shortenedCount: 0, pointsPerQuestion: 0 };
}

export function blankTemplateForm(contentLanguage: ContentLanguage): TemplateForm {
  return { name: "", difficulty: "mixed", requiresMaterial: false, contentLanguage, sections: [emptyTemplateSection()] };
}

// ---- Checks ----

const lowerCased = (name: string) => trimWhiteSpace(name).toLocaleLowerCase();

/**
 * The form's problems, in a fixed order, each code once. `others` are the templates its name must not
 * repeat; `currentId` is the edited template's own id (none while creating).
 */
export function validateTemplateForm(
  form: TemplateForm,
  others: ReadonlyArray<Pick<ExamTemplate, "id" | "name">>,
  currentId?: string | null,
): TemplateFormCode[] {
  const codes: TemplateFormCode[] = [];
  const name = lowerCased(form.name);
  if (name === "") codes.push("empty_name");
  else if (others.some((other) => other.id !== currentId && lowerCased(other.name) === name)) codes.push("duplicate_name");
  const sections = form.sections;
  if (sections.some((section) => section.type === "")) codes.push("unset_section_kind");
  if (sections.some((section) => section.type !== "" && isBlank(section.title))) codes.push("empty_section_title");
  const counts = sections.flatMap((section) => [section.standardCount, section.shortenedCount]);
  if (counts.some((count) => !Number.isInteger(count) || count < 1 || count > MAX_SECTION_COUNT)) codes.push("invalid_count");
  if (sections.some((section) => section.shortenedCount > section.standardCount)) codes.push("shortened_exceeds_standard");
  if (sections.some((section) => !(section.pointsPerQuestion >= MIN_POINTS && section.pointsPerQuestion <= MAX_POINTS)))
    codes.push("invalid_points");
  if (sections.some((section) => section.type === "open_response" && !(section.pointsPerQuestion >= MIN_OPEN_RESPONSE_POINTS)))
    codes.push("open_response_points");
  return codes;
}

const sum = (values: readonly number[]) => values.reduce((total, value) => total + value, 0);

/** Problems of a stored definition as the form sees them, plus counts that do not add up. */
export function templateDefinitionProblems(definition: ExamTemplate): TemplateFormCode[] {
  const codes = validateTemplateForm(templateFormFromDefinition(definition), [], definition.id);
  const standard = definition.sectionItemCounts;
  const shortened = definition.shortened?.sectionItemCounts;
  const mismatch =
    !Array.isArray(standard) ||
    sum(standard) !== definition.questionCount ||
    !Array.isArray(shortened) ||
    sum(shortened) !== definition.shortened.questionCount;
  if (mismatch && !codes.includes("invalid_count")) codes.push("invalid_count");
  return codes;
}

// ---- Conversions ----

/**
 * The form of a definition. A value the definition lacks gets the editor's default; a value it has is
 * kept as it is, even out of range, so that the checks report it instead of the form mending it.
 */
export function templateFormFromDefinition(definition: ExamTemplate): TemplateForm {
  const n = definition.sections.length;
  const counts = definition.sectionItemCounts ?? splitCountEvenly(definition.questionCount, n);
  const shortCounts = definition.shortened?.sectionItemCounts ?? splitCountEvenly(definition.shortened?.questionCount ?? 0, n);
  const form: TemplateForm = {
    name: definition.name,
    difficulty: definition.difficulty,
    requiresMaterial: definition.requiresMaterial ?? false,
    contentLanguage: definition.contentLanguage,
    sections: definition.sections.map((title, i) => {
      const section: TemplateFormSection = {
        title,
        type: (definition.sectionTypes[i] ?? "") as SectionKind | "",
        standardCount: counts[i] ?? 1,
        shortenedCount: shortCounts[i] ?? 1,
        pointsPerQuestion: definition.sectionPointsPerQuestion[i] ?? 2,
      };
      const language = definition.sectionContentLanguages?.[i];
      if (language !== undefined) section.contentLanguage = language;
      return section;
    }),
  };
  if (definition.defaultFocusInstructions !== undefined) form.defaultFocusInstructions = definition.defaultFocusInstructions;
  if (definition.sectionStyleHints) form.sectionStyleHints = [...definition.sectionStyleHints];
  return form;
}

/**
 * The definition a form saves as. `id` is the template's, or "new" while creating (the store assigns
 * the real one). Every section is titled by its kind's label, whatever title the form held.
 */
export function definitionFromTemplateForm(form: TemplateForm, id: string): ExamTemplate {
  const standardCounts = form.sections.map((section) => section.standardCount);
  const shortenedCounts = form.sections.map((section) => section.shortenedCount);
  const definition: ExamTemplate = {
    id,
    name: trimWhiteSpace(form.name),
    timing: NO_TIMING,
    durationMinutes: 1,
    questionCount: sum(standardCounts),
    shortened: { timing: NO_TIMING, durationMinutes: 1, questionCount: sum(shortenedCounts), sectionItemCounts: shortenedCounts },
    difficulty: form.difficulty,
    sections: form.sections.map((section) => sectionKindLabel(section.type, form.contentLanguage)),
    sectionTypes: form.sections.map((section) => section.type),
    sectionItemCounts: standardCounts,
    sectionPointsPerQuestion: form.sections.map((section) => section.pointsPerQuestion),
    contentLanguage: form.contentLanguage,
  };
  if (form.sections.some((section) => section.contentLanguage !== undefined))
    definition.sectionContentLanguages = form.sections.map((section) => section.contentLanguage ?? form.contentLanguage);
  if (form.sectionStyleHints) definition.sectionStyleHints = [...form.sectionStyleHints];
  if (form.defaultFocusInstructions !== undefined) definition.defaultFocusInstructions = form.defaultFocusInstructions;
  if (form.requiresMaterial) definition.requiresMaterial = true;
  return definition;
}

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((value, i) => sameJson(value, b[i]));
  }
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((key) => sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

/**
 * The keys of a stored definition that saving it through the form would change or drop (its own timing,
 * an extended length, a grade scale, keys the form does not know), in the definition's order; empty when
 * the form represents it whole.
 */
export function keysTheFormCannotKeep(definition: ExamTemplate): string[] {
  const saved = definitionFromTemplateForm(templateFormFromDefinition(definition), definition.id) as unknown as Record<string, unknown>;
  const stored = { ...definition } as unknown as Record<string, unknown>;
  // Not needing material is the same whether said or left out.
  if (stored.requiresMaterial === false) delete stored.requiresMaterial;
  const keys = [...new Set([...Object.keys(stored), ...Object.keys(saved)])];
  return keys.filter((key) => !sameJson(stored[key], saved[key]));
}

// ---- Editing a form's sections ----

/** The section at `from` moved to `to`, its style hint with it. Out-of-range moves change nothing. */
export function moveTemplateSection(form: TemplateForm, from: number, to: number): TemplateForm {
  const n = form.sections.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return form;
  function move<T>(list: readonly T[]): T[] {
    const copy = [...list];
    const [item] = copy.splice(from, 1);
    copy.splice(to, 0, item);
    return copy;
  }
  const next: TemplateForm = { ...form, sections: move(form.sections) };
  if (form.sectionStyleHints && form.sectionStyleHints.length === n) next.sectionStyleHints = move(form.sectionStyleHints);
  return next;
}

export function appendTemplateSection(form: TemplateForm): TemplateForm {
  const next: TemplateForm = { ...form, sections: [...form.sections, emptyTemplateSection()] };
  if (form.sectionStyleHints && form.sectionStyleHints.length === form.sections.length)
    next.sectionStyleHints = [...form.sectionStyleHints, ""];
  return next;
}

export function removeTemplateSection(form: TemplateForm, index: number): TemplateForm {
  if (form.sections.length <= 1 || index < 0 || index >= form.sections.length) return form;
  const next: TemplateForm = { ...form, sections: form.sections.filter((_, i) => i !== index) };
  if (form.sectionStyleHints && form.sectionStyleHints.length === form.sections.length)
    next.sectionStyleHints = form.sectionStyleHints.filter((_, i) => i !== index);
  return next;
}

/** A new kind gives the section its label as title; an open response needs 2 points at least. */
export function withSectionKind(form: TemplateForm, index: number, kind: SectionKind | ""): TemplateForm {
  return updateSection(form, index, (section) => ({
    ...section,
    type: kind,
    title: sectionKindLabel(kind, form.contentLanguage),
    pointsPerQuestion: kind === "open_response" && section.pointsPerQuestion === 1 ? 2 : section.pointsPerQuestion,
  }));
}

/** Lowering the standard count lowers a higher shortened count with it. */
export function withStandardCount(form: TemplateForm, index: number, count: number): TemplateForm {
  return updateSection(form, index, (section) => ({
    ...section,
    standardCount: count,
    shortenedCount: section.shortenedCount > count ? count : section.shortenedCount,
  }));
}

/** Titles that are the kind's label follow the new content language; the learner's own titles stay. */
export function withContentLanguage(form: TemplateForm, language: ContentLanguage): TemplateForm {
  return {
    ...form,
    contentLanguage: language,
    sections: form.sections.map((section) =>
      isKindLabel(section.type, section.title) ? { ...section, title: sectionKindLabel(section.type, language) } : section,
    ),
  };
}

export function updateSection(
  form: TemplateForm,
  index: number,
  change: (section: TemplateFormSection) => TemplateFormSection,
): TemplateForm {
  return { ...form, sections: form.sections.map((section, i) => (i === index ? change(section) : section)) };
}

// ---- Sample structures ----

export interface InferredSection {
  title: string;
  type: SectionKind;
  count: number;
}

export interface InferredStructureShape {
  sections: InferredSection[];
  answerStyleNotes?: string;
  detectedLanguage: ContentLanguage;
  /** The sample was cut to the limit. */
  truncated: boolean;
}

export function templateFormFromInferredStructure(structure: InferredStructureShape): TemplateForm {
  const form: TemplateForm = {
    name: structure.detectedLanguage === "he" ? "תבנית מבוססת דוגמה" : "Sample-based template",
    difficulty: "mixed",
    requiresMaterial: false,
    contentLanguage: structure.detectedLanguage,
    sections: structure.sections.map((section) => ({
      title: section.title,
      type: section.type,
      standardCount: section.count,
      shortenedCount: Math.ceil(section.count / 2),
      pointsPerQuestion: section.type === "open_response" ? 4 : 2,
    })),
  };
  const notes = trimWhiteSpace(structure.answerStyleNotes ?? "");
  if (notes !== "") form.sectionStyleHints = structure.sections.map(() => notes);
  return form;
}

/** A template for one use of a sample's structure; every call gets a new id. */
export function ephemeralTemplateFromStructure(
  structure: InferredStructureShape,
  randomUUID: () => string = () => crypto.randomUUID(),
): ExamTemplate {
  const template = definitionFromTemplateForm(templateFormFromInferredStructure(structure), EPHEMERAL_TEMPLATE_PREFIX + randomUUID());
  return { ...template, sections: structure.sections.map((section) => section.title) };
}

// One cap for every sample and material text, shared with the learning workspace.
export { capSampleText } from "../foundation/material/materialFiles";

const INFERRED_KINDS: readonly string[] = ["multiple_choice", "true_false", "short_answer", "open_response", "reading_comprehension"];
const STRUCTURE_KEYS = ["sections", "answerStyleNotes", "detectedLanguage", "truncated"];
const SECTION_KEYS = ["title", "type", "count"];
const MAX_INFERRED_TITLE = 120;

/** The structure a sample's inference answered, checked strictly; throws "invalid inferred structure". */
export function validateInferredStructure(value: unknown): InferredStructureShape {
  const refuse = () => new Error("invalid inferred structure");
  if (!isRecord(value) || Object.keys(value).some((key) => !STRUCTURE_KEYS.includes(key))) throw refuse();
  const { sections, answerStyleNotes, detectedLanguage, truncated } = value;
  if (!Array.isArray(sections) || sections.length === 0 || !isLanguage(detectedLanguage) || typeof truncated !== "boolean") throw refuse();
  // The core and the worker write notes they did not find as null: the same as none.
  if (answerStyleNotes != null && (typeof answerStyleNotes !== "string" || isBlank(answerStyleNotes))) throw refuse();
  const checked = sections.map((section): InferredSection => {
    if (!isRecord(section) || Object.keys(section).some((key) => !SECTION_KEYS.includes(key))) throw refuse();
    const { title, type, count } = section;
    if (typeof title !== "string" || isBlank(title) || title.length > MAX_INFERRED_TITLE) throw refuse();
    if (typeof type !== "string" || !INFERRED_KINDS.includes(type)) throw refuse();
    if (typeof count !== "number" || !Number.isInteger(count) || count < 1 || count > MAX_SECTION_COUNT) throw refuse();
    return { title: trimWhiteSpace(title), type: type as SectionKind, count };
  });
  const structure: InferredStructureShape = { sections: checked, detectedLanguage, truncated };
  if (typeof answerStyleNotes === "string") structure.answerStyleNotes = trimWhiteSpace(answerStyleNotes);
  return structure;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isFilledText = (value: unknown): value is string => typeof value === "string" && !isBlank(value);

/** True for a form handed over by another screen (through the navigation state, which outlives a restart). */
export function isTemplateForm(value: unknown): value is TemplateForm {
  if (!isRecord(value)) return false;
  const { name, difficulty, requiresMaterial, contentLanguage, sections, sectionStyleHints, defaultFocusInstructions } = value;
  if (typeof name !== "string" || typeof difficulty !== "string" || typeof requiresMaterial !== "boolean" || !isLanguage(contentLanguage))
    return false;
  if (!Array.isArray(sections) || sections.length === 0) return false;
  const sectionsFit = sections.every(
    (section) =>
      isRecord(section) &&
      typeof section.title === "string" &&
      (section.type === "" || isSectionKind(section.type)) &&
      (section.contentLanguage === undefined || isLanguage(section.contentLanguage)) &&
      [section.standardCount, section.shortenedCount, section.pointsPerQuestion].every((n) => typeof n === "number"),
  );
  return (
    sectionsFit &&
    (sectionStyleHints === undefined || (Array.isArray(sectionStyleHints) && sectionStyleHints.every((hint) => typeof hint === "string"))) &&
    (defaultFocusInstructions === undefined || typeof defaultFocusInstructions === "string")
  );
}

/** True when a stored value has the shape of a definition (its numbers are checked elsewhere). */
export function isTemplateDefinition(value: unknown): value is ExamTemplate {
  if (!isRecord(value)) return false;
  const { sections, sectionTypes, sectionPointsPerQuestion, sectionItemCounts, sectionContentLanguages, shortened } = value;
  if (!Array.isArray(sections) || sections.length === 0 || !isRecord(shortened)) return false;
  const n = sections.length;
  const aligned = (list: unknown): list is unknown[] => Array.isArray(list) && list.length === n;
  if (!aligned(sectionTypes) || !aligned(sectionPointsPerQuestion) || !aligned(sectionItemCounts) || !aligned(shortened.sectionItemCounts))
    return false;
  if (sectionContentLanguages !== undefined && !(aligned(sectionContentLanguages) && sectionContentLanguages.every(isLanguage))) return false;
  if (!sections.every(isFilledText) || !sectionTypes.every(isSectionKind)) return false;
  if (![...sectionPointsPerQuestion, ...sectionItemCounts, ...shortened.sectionItemCounts].every(isNumber)) return false;
  return (
    typeof value.id === "string" &&
    typeof value.name === "string" &&
    isFilledText(value.timing) &&
    isNumber(value.durationMinutes) &&
    isNumber(value.questionCount) &&
    ["easy", "medium", "hard", "mixed"].includes(value.difficulty as string) &&
    isLanguage(value.contentLanguage) &&
    (value.defaultFocusInstructions === undefined || typeof value.defaultFocusInstructions === "string") &&
    (value.requiresMaterial === undefined || typeof value.requiresMaterial === "boolean") &&
    isFilledText(shortened.timing) &&
    isNumber(shortened.durationMinutes) &&
    isNumber(shortened.questionCount)
  );
}
