// The pure functions of the exam model, shared by every screen that builds,
// checks, takes or grades an exam. No I/O, no state; the same input always
// gives the same answer.

import type { GradeBand, Language } from "../text";
import type {
  AdaptivePlan,
  DraftPassage,
  DraftPassageAnchor,
  DraftProblem,
  DraftProblemCode,
  DraftQuestion,
  DraftSection,
  ExamDraft,
  TakeRules,
} from "./examDocument";
import { collapseWhiteSpace, isBlank, PARAGRAPH_BREAK, trimWhiteSpace, wordsOf } from "./whiteSpace";

// ---- Constants ----

export const DEFAULT_GRADE_SCALE: readonly number[] = Object.freeze([55, 70, 80, 90, 95]);
/** Lowest first; band i + 1 starts at threshold i. */
export const GRADE_BANDS: readonly GradeBand[] = ["fail", "pass", "good", "veryGood", "excellent", "perfect"];
/** Choices of a multiple-choice question outside a true_false section. */
export const MULTIPLE_CHOICE_CHOICES = 4;
export const TRUE_FALSE_CHOICES = 2;
export const DEFAULT_POINTS_PER_QUESTION = 2;
export const OPEN_RESPONSE_DEFAULT_POINTS = 4;
export const VOCABULARY_CAP = 40;
/** A reading section's vocabulary slots, whatever its item count. */
export const READING_VOCABULARY_SLOTS = 10;
/** The longest encoded topic an exam id holds unchanged. */
export const TOPIC_KEY_LIMIT = 160;
/** Points are sums of numbers a model wrote. */
export const POINTS_TOLERANCE = 1e-6;

// ---- Difficulty ----

const DIFFICULTIES = ["easy", "medium", "hard", "mixed"];

export function normalizeDifficulty(difficulty: string): string {
  return DIFFICULTIES.includes(difficulty) ? difficulty : "mixed";
}

/** easy 25, hard 75, anything else 50. */
export function difficultyTargetFor(difficulty: string): number {
  if (difficulty === "easy") return 25;
  if (difficulty === "hard") return 75;
  return 50;
}

/** English in every UI language: the generator reads it. */
export function difficultyLabel(target: number): string {
  // A target that is no number at all is the middle one, not "NaN/100".
  const rounded = Number.isNaN(target) ? 50 : Math.min(100, Math.max(1, Math.round(target)));
  return `Difficulty target ${rounded}/100`;
}

export function difficultyLabelFor(difficulty: string): string {
  return difficultyLabel(difficultyTargetFor(difficulty));
}

// ---- Grade bands ----

/**
 * The scale, or the default when there is none. A document's scale that is
 * not five numbers cannot place a score in a band, so it counts as none.
 */
export function gradeScaleOrDefault(scale?: readonly number[] | null): readonly number[] {
  if (!Array.isArray(scale) || scale.length !== 5 || !scale.every((n) => Number.isFinite(n))) return DEFAULT_GRADE_SCALE;
  return scale;
}

/** Percent rounded half up; 0 when there is nothing to score. */
export function percentScore(score: number, total: number): number {
  if (!total) return 0;
  // Multiplying first keeps halves exact: 29 of 200 is 14.5, not 14.499….
  const percent = Math.round((score * 100) / total);
  return Number.isFinite(percent) ? percent : 0;
}

export function gradeBandFor(
  score: number,
  total: number,
  scale?: readonly number[] | null,
): { percent: number; band: GradeBand } {
  const percent = percentScore(score, total);
  let band: GradeBand = "fail";
  gradeScaleOrDefault(scale).forEach((threshold, i) => {
    if (percent >= threshold) band = GRADE_BANDS[i + 1];
  });
  return { percent, band };
}

// ---- Take rules ----

export function defaultTakeRules(): TakeRules {
  return { mode: "flexible", navigation: "free", totalMinutes: null };
}

// ---- Texts and passages ----

/**
 * How two prompts or two choices are compared. Lower case by the root rules,
 * as the core does, so that both sides find the same duplicates.
 */
export function normalizeComparableText(text: string): string {
  return collapseWhiteSpace(trimWhiteSpace(text).toLowerCase()).replace(/[.!?]+$/, "");
}

/** Runs of three or more underscores; a longer run counts once. */
export function countBlanks(text: string): number {
  return text.match(/_{3,}/g)?.length ?? 0;
}

/** Paragraphs are separated by a line break, any white space and another line break. */
export function splitParagraphs(text: string): string[] {
  return text
    .split(PARAGRAPH_BREAK)
    .map(trimWhiteSpace)
    .filter((paragraph) => paragraph !== "");
}

