// Device copies of hosted attempts, as the dashboard uses them in desktop hosted mode: keeping a saved exam
// on this computer (started and paused at once, its copy stored), and reconciling the copies with the
// service when the dashboard opens, offline progress included. Outside desktop hosted mode nothing here runs.
import type { StoredExam } from "../platform";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import {
  deleteClaimedSitting,
  listClaimedSittings,
  putClaimedSitting,
  type ClaimedSitting,
} from "../foundation/exam/claimedSittingRepository";
import {
  getAttempt,
  isFinishedStatus,
  isOpenStatus,
  pauseAttempt,
  putOfflineCopyQuietly,
  type AttemptRecord,
} from "../foundation/exam/attemptRepository";
import * as routes from "../foundation/exam/examAttemptRoutes";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { offlineReadinessOf } from "../foundation/exam/examModel";
import { isDesktopCloudMode } from "../foundation/mode";
import { isRecord } from "../foundation/records";

const putCopyQuietly = (record: AttemptRecord) => putOfflineCopyQuietly(record);

/** The attempt as a paused copy: paused at the service with its own work first when it is open there. */
export async function pauseForOfflineCopy(accountId: string, attempt: AttemptRecord): Promise<AttemptRecord> {
  if (attempt.status === "paused") return putCopyQuietly(attempt);
  try {
    const paused = await pauseAttempt(
      attempt.id,
      attempt.answers_json,
      attempt.question_flags_json,
      attempt.elapsed_seconds ?? 0,
      attempt.timer_state_json ?? undefined,
      attempt.passage_marks_json,
    );
    return putCopyQuietly(paused && isRecord(paused) && typeof paused.id === "string" ? paused : attempt);
  } catch {
    return putCopyQuietly(await getAttempt(accountId, attempt.id).catch(() => attempt));
  }
}

// The exam was started before (here or in a browser): its open attempt is kept instead of a new one.
export async function adoptOpenAttempt(accountId: string, examId: string): Promise<AttemptRecord> {
  const entries = await routes.fetchAttemptsRoute();
  const ofExam = (Array.isArray(entries) ? entries : []).filter((e) => isRecord(e) && e.exam_id === examId) as Array<{
    id: string;
    status: string;
  }>;
  const open = ofExam.find((e) => isOpenStatus(e.status));
  if (open) return pauseForOfflineCopy(accountId, await getAttempt(accountId, open.id));
  const finished = ofExam.some((e) => isFinishedStatus(e.status));
  throw new StudyApiError(409, finished ? "terminal_result" : "exam_immutable");
}

/** Starts the saved hosted exam and pauses it at once, so that a copy is on this computer before going offline. */
export async function keepOnThisComputer(accountId: string, exam: StoredExam): Promise<AttemptRecord> {
  if (!isDesktopCloudMode()) throw new Error("desktop_cloud_only");
  if (offlineReadinessOf(exam.content_json as unknown as ExamDraft) === "adaptive") throw new Error("adaptive_not_supported");
  let attemptId: string;
  try {
    const started = await routes.createAttemptRoute(exam.id);
    attemptId = isRecord(started) && typeof started.attempt_id === "string" ? started.attempt_id : "";
    if (attemptId === "") throw new StudyApiError(503, "unavailable");
  } catch (error) {
    if (error instanceof StudyApiError && error.code === "exam_immutable") return adoptOpenAttempt(accountId, exam.id);
    throw error;
  }
  try {
    const paused = await pauseAttempt(attemptId, {}, {}, 0);
    return putCopyQuietly(paused ?? (await getAttempt(accountId, attemptId)));
  } catch (pauseFailure) {
    const record = await getAttempt(accountId, attemptId).catch(() => null);
    if (record && isOpenStatus(record.status)) return putCopyQuietly(record);
    throw pauseFailure;
  }
}

const quietCodes = new Set(["offline", "aborted", "unauthorized"]);
const isStudyError = (error: unknown, test: (e: StudyApiError) => boolean) => error instanceof StudyApiError && test(error);

