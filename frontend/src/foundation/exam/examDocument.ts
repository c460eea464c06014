// The exam document: one JSON object from generation to the last result, and
// its request-side twin, the skeleton the builder sends to the generator.
// The core reads and writes the same keys (offline readiness, grading
// payloads, adaptive blocks), so every key here keeps its JSON name.
//
// Documents are copied, never edited: a change copies the document and
// replaces some keys, and keys this file does not know ride along unchanged.

import { isRecord } from "../records";

// ---- Values ----

export type Difficulty = "easy" | "medium" | "hard" | "mixed";
export type ContentLanguage = "en" | "he";
export type SectionKind =
  | "sentence_completion"
  | "restatement"
  | "reading_comprehension"
  | "multiple_choice"
  | "true_false"
  | "short_answer"
  | "open_response";
/** True/false, sentence completion, restatement and reading sections hold multiple-choice questions. */
export type QuestionType = "multiple_choice" | "short_answer" | "open_response";
export const QUESTION_TYPES: readonly QuestionType[] = ["multiple_choice", "short_answer", "open_response"];
export type MaterialSource = "Pasted material" | "Uploaded material";
export type GroundingMode = "material_only" | "material_plus_knowledge";
export type Navigation = "free" | "section_only" | "no_backtracking";
export const NAVIGATIONS: readonly Navigation[] = ["free", "section_only", "no_backtracking"];

export type DraftProblemCode =
  | "missing_topic"
  | "missing_template"
  | "empty_sections"
  | "invalid_points"
  | "invalid_question_count"
  | "invalid_question_shape";

export interface DraftProblem {
  code: DraftProblemCode;
}

// ---- Records ----

export interface DraftPassageLine {
  /** From 1, contiguous. */
  number: number;
  text: string;
  /** From 1. */
  paragraph: number;
}

export interface DraftPassage {
  /** Unique in the exam; a skeleton's placeholder is "<skeleton id>:passage:<section index>". */
  id: string;
  /** Paragraphs separated by blank lines. */
  text: string;
  /** Only sets how many line numbers a question may cite; the taking screen lays out its own lines. */
  lines?: DraftPassageLine[];
  /** "fixed" when the generator numbered the lines. */
  line_mode?: string;
}

export interface DraftSection {
  title: string;
  /** A `SectionKind`; read as any text, the empty text when missing. */
  type: string;
  /** Overrides the document's content language for this section. */
  contentLanguage?: string;
  itemCount: number;
  /** 0 when missing. */
  pointsPerQuestion: number;
  /** The focus text, " · " and the title. */
  focus: string;
  pointsLabel: string;
  styleHint?: string;
  /** Reading comprehension sections only. */
  passage?: DraftPassage;
}

/** Words of one paragraph, all counted from 1. */
export interface DraftPassageAnchor {
  paragraph: number;
  startWord: number;
  endWord: number;
}

export interface DraftRubricCriterion {
  criterion: string;
  points: number;
}

export interface DraftQuestion {
  /** Unique, non-empty: answers, flags and grading are keyed by it. */
  id: string;
  tag: string;
  /** multiple_choice when missing. */
  type: QuestionType;
  prompt: string;
  points: number;
  sectionIndex: number;
  /** multiple_choice: 4 choices, 2 in a true_false section. */
  choices?: string[];
  correctChoiceIndex?: number;
  passageId?: string;
  passageAnchor?: DraftPassageAnchor;
  passageLineNumbers?: number[];
  /** open_response: 2 to 4 criteria adding up to the question's points. */
  rubric?: DraftRubricCriterion[];
  modelAnswer?: string;
  /** short_answer. */
  acceptedAnswers?: string[];
}

export interface AdaptiveBlock {
  sectionIndex: number;
  questionCount: number;
}

/** Its presence makes an exam adaptive. */
export interface AdaptivePlan {
  /** "section" (one block per section) or "checkpoint". */
  mode: string;
  blocks: AdaptiveBlock[];
}

/**
 * How the exam is taken. Untimed: totalMinutes null. Per question:
 * perQuestionSeconds set. Per section: sectionTimerMinutes set. Otherwise
 * totalMinutes is the whole exam's limit.
 */
export interface TakeRules {
  /** Always "flexible". */
  mode: string;
  navigation: Navigation;
  totalMinutes?: number | null;
  sectionTimerMinutes?: number[];
  perQuestionSeconds?: number;
}

/** A problem as a generator reports it; its code may be one this page does not know. */
export interface ReportedProblem {
  code: string;
}