export function isPassageAnchorValid(passage: Pick<DraftPassage, "text">, anchor: DraftPassageAnchor): boolean {
  const { paragraph, startWord, endWord } = anchor;
  if (![paragraph, startWord, endWord].every(Number.isInteger)) return false;
  if (paragraph <= 0 || startWord <= 0 || endWord < startWord) return false;
  const text = splitParagraphs(passage.text)[paragraph - 1];
  return endWord <= (text === undefined ? 0 : wordsOf(text).length);
}

/** The numbered lines, else the paragraphs: what a question may cite. */
export function passageLineCount(passage: DraftPassage): number {
  return passage.lines ? passage.lines.length : splitParagraphs(passage.text).length;
}

export function sectionInstructionsOrFallback(text: string | null | undefined, language: Language): string {
  if (text != null && !isBlank(text)) return trimWhiteSpace(text);
  return language === "he" ? "ההנחיות אינן זמינות" : "Instructions unavailable";
}

// ---- Ids ----

/** 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hexadecimal digits. */
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

// A lone surrogate has no UTF-8 form and would make the encoding throw.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The topic part of an exam id: the same for topics that differ only in case or surrounding space. */
export function topicKey(topic: string): string {
  const encoded = encodeURIComponent(trimWhiteSpace(topic).toLowerCase().replace(LONE_SURROGATE, "\uFFFD"));
  return encoded.length <= TOPIC_KEY_LIMIT ? encoded : fnv1aHex(encoded);
}

// ---- Counts ----

/** k counts adding up to n; the first n mod k get one more. */
export function splitCountEvenly(n: number, k: number): number[] {
  if (k <= 0) return [];
  const base = Math.floor(n / k);
  const extra = n - base * k;
  return Array.from({ length: k }, (_, i) => base + (i < extra ? 1 : 0));
}

/**
 * Planned questions per section for the first n questions of an adaptive
 * exam: whole blocks, so the counts match only on a block boundary.
 */
export function plannedSectionCounts(plan: AdaptivePlan, n: number): Map<number, number> {
  const counts = new Map<number, number>();
  let total = 0;
  for (const block of plan.blocks) {
    if (total >= n) break;
    counts.set(block.sectionIndex, (counts.get(block.sectionIndex) ?? 0) + block.questionCount);
    total += block.questionCount;
  }
  return counts;
}

// ---- The draft check ----

function pointsMatch(a: number, b: number): boolean {
  return Math.abs(a - b) <= POINTS_TOLERANCE; // NaN never matches
}

function sum(values: Iterable<number>): number {
  let total = 0;
  for (const value of values) total += value;
  return total;
}

function hasRepeat<T>(values: T[]): boolean {
  return new Set(values).size !== values.length;
}

function choicesExpected(section: DraftSection | undefined): number {
  return section?.type === "true_false" ? TRUE_FALSE_CHOICES : MULTIPLE_CHOICE_CHOICES;
}

function multipleChoiceShapeValid(question: DraftQuestion, section: DraftSection): boolean {
  const choices = question.choices ?? [];
  if (choices.length !== choicesExpected(section)) return false;
  // An empty choice is one the learner cannot tell apart or pick; the core refuses to keep it.
  if (choices.some((choice) => isBlank(choice))) return false;
  const index = question.correctChoiceIndex;
  if (!Number.isInteger(index) || index! < 0 || index! >= choices.length) return false;
  if (question.passageAnchor && (!section.passage || !isPassageAnchorValid(section.passage, question.passageAnchor)))
    return false;
  const lines = question.passageLineNumbers;
  if (lines) {
    if (!section.passage || lines.length === 0 || hasRepeat(lines)) return false;
    const count = passageLineCount(section.passage);
    if (!lines.every((n) => Number.isInteger(n) && n >= 1 && n <= count)) return false;
  }
  return true;
}

// Every open response must be gradable: a rubric and a model answer, whether
// or not the generator wrote either.
function openResponseShapeValid(question: DraftQuestion): boolean {
  if (question.modelAnswer == null || isBlank(question.modelAnswer)) return false;
  const rubric = question.rubric;
  if (!rubric || rubric.length < 2 || rubric.length > 4) return false;
  if (rubric.some((c) => isBlank(c.criterion) || !(c.points > 0))) return false;
  return pointsMatch(sum(rubric.map((c) => c.points)), question.points);
}

function shortAnswerShapeValid(question: DraftQuestion): boolean {
  const answers = question.acceptedAnswers ?? [];
  return answers.length > 0 && !answers.some((answer) => isBlank(answer));
}