/** What the checkpoint and pause routes take of a record, its revision aside. */
export function progressBodyOf(record: Record<string, unknown>): Record<string, unknown> {
  return {
    answers: record.answers_json,
    questionFlags: record.question_flags_json,
    elapsedSeconds: record.elapsed_seconds,
    ...(record.timer_state_json !== null && record.timer_state_json !== undefined ? { timerState: record.timer_state_json } : {}),
    passageMarks: record.passage_marks_json,
  };
}

/** Equal texts for two records with the same status and progress. */
export function progressFingerprint(record: Record<string, unknown>): string {
  return JSON.stringify({
    status: record.status,
    answers: record.answers_json ?? {},
    questionFlags: record.question_flags_json ?? {},
    elapsedSeconds: record.elapsed_seconds ?? 0,
    timerState: record.timer_state_json ?? null,
    passageMarks: record.passage_marks_json ?? {},
  });
}

const revisionOf = (record: Record<string, unknown>) => (typeof record.revision === "number" ? record.revision : 0);
const nextRevision = (answer: unknown, revision: number) =>
  isRecord(answer) && typeof answer.revision === "number" ? answer.revision : revision + 1;

/**
 * Sends the copy's progress to the service: resume (when the service holds the attempt paused), checkpoint,
 * and pause again; the service's status decides the final one. Answers the service's last answer.
 */
export async function pushOfflineCopy(copy: Record<string, unknown>, service: Record<string, unknown>): Promise<unknown> {
  const attemptId = String(service.id ?? copy.id);
  const paused = service.status === "paused";
  let revision = revisionOf(service);
  if (paused) revision = nextRevision(await routes.resumeRoute(attemptId, revision), revision);
  const body = progressBodyOf(copy);
  const saved = await routes.checkpointRoute(attemptId, { revision, ...body });
  if (!paused) return saved;
  return routes.pauseRoute(attemptId, { revision: nextRevision(saved, revision), ...body });
}

/** What one reconciliation did: copies deleted, and attempts whose offline answers the service's record replaced. */
export interface SyncResult {
  dropped: string[];
  superseded: string[];
}

/**
 * Reconciles every copy with the service, one at a time, most recently written first. A copy of a finished
 * or vanished attempt is deleted; offline progress is sent to the service when the service has not moved
 * past the copy. When it has, the service's record becomes the copy; answers given on this device since are
 * given up, and reported so that the learner is told.
 */
export async function syncClaimedSittings(accountId: string): Promise<SyncResult> {
  const result: SyncResult = { dropped: [], superseded: [] };
  for (const copy of await listClaimedSittings(accountId)) {
    const attemptId = copy.id;
    const drop = async () => {
      await deleteClaimedSitting(accountId, attemptId);
      result.dropped.push(attemptId);
    };
    const store = (record: unknown) => putClaimedSitting({ ...(record as ClaimedSitting), account_id: accountId });
    try {
      const service = await routes.fetchAttemptRoute(attemptId);
      if (!isRecord(service)) throw new StudyApiError(503, "unavailable");
      if (isFinishedStatus(String(service.status))) await drop();
      else if (revisionOf(service) > revisionOf(copy) && copy.offline_changes === true && progressFingerprint(copy) !== progressFingerprint(service)) {
        await store(service);
        result.superseded.push(attemptId);
      } else if (revisionOf(service) > revisionOf(copy)) await store(service);
      else if (progressFingerprint(copy) !== progressFingerprint(service)) await store(await pushOfflineCopy(copy, service));
    } catch (error) {
      if (isStudyError(error, (e) => quietCodes.has(e.code))) continue;
      if (isStudyError(error, (e) => e.status === 404 || e.code === "exam_immutable" || e.code === "terminal_result")) {
        await drop();
        continue;
      }
      if (!isStudyError(error, (e) => e.code === "revision_conflict")) throw error;
      // Another device or another reconciliation changed it meanwhile: the service's record wins.
      const fresh = await routes.fetchAttemptRoute(attemptId);
      if (!isRecord(fresh)) throw new StudyApiError(503, "unavailable");
      if (isFinishedStatus(String(fresh.status))) await drop();
      else {
        await store(fresh);
        if (progressFingerprint(copy) !== progressFingerprint(fresh) && copy.offline_changes === true) result.superseded.push(attemptId);
      }
    }
  }
  return result;
}
