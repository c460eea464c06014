// What the results screen shows, computed from the exam, the learner's answers and the grading record: the
// score while open answers wait for AI and once they are graded, the band or the practice estimate, totals
// per section and a verdict per question. Pure: the same input always gives the same figures.
import { sectionStrengths, type QuestionResult, type SectionStrengths, type SectionTotal } from "../foundation/exam/answerChecking";
import type { AttemptAnswers } from "../foundation/exam/attemptRepository";
import type { DraftQuestion, ExamDraft } from "../foundation/exam/examDocument";
import { gradeBandFor, POINTS_TOLERANCE } from "../foundation/exam/examModel";
import { isBlank } from "../foundation/exam/whiteSpace";
import { formatClock } from "../foundation/formatting";
import type { GradeBand } from "../foundation/text";
import { amirnetEstimate, evaluationOf, type Evaluation, type GradingRecord, type OpenEndedEntry } from "./grading";
import { isRecord } from "../foundation/records";

// A stored record is read, not trusted: a figure that is not a number counts as none.
const points = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export const isOpenResponse = (question: Pick<DraftQuestion, "type">) => question.type === "open_response";

export function hasOpenResponse(exam: Pick<ExamDraft, "questions">): boolean {
  return exam.questions.some(isOpenResponse);
}

export interface ResultsFigures {
  /** Open answers still wait for their AI grade. */
  pending: boolean;
  graded: boolean;
  /** The score and total shown: the objective ones while pending. */
  shownScore: number;
  shownTotal: number;
  percent: number;
  band: GradeBand;
  /** The practice estimate of an amirnet-scale exam once graded; null otherwise. */
  estimate: number | null;
  /** Per section, open answers included (not yet graded ones at 0 of their points). */
  sectionTotals: SectionTotal[];
  strengths: SectionStrengths;
  /** The objective result of each graded question, by question id. */
  objectiveResults: Map<string, QuestionResult>;
  /** The counting evaluation of each evaluated open question, by question id. */
  evaluations: Map<string, Evaluation>;
  /** The open-ended entry of each open question, by question id. */
  entries: Map<string, OpenEndedEntry>;
}

export interface ResultsInput {
  exam: ExamDraft;
  record: GradingRecord;
  status: string;
  /** The stored attempt's figures, when an attempt has been read. */
  attemptScore?: number | null;
  attemptTotal?: number | null;
}

export function resultsFigures({ exam, record, status, attemptScore, attemptTotal }: ResultsInput): ResultsFigures {
  const objective = isRecord(record.objective) ? record.objective : ({} as Partial<GradingRecord["objective"]>);
  const objectiveResults = new Map<string, QuestionResult>();
  for (const result of listOf(objective.questions)) {
    if (isRecord(result) && isRecord(result.question) && typeof result.question.id === "string")
      objectiveResults.set(result.question.id, result as unknown as QuestionResult);
  }
  const entries = new Map<string, OpenEndedEntry>();
  const evaluations = new Map<string, Evaluation>();
  for (const entry of listOf(record.openEnded)) {
    if (!isRecord(entry) || typeof entry.questionId !== "string") continue;
    entries.set(entry.questionId, entry as OpenEndedEntry);
    const evaluation = evaluationOf(entry as OpenEndedEntry);
    if (evaluation) evaluations.set(entry.questionId, evaluation);
  }

  const openQuestions = exam.questions.filter(isOpenResponse);
  const objectiveEarned = points(objective.earnedPoints);
  const objectivePossible = points(objective.possiblePoints);
  const evaluatedScore = [...evaluations.values()].reduce((total, evaluation) => total + points(evaluation.score), 0);
  const score = typeof attemptScore === "number" ? attemptScore : objectiveEarned + evaluatedScore;
  const total =
    typeof attemptTotal === "number" ? attemptTotal : objectivePossible + openQuestions.reduce((sum, q) => sum + points(q.points), 0);

  const pending = status === "grading_pending";
  const shownScore = pending ? objectiveEarned : score;
  const shownTotal = pending ? objectivePossible : total;
  const { percent, band } = gradeBandFor(shownScore, shownTotal, exam.gradeScale);
  const estimate = !pending && exam.scoreScalePreset === "amirnet" ? amirnetEstimate(percent) : null;

  const objectiveSections = listOf(objective.sections).filter(isRecord);
  const sectionTotals: SectionTotal[] = [];
  exam.sections.forEach((section, sectionIndex) => {
    const own = objectiveSections.find((total) => total.sectionIndex === sectionIndex);
    const open = openQuestions.filter((question) => question.sectionIndex === sectionIndex);
    if (!own && open.length === 0) return;
    sectionTotals.push({
      sectionIndex,
      title: section.title,
      earnedPoints: points(own?.earnedPoints) + open.reduce((sum, q) => sum + points(evaluations.get(q.id)?.score), 0),
      possiblePoints: points(own?.possiblePoints) + open.reduce((sum, q) => sum + points(q.points), 0),
    });
  });

  return {
    pending,
    graded: status === "graded",
    shownScore,
    shownTotal,
    percent,
    band,
    estimate,
    sectionTotals,
    strengths: sectionStrengths(sectionTotals),
    objectiveResults,
    evaluations,
    entries,
  };
}