function questionShapeValid(draft: ExamDraft, question: DraftQuestion, seenIds: Set<string>): boolean {
  // Answers, flags and grading are keyed by the id; a question counts only in a section that exists.
  if (question.id === "" || seenIds.has(question.id)) return false;
  seenIds.add(question.id);
  if (!(question.points > 0)) return false;
  const section = Number.isInteger(question.sectionIndex) ? draft.sections[question.sectionIndex] : undefined;
  if (!section) return false;
  switch (question.type) {
    case "multiple_choice":
      return multipleChoiceShapeValid(question, section);
    case "open_response":
      return openResponseShapeValid(question);
    case "short_answer":
      return shortAnswerShapeValid(question);
    default:
      return false;
  }
}

function sectionFormValid(draft: ExamDraft, section: DraftSection, questions: DraftQuestion[]): boolean {
  const shortAnswers = section.type === "short_answer";
  if (questions.some((q) => (q.type === "short_answer") !== shortAnswers)) return false;
  const ai = draft.draftMode === "ai";
  const prompts = new Set<string>();
  for (const question of questions) {
    const prompt = normalizeComparableText(question.prompt);
    if (prompts.has(prompt)) return false;
    prompts.add(prompt);
    if (question.type !== "multiple_choice") continue;
    const choices = (question.choices ?? []).map(normalizeComparableText);
    if (hasRepeat(choices) || (question.choices ?? []).some((choice) => countBlanks(choice) > 0)) return false;
    if (ai && section.type === "sentence_completion" && countBlanks(question.prompt) !== 1) return false;
    if (ai && section.type === "restatement" && (countBlanks(question.prompt) > 0 || choices.includes(prompt)))
      return false;
  }
  return true;
}

function readingSectionValid(draft: ExamDraft, section: DraftSection, questions: DraftQuestion[]): boolean {
  const ai = draft.draftMode === "ai";
  const passage = section.passage;
  if (!passage || isBlank(passage.text)) return false;
  if (ai && countBlanks(passage.text) > 0) return false;
  return questions.every(
    (q) => q.type === "multiple_choice" && q.passageId === passage.id && !(ai && countBlanks(q.prompt) > 0),
  );
}

/**
 * The problems of a document, in the order its stages find them; empty when
 * it is valid. Each stage adds at most one problem, so a code may appear
 * twice.
 */
export function validateExamDraft(draft: ExamDraft): DraftProblem[] {
  const problems: DraftProblem[] = [];
  const add = (code: DraftProblemCode) => problems.push({ code });
  const { sections, questions, adaptivePlan } = draft;

  if (isBlank(draft.topic) && isBlank(draft.materialInstructions)) add("missing_topic");
  if (isBlank(draft.templateId)) add("missing_template");
  if (sections.length === 0) add("empty_sections");

  // An adaptive exam's questions arrive block by block, so only a fixed
  // exam's questions must add up to its total.
  const pointsSum = sum(questions.map((q) => q.points));
  if (!(draft.totalPoints > 0) || (!adaptivePlan && !pointsMatch(pointsSum, draft.totalPoints))) add("invalid_points");

  const planned = adaptivePlan ? plannedSectionCounts(adaptivePlan, questions.length) : undefined;
  if (questions.length !== (planned ? sum(planned.values()) : draft.questionCount)) add("invalid_question_count");

  const members = sections.map((_, i) => questions.filter((q) => q.sectionIndex === i));
  const countsDiffer = sections.some(
    (section, i) => members[i].length !== (planned ? (planned.get(i) ?? 0) : section.itemCount),
  );
  if (countsDiffer) add("invalid_question_count");

  const seenIds = new Set<string>();
  if (!questions.every((q) => questionShapeValid(draft, q, seenIds))) add("invalid_question_shape");

  if (!sections.every((section, i) => sectionFormValid(draft, section, members[i]))) add("invalid_question_shape");

  const readingValid = sections.every(
    (section, i) =>
      section.type !== "reading_comprehension" ||
      members[i].length === 0 ||
      readingSectionValid(draft, section, members[i]),
  );
  if (!readingValid) add("invalid_question_shape");

  return problems;
}

export type OfflineReadiness = "adaptive" | "invalid" | "ai_grading";

/**
 * Why an exam cannot be kept on the device and graded there, or null when
 * it can. The core decides for stored exams with a stricter rule, and it
 * refuses a document without a `validation` list, so such a one is invalid
 * here too.
 */
export function offlineReadinessOf(draft: ExamDraft): OfflineReadiness | null {
  if (draft.adaptivePlan) return "adaptive";
  if (!Array.isArray(draft.validation)) return "invalid";
  const problems = draft.validation.length > 0 ? draft.validation : validateExamDraft(draft);
  if (problems.length > 0) return "invalid";
  if (draft.questions.some((q) => q.type === "open_response")) return "ai_grading";
  return null;
}
