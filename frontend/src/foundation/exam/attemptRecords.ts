// The records of saved exams and attempts as every read hands them to the screens, and the learner's work
// inside them (answers, flags, passage marks).
import type { AttemptStatus, AttemptSummary, Json, PassageMark, StartedAttempt } from "../../platform";
import type { ExamDraft } from "./examDocument";

/** A choice's index, or a text as typed. */
export type AttemptAnswers = Record<string, number | string>;
export type AttemptQuestionFlag = { note: string };
export type AttemptQuestionFlags = Record<string, AttemptQuestionFlag>;
/** A passage mark as the screens hold it: the stored mark without members of its own. */
export type AttemptPassageMark = Pick<PassageMark, "id" | "passageId" | "kind" | "paragraph" | "startOffset" | "endOffset">;
export type AttemptPassageMarks = Record<string, AttemptPassageMark>;

/** The adaptive state a new adaptive attempt starts with, and the one a block submission writes. */
export type AttemptAdaptiveState = { hiddenLevel: number; blockIndex: number; pausedForGeneration: boolean };

/** The exam of an attempt: the saved exam's keys, its document in `content_json`. */
export interface AttemptExam {
  template_id: string;
  topic: string;
  language: string;
  content_json: ExamDraft;
  [key: string]: unknown;
}

/** One attempt as every read hands it to the screens (see `normalizeAttempt`). */
export interface AttemptRecord {
  id: string;
  exam_id: string;
  account_id: string;
  status: AttemptStatus;
  /** The change counter of the service, or of the core: every change of the work or the status raises it. */
  revision?: number;
  started_at: string | null;
  submitted_at: string | null;
  /** 0 is untimed. */
  duration_seconds: number;
  elapsed_seconds: number;
  answers_json: AttemptAnswers;
  question_flags_json: AttemptQuestionFlags;
  passage_marks_json: AttemptPassageMarks;
  timer_state_json: Json;
  adaptive_state_json: Json;
  grading_json: Json;
  score: number | null;
  total_points: number | null;
  exam: AttemptExam;
  [key: string]: unknown;
}

/** One entry of the attempt list; hosted entries carry their revision. */
export type AttemptListEntry = AttemptSummary & { revision?: number };

/** What a start answers: the core's record, or the service's with the new attempt's revision. */
export type StartAnswer = StartedAttempt & { revision?: number };

/** The objective grading as a submission sends it: the points it found, with the rest of its record. */
export interface SubmittedObjective {
  earnedPoints: number;
  possiblePoints: number;
  [key: string]: unknown;
}