// ---- Verdicts ----

export type Verdict = "no-answer" | "awaiting-grade" | "correct" | "partial" | "incorrect";

export const VERDICT_SIGNS: Readonly<Record<Verdict, string>> = {
  "no-answer": "—",
  "awaiting-grade": "…",
  correct: "✓",
  partial: "◐",
  incorrect: "×",
};

export function verdictOf(
  question: DraftQuestion,
  answers: Readonly<AttemptAnswers>,
  figures: Pick<ResultsFigures, "objectiveResults" | "evaluations">,
): Verdict {
  const answer = Object.hasOwn(answers, question.id) ? answers[question.id] : undefined;
  if (isOpenResponse(question)) {
    const evaluation = figures.evaluations.get(question.id);
    if (evaluation?.noAnswer === true) return "no-answer";
    if (!evaluation) return "awaiting-grade";
    const score = points(evaluation.score);
    if (Math.abs(score - question.points) <= POINTS_TOLERANCE) return "correct";
    return score > 0 ? "partial" : "incorrect";
  }
  if (question.type === "short_answer") {
    if (typeof answer !== "string" || isBlank(answer)) return "no-answer";
  } else if (answer === undefined) {
    return "no-answer";
  }
  return figures.objectiveResults.get(question.id)?.correct === true ? "correct" : "incorrect";
}

// ---- Attempt facts ----

/** An adaptive exam submitted before its last block. */
export function isPartialAdaptive(exam: Pick<ExamDraft, "adaptivePlan">, adaptiveState: unknown): boolean {
  const plan = exam.adaptivePlan;
  if (!plan || !isRecord(adaptiveState)) return false;
  const blockIndex = adaptiveState.blockIndex;
  return typeof blockIndex === "number" && blockIndex < plan.blocks.length;
}

/** Elapsed time and, unless the exam was untimed (0), its limit; null while either is unknown. */
export function elapsedText(
  elapsedSeconds: number | undefined,
  durationSeconds: number | undefined,
  elapsedTimeValue: (elapsed: string, duration?: string) => string,
): string | null {
  if (typeof elapsedSeconds !== "number" || typeof durationSeconds !== "number") return null;
  return durationSeconds === 0
    ? elapsedTimeValue(formatClock(elapsedSeconds))
    : elapsedTimeValue(formatClock(elapsedSeconds), formatClock(durationSeconds));
}

// ---- Pages ----

export const questionsPerPage = (narrow: boolean) => (narrow ? 1 : 4);

export function pageCountOf(questionCount: number, perPage: number): number {
  return Math.max(1, Math.ceil(questionCount / perPage));
}

/** Longer prompts are clamped to three lines until the learner opens them. */
export const LONG_PROMPT = 140;
