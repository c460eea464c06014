// The account service's routes for saved exams and attempts. Each function is one request; the choice
// between the service and the core, revisions and retries live in the attempt repository.
import { StudyApiError, studyRequest } from "../account-service/cloudStudyClient";
import type { ExamDraft } from "./examDocument";

const EXAMS = "/v1/study/exams";
const ATTEMPTS = "/v1/study/attempts";

const attemptPath = (attemptId: string, action?: string) =>
  `${ATTEMPTS}/${encodeURIComponent(attemptId)}${action ? `/${action}` : ""}`;

/** A new random id per call: the service uses it to recognise a start it has already carried out. */
export function newRequestId(): string {
  return crypto.randomUUID();
}

// JSON leaves out keys whose value is undefined, so optional parts travel only when given.
const post = (path: string, body: unknown) => studyRequest(path, { method: "POST", body });

export function createExamRoute(draft: ExamDraft): Promise<unknown> {
  return post(EXAMS, { draft });
}

export function fetchExamsRoute(): Promise<unknown> {
  return studyRequest(EXAMS);
}

export async function deleteExamRoute(examId: string): Promise<void> {
  await post(`${EXAMS}/${encodeURIComponent(examId)}/delete`, {});
}

export function createAttemptRoute(examId: string): Promise<unknown> {
  return post(ATTEMPTS, { examRef: { scope: "account", examId }, requestId: newRequestId() });
}

export function fetchAttemptsRoute(): Promise<unknown> {
  return studyRequest(ATTEMPTS);
}

export function fetchAttemptRoute(attemptId: string): Promise<unknown> {
  return studyRequest(attemptPath(attemptId));
}

/** The learner's work as the checkpoint, pause and submit routes take it. */
export interface AttemptActionBody {
  revision: number;
  answers?: unknown;
  questionFlags?: unknown;
  elapsedSeconds?: number;
  timerState?: unknown;
  passageMarks?: unknown;
}

export type AttemptAction = "checkpoint" | "pause" | "resume" | "submit";

export function postAttemptAction(attemptId: string, action: AttemptAction, body: AttemptActionBody): Promise<unknown> {
  return post(attemptPath(attemptId, action), body);
}

export const checkpointRoute = (attemptId: string, body: AttemptActionBody) => postAttemptAction(attemptId, "checkpoint", body);
export const pauseRoute = (attemptId: string, body: AttemptActionBody) => postAttemptAction(attemptId, "pause", body);
export const resumeRoute = (attemptId: string, revision: number) => postAttemptAction(attemptId, "resume", { revision });
export const submitRoute = (attemptId: string, body: AttemptActionBody) => postAttemptAction(attemptId, "submit", body);

export async function discardRoute(attemptId: string, revision: number): Promise<void> {
  await post(attemptPath(attemptId, "discard"), { revision });
}

export function gradeInputRoute(attemptId: string, uiLanguage: string): Promise<unknown> {
  return post(attemptPath(attemptId, "grade-input"), { uiLanguage });
}

export function completeGradeRoute(attemptId: string, result: unknown): Promise<unknown> {
  return post(attemptPath(attemptId, "complete-grade"), { result });
}

export function recheckInputRoute(attemptId: string, questionId: string, learnerNote: string, uiLanguage: string): Promise<unknown> {
  return post(attemptPath(attemptId, "recheck-input"), { questionId, learnerNote, uiLanguage });
}

export function completeRecheckRoute(attemptId: string, questionId: string, result: unknown): Promise<unknown> {
  return post(attemptPath(attemptId, "complete-recheck"), { questionId, result });
}

/** The `id` of a record the service answered; an answer without one is one the page cannot use. */
export function requiredId(record: unknown): string {
  const id = (record as { id?: unknown } | null)?.id;
  if (typeof id !== "string" || id === "") throw new StudyApiError(503, "unavailable");
  return id;
}

/** A saved exam, then its first attempt; answers the start. */
export async function createExamAndAttempt(draft: ExamDraft): Promise<unknown> {
  return createAttemptRoute(requiredId(await createExamRoute(draft)));
}