/** The keys shared by the skeleton and the document. */
export interface ExamDocumentHead {
  id: string;
  templateId: string;
  templateName: string;
  /** Shown to the generator only; "—" for saved templates. */
  timing: string;
  /** The attempt's time only when the document has no `rules`. */
  durationMinutes: number;
  questionCount: number;
  totalPoints: number;
  /** "Difficulty target <n>/100", English in every UI language. */
  difficultyLabel: string;
  topic: string;
  structureSource: string;
  contentSource: string;
  materialInstructions?: string;
  materialSource?: string;
  groundingMode?: string;
  /** "en" or "he". */
  contentLanguage: string;
  sections: DraftSection[];
  scoreScalePreset?: string;
  /** At most 40, in the learner's order. */
  vocabularyWords?: string[];
  /** Adaptive exams with words: one list per section. */
  vocabularyAssignment?: string[][];
  adaptivePlan?: AdaptivePlan;
}

/** What the builder sends to the generator. */
export interface ExamSkeleton extends ExamDocumentHead {
  /** 25, 50 or 75; a block skeleton holds the learner's hidden level. */
  difficultyTarget: number;
  difficulty: string;
  /** Five thresholds of the grade bands. */
  gradeScale: number[];
  /** Block skeletons only. */
  fixedDifficultyBatch?: boolean;
}

/**
 * The exam document. Keys a generated draft may leave out are optional
 * here, as the core reads them.
 */
export interface ExamDraft extends ExamDocumentHead {
  difficultyTarget?: number;
  difficulty?: string;
  gradeScale?: number[];
  /** Empty in an adaptive shell before its first block. */
  questions: DraftQuestion[];
  /** The generator's problems; empty when its checks passed. */
  validation?: ReportedProblem[];
  /** "ai" for a model's draft: switches on the checks for model output. */
  draftMode?: string;
  model?: string;
  rules?: TakeRules;
  fundedAiParentJobId?: string;
  fundedAiSettledBlockIndex?: number;
}

// ---- Reading ----

export type ReadResult<T> = { ok: true; value: T } | { ok: false; error: string };

type JsonObject = Record<string, unknown>;

class Unreadable extends Error {}

type Check = (value: unknown, path: string) => void;

function wrong(path: string, wanted: string): never {
  throw new Unreadable(`${path}: expected ${wanted}`);
}

const isText: Check = (v, path) => {
  if (typeof v !== "string") wrong(path, "a text");
};
const isNumber: Check = (v, path) => {
  if (typeof v !== "number" || !Number.isFinite(v)) wrong(path, "a number");
};
const isInteger: Check = (v, path) => {
  if (!Number.isInteger(v)) wrong(path, "an integer");
};
const isBoolean: Check = (v, path) => {
  if (typeof v !== "boolean") wrong(path, "true or false");
};
function listOf(item: Check): Check {
  return (v, path) => {
    if (!Array.isArray(v)) wrong(path, "a list");
    v.forEach((entry, i) => item(entry, `${path}[${i}]`));
  };
}
function oneOf(values: readonly string[]): Check {
  return (v, path) => {
    if (typeof v !== "string" || !values.includes(v)) wrong(path, `one of ${values.join(", ")}`);
  };
}

type Field = [key: string, check: Check, presence: "required" | "optional" | { default: unknown }];

// Required keys must hold a value (null is none); an optional null is dropped,
// so a reader of the record sees the key as absent; a missing key with a
// default gets it. Other keys are left as they are.
function record(fields: Field[]): Check {
  return (v, path) => {
    if (!isRecord(v)) wrong(path, "an object");
    for (const [key, check, presence] of fields) {
      const at = path ? `${path}.${key}` : key;
      const value = v[key];
      if (value === undefined || value === null) {
        if (presence === "required") {
          if (value === null) wrong(at, "a value");
          throw new Unreadable(`${at}: missing`);
        }
        if (presence === "optional") {
          delete v[key];
          continue;
        }
        if (value === null) wrong(at, "a value");
        v[key] = structuredClone(presence.default);
        continue;
      }
      check(value, at);
    }
  };
}

const passageLine = record([
  ["number", isInteger, "required"],
  ["text", isText, "required"],
  ["paragraph", isInteger, "required"],
]);

const passage = record([
  ["id", isText, "required"],
  ["text", isText, "required"],
  ["line_mode", isText, "optional"],
  ["lines", listOf(passageLine), "optional"],
]);

const section = record([
  ["title", isText, "required"],
  ["type", isText, { default: "" }],
  ["contentLanguage", isText, "optional"],
  ["itemCount", isInteger, "required"],
  ["pointsPerQuestion", isNumber, { default: 0 }],
  ["focus", isText, "required"],
  ["pointsLabel", isText, "required"],
  ["styleHint", isText, "optional"],
  ["passage", passage, "optional"],
]);

