// What one exam screen hands the next in the navigation state, where the two belong to different areas.
// Every state names its account; a screen that finds another account's state starts its flow over.
import type { ObjectiveGrading } from "./answerChecking";
import type { AttemptAdaptiveState, AttemptAnswers, AttemptPassageMarks, AttemptQuestionFlags } from "./attemptRepository";
import type { ExamDraft, TakeRules } from "./examDocument";
import type { ExamTemplate } from "./examTemplate";

/**
 * The review screen's state. From the builder: a claimed draft with its template and, after a metered
 * generation, the charge. From the exam home: a saved exam (`savedExamId`). From the results: a retake
 * copy with the rules it was taken under.
 */
export interface ReviewRouteState {
  accountId: string;
  draft: ExamDraft;
  lengthMode?: string;
  template?: ExamTemplate;
  actualChargeAgorot?: number;
  releasedAmountAgorot?: number;
  availableBalanceAgorot?: number;
  savedExamId?: string;
  retake?: boolean;
  takeRules?: TakeRules;
}

/**
 * The taking screen's state: a new attempt from the review, or a resumed one from the exam home. It names
 * the attempt, and the screen reads the attempt itself as stored whenever it opens (a reload of the page
 * included), so the rest serves only an exam taken without an attempt (`attemptId` ""), which brings its
 * draft and time here.
 */
export interface TakeRouteState {
  accountId: string;
  attemptId: string;
  draft?: ExamDraft;
  startedAt?: string;
  /** 0 is untimed. */
  durationSeconds?: number;
  adaptiveState?: AttemptAdaptiveState;
  elapsedSeconds?: number;
  initialAnswers?: AttemptAnswers;
  initialQuestionFlags?: AttemptQuestionFlags;
  initialPassageMarks?: AttemptPassageMarks;
  timerState?: unknown;
}

/**
 * The results screen's state. From the taking screen: the exam as taken with its answers and the grading
 * made at submission; from the exam home and previous tests: the attempt only. A state naming an attempt is
 * read for its names alone: the screen reads the attempt as stored whenever it opens (a reload of the page
 * keeps this state, which grading or a re-check may have overtaken); the rest serves an exam taken without one.
 */
export interface ResultsRouteState {
  accountId: string;
  /** Absent for an exam taken without a stored attempt. */
  attemptId?: string;
  status: string;
  draft?: ExamDraft;
  answers?: AttemptAnswers;
  questionFlags?: AttemptQuestionFlags;
  grading?: { objective: ObjectiveGrading };
  durationSeconds?: number;
  elapsedSeconds?: number;
  /** The state the submission used; absent for a fixed exam. */
  adaptiveState?: AttemptAdaptiveState;
}
