// What one exam screen hands the next in the navigation state, where the two belong to different areas.
// Every state names its account; a screen that finds another account's state starts its flow over.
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

/** The taking screen's state: a new attempt from the review, or a resumed one from the exam home. */
export interface TakeRouteState {
  accountId: string;
  draft: ExamDraft;
  attemptId: string;
  startedAt: string;
  /** 0 is untimed. */
  durationSeconds: number;
  adaptiveState?: AttemptAdaptiveState;
  elapsedSeconds?: number;
  initialAnswers?: AttemptAnswers;
  initialQuestionFlags?: AttemptQuestionFlags;
  initialPassageMarks?: AttemptPassageMarks;
  timerState?: unknown;
}