const anchor = record([
  ["paragraph", isInteger, "required"],
  ["startWord", isInteger, "required"],
  ["endWord", isInteger, "required"],
]);

const criterion = record([
  ["criterion", isText, "required"],
  ["points", isNumber, "required"],
]);

const question = record([
  ["id", isText, "required"],
  ["tag", isText, "required"],
  ["type", oneOf(QUESTION_TYPES), { default: "multiple_choice" }],
  ["prompt", isText, "required"],
  ["points", isNumber, "required"],
  ["sectionIndex", isInteger, "required"],
  ["choices", listOf(isText), "optional"],
  ["correctChoiceIndex", isInteger, "optional"],
  ["passageId", isText, "optional"],
  ["passageAnchor", anchor, "optional"],
  ["passageLineNumbers", listOf(isInteger), "optional"],
  ["rubric", listOf(criterion), "optional"],
  ["modelAnswer", isText, "optional"],
  ["acceptedAnswers", listOf(isText), "optional"],
]);

const adaptivePlan = record([
  ["mode", isText, "required"],
  [
    "blocks",
    listOf(
      record([
        ["sectionIndex", isInteger, "required"],
        ["questionCount", isInteger, "required"],
      ]),
    ),
    "required",
  ],
]);

const takeRules: Check = (v, path) => {
  record([
    ["mode", isText, "required"],
    ["navigation", oneOf(NAVIGATIONS), "required"],
    ["sectionTimerMinutes", listOf(isInteger), "optional"],
    ["perQuestionSeconds", isInteger, "optional"],
  ])(v, path);
  // null is a value here: the untimed rules.
  const minutes = (v as JsonObject).totalMinutes;
  if (minutes !== undefined && minutes !== null) isNumber(minutes, `${path}.totalMinutes`);
};

const HEAD: Field[] = [
  ["id", isText, "required"],
  ["templateId", isText, "required"],
  ["templateName", isText, "required"],
  ["timing", isText, "required"],
  ["durationMinutes", isNumber, "required"],
  ["questionCount", isInteger, "required"],
  ["totalPoints", isNumber, "required"],
  ["difficultyLabel", isText, "required"],
  ["topic", isText, "required"],
  ["structureSource", isText, "required"],
  ["contentSource", isText, "required"],
  ["materialInstructions", isText, "optional"],
  ["materialSource", isText, "optional"],
  ["groundingMode", isText, "optional"],
  ["contentLanguage", isText, "required"],
  ["sections", listOf(section), "required"],
  ["scoreScalePreset", isText, "optional"],
  ["vocabularyWords", listOf(isText), "optional"],
  ["vocabularyAssignment", listOf(listOf(isText)), "optional"],
  ["adaptivePlan", adaptivePlan, "optional"],
];

const examDraft = record([
  ...HEAD,
  ["difficultyTarget", isInteger, "optional"],
  ["difficulty", isText, "optional"],
  ["gradeScale", listOf(isNumber), "optional"],
  ["questions", listOf(question), "required"],
  ["validation", listOf(record([["code", isText, "required"]])), "optional"],
  ["draftMode", isText, "optional"],
  ["model", isText, "optional"],
  ["rules", takeRules, "optional"],
  ["fundedAiParentJobId", isText, "optional"],
  ["fundedAiSettledBlockIndex", isInteger, "optional"],
]);

const examSkeleton = record([
  ...HEAD,
  ["difficultyTarget", isInteger, "required"],
  ["difficulty", isText, "required"],
  ["gradeScale", listOf(isNumber), "required"],
  ["fixedDifficultyBatch", isBoolean, "optional"],
]);

function read<T>(check: Check, value: unknown): ReadResult<T> {
  let copy: unknown;
  try {
    copy = structuredClone(value);
  } catch {
    return { ok: false, error: "not a JSON value" };
  }
  try {
    check(copy, "");
  } catch (error) {
    if (error instanceof Unreadable) return { ok: false, error: error.message.replace(/^: /, "") };
    throw error;
  }
  return { ok: true, value: copy as T };
}

/**
 * Reads an exam document from any JSON value (a command's answer, a stored
 * content, a route state). The result is a fresh copy: keys the reader
 * does not know are kept, an optional key holding null is left out, and a
 * missing section `type` or `pointsPerQuestion` and a missing question
 * `type` get the values the core reads for them ("", 0, multiple_choice).
 * Keys the core requires of a generated draft are required here too.
 */
export function readExamDraft(value: unknown): ReadResult<ExamDraft> {
  return read<ExamDraft>(examDraft, value);
}

export function readExamSkeleton(value: unknown): ReadResult<ExamSkeleton> {
  return read<ExamSkeleton>(examSkeleton, value);
}
