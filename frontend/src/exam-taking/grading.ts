// What the results screen computes with: the grading record, progress texts, the practice estimate and the
// retake copies. The grading itself is asked for through gradingRepository.ts.
import { gradeObjective, type ObjectiveGrading } from "../foundation/exam/answerChecking";
import type { AttemptAnswers, AttemptRecord } from "../foundation/exam/attemptRepository";
import type { AdaptivePlan, DraftQuestion, ExamDraft } from "../foundation/exam/examDocument";
import type { Dictionary } from "../foundation/dictionary";
import { isRecord } from "../foundation/records";

// ---- Records ----

export interface EvaluationCriterion {
  criterion: string;
  points: number;
  comment: string;
}

/** One evaluation of an open answer; an unanswered question's is only `score` 0 and `noAnswer`. */
export interface Evaluation {
  score: number;
  criteria?: EvaluationCriterion[];
  overallFeedback?: string;
  improvementAdvice?: string;
  confidence?: string;
  noAnswer?: boolean;
  [key: string]: unknown;
}

export interface OpenEndedEntry {
  questionId: string;
  original?: Evaluation;
  recheck?: Evaluation;
  [key: string]: unknown;
}

/** An attempt's `grading_json` as the results screen reads it: always with its objective grading. */
export interface GradingRecord {
  objective: ObjectiveGrading;
  openEnded?: OpenEndedEntry[];
  narrative?: unknown;
  [key: string]: unknown;
}

/**
 * The stored record as it stands when it has its `objective`; a record of the earlier form (the objective
 * grading alone) inside a new one; nothing stored: the objective grading of the answers.
 */
export function gradingRecordOf(stored: unknown, exam: Pick<ExamDraft, "questions" | "sections">, answers: Readonly<AttemptAnswers>): GradingRecord {
  if (isRecord(stored)) {
    if (Object.hasOwn(stored, "objective")) return stored as GradingRecord;
    return { objective: stored as unknown as ObjectiveGrading };
  }
  return { objective: gradeObjective(exam, answers) };
}

/** The evaluation that counts: the re-check when there is one. An entry may be its own no-answer stub. */
export function evaluationOf(entry: OpenEndedEntry | undefined): Evaluation | undefined {
  if (!entry) return undefined;
  const chosen = isRecord(entry.recheck) ? entry.recheck : isRecord(entry.original) ? entry.original : undefined;
  if (chosen) return chosen;
  return entry.noAnswer === true ? (entry as unknown as Evaluation) : undefined;
}

// ---- Texts and figures ----

const QUESTION_PROGRESS = /^grading_question_(\d+)_of_(\d+)$/;

export function gradingProgressText(progress: string, t: Pick<Dictionary, "gradingQuestionProgress" | "gradingInProgress">): string {
  const match = QUESTION_PROGRESS.exec(progress);
  return match ? t.gradingQuestionProgress(Number(match[1]), Number(match[2])) : t.gradingInProgress;
}

/** The practice estimate: 50 at 0 percent to 150 at 100, the percent clamped first, halves rounded up. */
export function amirnetEstimate(percent: number): number {
  const clamped = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  return Math.floor(50 + clamped + 0.5);
}

// ---- Retake copies ----

/** The plan cut to the blocks the questions fill, a last block shortened to the questions it holds. */
function planOfTakenQuestions(plan: AdaptivePlan, questionCount: number): AdaptivePlan {
  const blocks: AdaptivePlan["blocks"] = [];
  let left = questionCount;
  for (const block of plan.blocks) {
    if (left <= 0) break;
    const taken = Math.min(block.questionCount, left);
    blocks.push({ ...block, questionCount: taken });
    left -= taken;
  }
  return { ...plan, blocks };
}

const plannedQuestions = (plan: AdaptivePlan) => plan.blocks.reduce((total, block) => total + block.questionCount, 0);

/**
 * The exam to take again, under a new id, with the same questions in the same order. An adaptive exam
 * keeps its plan; one that was submitted before all its blocks were written keeps the plan of the blocks
 * that were, with counts and total of the questions it holds, so that the retake is scored over the
 * questions the learner actually took and not against the points of blocks that were never written.
 */
export function copyExamForRetake(exam: ExamDraft, id: string = crypto.randomUUID()): ExamDraft {
  const questions = [...exam.questions];
  const copy: ExamDraft = { ...exam, id, questions };
  const plan = exam.adaptivePlan;
  if (!plan || questions.length >= plannedQuestions(plan)) return copy;
  const taken = planOfTakenQuestions(plan, questions.length);
  const perSection = new Map<number, number>();
  for (const block of taken.blocks) perSection.set(block.sectionIndex, (perSection.get(block.sectionIndex) ?? 0) + block.questionCount);
  return {
    ...copy,
    adaptivePlan: taken,
    questionCount: questions.length,
    totalPoints: questions.reduce((total, question) => total + question.points, 0),
    sections: exam.sections.map((section, i) => ({ ...section, itemCount: perSection.get(i) ?? 0 })),
  };
}

/** Never for an adaptive exam; otherwise when some section holds two questions or more. */
export function canShuffleWithinSections(exam: Pick<ExamDraft, "adaptivePlan" | "questions">): boolean {
  if (exam.adaptivePlan) return false;
  const seen = new Set<number>();
  for (const question of exam.questions) {
    if (seen.has(question.sectionIndex)) return true;
    seen.add(question.sectionIndex);
  }
  return false;
}

/**
 * A copy under a new id whose questions keep their sections, the sections in ascending order, each section's
 * questions shuffled (Fisher-Yates, from the last position down).
 */
export function shuffleWithinSections(exam: ExamDraft, random: () => number = Math.random): ExamDraft {
  const groups = new Map<number, DraftQuestion[]>();
  for (const question of exam.questions) {
    const group = groups.get(question.sectionIndex);
    if (group) group.push(question);
    else groups.set(question.sectionIndex, [question]);
  }
  const questions = [...groups.keys()]
    .sort((a, b) => a - b)
    .flatMap((sectionIndex) => {
      const group = groups.get(sectionIndex)!;
      for (let i = group.length - 1; i >= 1; i--) {
        const j = Math.floor(random() * (i + 1));
        [group[i], group[j]] = [group[j], group[i]];
      }
      return group;
    });
  return { ...exam, id: crypto.randomUUID(), questions };
}

/**
 * The answer as the graded attempt, or the error `code` when it carries no exam: such an answer cannot
 * stand for the attempt on the screen.
 */
export function readGradedAttempt(answer: unknown, code: string): AttemptRecord {
  if (!isRecord(answer) || !isRecord(answer.exam)) throw new Error(code);
  return answer as AttemptRecord;
}
