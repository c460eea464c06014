// AI grading of a submitted attempt's open answers and the one re-check of an answer, in both modes: the
// account service's study routes and AI streams in hosted mode; in local mode the core's grading commands,
// with the worker behind them or, when the hosted provider is active, with the core preparing the input and
// storing what the account service answered. Beside them, the pure functions the results screen computes
// with: the grading record, progress texts, the practice estimate and the retake copies.
import { runHostedOrLocalJob, type ProgressCallback } from "../foundation/account-service/hostedAiClient";
import { gradeObjective, type ObjectiveGrading } from "../foundation/exam/answerChecking";
import {
  completeGradeRoute,
  completeRecheckRoute,
  gradeInputRoute,
  recheckInputRoute,
} from "../foundation/exam/examAttemptRoutes";
import { normalizeAttempt, type AttemptAnswers, type AttemptRecord } from "../foundation/exam/attemptRepository";
import type { AdaptivePlan, DraftQuestion, ExamDraft } from "../foundation/exam/examDocument";
import { isCloudMode } from "../foundation/mode";
import type { Dictionary } from "../foundation/dictionary";
import { invoke, listen, type GradeAttemptRequest, type Json, type RecheckAttemptRequest, type WorkerMessage } from "../platform";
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

// ---- Grading and re-check ----

export const GRADING_EVENT = "ai-grading-job";
export const DESKTOP_ONLY = "desktop_only";

/** An answer of the grading routes and commands, with its work read as every attempt read is. */
function gradedAttempt(answer: unknown): unknown {
  return isRecord(answer) ? normalizeAttempt(answer) : answer;
}

/**
 * The answer as the graded attempt, or the error `code` when it carries no exam: such an answer cannot
 * stand for the attempt on the screen.
 */
export function readGradedAttempt(answer: unknown, code: string): AttemptRecord {
  if (!isRecord(answer) || !isRecord(answer.exam)) throw new Error(code);
  return answer as AttemptRecord;
}

async function gradeHosted(attemptId: string, uiLanguage: string, onProgress: ProgressCallback): Promise<unknown> {
  const input = (await gradeInputRoute(attemptId, uiLanguage)) as Json;
  const outcome = await runHostedOrLocalJob("/v1/grade-attempt", { input }, onProgress);
  if (!outcome.hosted) throw new Error(DESKTOP_ONLY);
  return gradedAttempt(await completeGradeRoute(attemptId, outcome.payload));
}

async function gradeLocally(accountId: string, attemptId: string, uiLanguage: string, onProgress: ProgressCallback): Promise<unknown> {
  const request: GradeAttemptRequest = { jobId: `grade-${crypto.randomUUID()}`, attemptId, accountId, uiLanguage };
  // Subscribed before the job starts, so that none of its progress is missed.
  const unlisten = await listen<WorkerMessage>(GRADING_EVENT, ({ payload }) => {
    if (payload?.jobId === request.jobId && payload.type === "progress") onProgress(payload.message ?? "");
  });
  try {
    const outcome = await runHostedOrLocalJob(
      "/v1/grade-attempt",
      async () => ({ input: (await invoke("prepare_remote_grade_attempt", { request })) as unknown as Json }),
      onProgress,
    );
    if (outcome.hosted) {
      const result = (outcome.payload ?? null) as Json;
      return gradedAttempt(await invoke("complete_remote_grade_attempt", { request: { attemptId, accountId, result } }));
    }
    return gradedAttempt(await invoke("grade_attempt", { request }));
  } finally {
    await unlisten();
  }
}

// One grading per attempt for the life of the page: the screen's own start, a retry and a second screen of
// the same attempt share it and its outcome.
const runningGradings = new Map<string, Promise<unknown>>();

/**
 * Has the attempt's open answers graded and answers the graded attempt. While a grading of the attempt
 * runs, a second call gets the same promise (and its progress goes to the first caller only).
 */
export function requestAiGrading(accountId: string, attemptId: string, uiLanguage: string, onProgress: ProgressCallback): Promise<unknown> {
  const running = runningGradings.get(attemptId);
  if (running) return running;
  const grading = isCloudMode() ? gradeHosted(attemptId, uiLanguage, onProgress) : gradeLocally(accountId, attemptId, uiLanguage, onProgress);
  const settled = () => {
    if (runningGradings.get(attemptId) === grading) runningGradings.delete(attemptId);
  };
  runningGradings.set(attemptId, grading);
  grading.then(settled, settled);
  return grading;
}

/** Has one open answer graded again, with the learner's note; answers the attempt holding the re-check. */
export async function requestRecheck(
  accountId: string,
  attemptId: string,
  questionId: string,
  learnerNote: string,
  uiLanguage: string,
): Promise<unknown> {
  if (isCloudMode()) {
    const input = (await recheckInputRoute(attemptId, questionId, learnerNote, uiLanguage)) as Json;
    const outcome = await runHostedOrLocalJob("/v1/recheck-attempt", { input });
    if (!outcome.hosted) throw new Error(DESKTOP_ONLY);
    return gradedAttempt(await completeRecheckRoute(attemptId, questionId, outcome.payload));
  }
  const request: RecheckAttemptRequest = {
    jobId: `recheck-${crypto.randomUUID()}`,
    attemptId,
    accountId,
    questionId,
    learnerNote,
    uiLanguage,
  };
  const outcome = await runHostedOrLocalJob("/v1/recheck-attempt", async () => ({
    input: (await invoke("prepare_remote_recheck_attempt", { request })) as unknown as Json,
  }));
  if (outcome.hosted) {
    const result = (outcome.payload ?? null) as Json;
    return gradedAttempt(await invoke("complete_remote_recheck_attempt", { request: { attemptId, accountId, questionId, result } }));
  }
  return gradedAttempt(await invoke("recheck_attempt", { request }));
}
