// Adaptive exams: the plan that cuts an exam into blocks, which exams may be adaptive, where a block's
// questions lie, how a block is scored, how the hidden level moves, and how a written block joins the exam.
// The builder plans, the taking screen and the flashcards score, the generation store merges.

import type { AdaptivePlan, DraftQuestion, DraftSection, ExamDraft } from "./examDocument";

export const ADAPTIVE_MIN_ITEMS = 3;

/** Every kind but open responses, which need AI grading before the next block could be levelled. */
export const ADAPTIVE_SECTION_KINDS: readonly string[] = [
  "multiple_choice",
  "true_false",
  "short_answer",
  "reading_comprehension",
  "sentence_completion",
  "restatement",
];

/** The first row whose minimum the block score reaches gives the change of the hidden level. */
export const HIDDEN_LEVEL_STEPS: ReadonlyArray<{ minScore: number; change: number }> = [
  { minScore: 90, change: 10 },
  { minScore: 70, change: 5 },
  { minScore: 50, change: 0 },
  { minScore: 30, change: -5 },
  { minScore: 0, change: -10 },
];

const MIN_LEVEL = 1;
const MAX_LEVEL = 100;

export function isAdaptiveKind(kind: string): boolean {
  return ADAPTIVE_SECTION_KINDS.includes(kind);
}

export function isAdaptiveEligible(sections: ReadonlyArray<{ type: string; itemCount: number }>): boolean {
  return sections.length > 0 && sections.every((s) => isAdaptiveKind(s.type) && s.itemCount >= ADAPTIVE_MIN_ITEMS);
}

/** One block per section, in order. */
export function buildAdaptivePlan(sections: ReadonlyArray<{ itemCount: number }>): AdaptivePlan {
  return { mode: "section", blocks: sections.map((s, i) => ({ sectionIndex: i, questionCount: s.itemCount })) };
}

/** The number of AI calls the exam will take. */
export function adaptiveBlockCount(plan: AdaptivePlan): number {
  return plan.blocks.length;
}

export function isFirstBlockOfSection(plan: AdaptivePlan, index: number): boolean {
  const block = plan.blocks[index];
  return !plan.blocks.slice(0, Math.max(0, index)).some((earlier) => earlier.sectionIndex === block?.sectionIndex);
}

/** Questions of blocks 0..index together. */
export function questionsThroughBlock(plan: AdaptivePlan, index: number): number {
  return plan.blocks.slice(0, Math.max(0, index + 1)).reduce((total, block) => total + block.questionCount, 0);
}

export function isBlockGenerated(exam: Pick<ExamDraft, "questions">, plan: AdaptivePlan, index: number): boolean {
  return exam.questions.length >= questionsThroughBlock(plan, index);
}

/** [first, end) in the exam's question list. */
export function blockQuestionRange(plan: AdaptivePlan, index: number): [number, number] {
  const end = questionsThroughBlock(plan, index);
  return [end - (plan.blocks[index]?.questionCount ?? 0), end];
}

export function nextHiddenLevel(level: number, blockScore: number): number {
  // A score that reaches no row (negative, or not a number) counts as the lowest.
  const change = HIDDEN_LEVEL_STEPS.find((step) => blockScore >= step.minScore)?.change ?? -10;
  return Math.min(MAX_LEVEL, Math.max(MIN_LEVEL, level + change));
}

/** What the block score reads of an objective grading: its question results in the exam's order. */
export interface GradedQuestions {
  questions: ReadonlyArray<{ question: { points: number }; correct: boolean }>;
}

/** Percent of the block's points answered correctly, unrounded; a block worth nothing counts as full marks. */
export function blockScorePercent(grading: GradedQuestions, plan: AdaptivePlan, index: number): number {
  const [first, end] = blockQuestionRange(plan, index);
  const results = grading.questions.slice(first, end);
  const possible = results.reduce((total, r) => total + r.question.points, 0);
  if (possible === 0) return 100;
  const earned = results.reduce((total, r) => total + (r.correct ? r.question.points : 0), 0);
  return (100 * earned) / possible;
}

/**
 * The words of one block: a reading block takes its section's whole list on the section's first block (the
 * passage is written then) and none later; any other block takes the next words after those of the
 * section's earlier blocks.
 */
export function blockVocabulary(
  lists: ReadonlyArray<readonly string[]>,
  plan: AdaptivePlan,
  index: number,
  kind: string,
): string[] {
  const block = plan.blocks[index];
  const list = block ? (lists[block.sectionIndex] ?? []) : [];
  if (!block || list.length === 0) return [];
  if (kind === "reading_comprehension") return isFirstBlockOfSection(plan, index) ? [...list] : [];
  const skip = plan.blocks
    .slice(0, index)
    .filter((earlier) => earlier.sectionIndex === block.sectionIndex)
    .reduce((total, earlier) => total + earlier.questionCount, 0);
  return list.slice(skip, skip + block.questionCount);
}

/**
 * The exam with a written block's questions appended under the exam's own ids, in the given section; a
 * passage the block wrote replaces the section's. Every earlier question and every other key stay as they
 * were.
 */
export function mergeBlockDraft(
  exam: ExamDraft,
  blockDraft: Pick<ExamDraft, "questions" | "sections">,
  sectionIndex: number,
): ExamDraft {
  const n = exam.questions.length;
  const added = blockDraft.questions.map(
    (question, i): DraftQuestion => ({ ...question, id: `${exam.id}:q${n + i}`, sectionIndex }),
  );
  const passage = blockDraft.sections[0]?.passage;
  const sections = exam.sections.map(
    (section, i): DraftSection => (passage && i === sectionIndex ? { ...section, passage } : section),
  );
  return { ...exam, sections, questions: [...exam.questions, ...added] };
}
