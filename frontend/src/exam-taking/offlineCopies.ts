// Device copies of hosted attempts, as the dashboard uses them in desktop hosted mode: keeping a saved exam
// on this computer (started and paused at once, its copy stored), and reconciling the copies with the
// service when the dashboard opens. Outside desktop hosted mode nothing here runs.
import { invoke, type StoredExam } from "../platform";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import {
  getAttempt,
  isFinishedStatus,
  isOpenStatus,
  pauseAttempt,
  type AttemptRecord,
} from "../foundation/exam/attemptRepository";
import * as routes from "../foundation/exam/examAttemptRoutes";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { offlineReadinessOf } from "../foundation/exam/examModel";
import { isDesktopCloudMode } from "../foundation/mode";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Stores the copy; a copy that cannot be written never fails the operation it follows. */
async function putCopyQuietly(record: AttemptRecord): Promise<AttemptRecord> {
  await invoke("put_claimed_sitting", { accountId: record.account_id, payloadJson: JSON.stringify(record) }).catch(() => undefined);
  return record;
}

async function pausedCopyOf(accountId: string, attempt: AttemptRecord): Promise<AttemptRecord> {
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
    return putCopyQuietly(paused && isObject(paused) && typeof paused.id === "string" ? paused : attempt);
  } catch {
    return putCopyQuietly(await getAttempt(accountId, attempt.id).catch(() => attempt));
  }
}

// The exam was started before (here or in a browser): its open attempt is kept instead of a new one.
async function adoptOpenAttempt(accountId: string, examId: string): Promise<AttemptRecord> {
  const entries = await routes.fetchAttemptsRoute();
  const ofExam = (Array.isArray(entries) ? entries : []).filter((e) => isObject(e) && e.exam_id === examId) as Array<{
    id: string;
    status: string;
  }>;
  const open = ofExam.find((e) => isOpenStatus(e.status));
  if (open) return pausedCopyOf(accountId, await getAttempt(accountId, open.id));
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
    attemptId = isObject(started) && typeof started.attempt_id === "string" ? started.attempt_id : "";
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

/**
 * Reconciles every copy with the service: a copy of an attempt that is finished or gone is deleted, one the
 * service has moved past is replaced by the service's record. Copies made here are taken from the service's
 * answers, so a copy never holds progress the service lacks. Answers the deleted attempt ids.
 */
export async function syncClaimedSittings(accountId: string): Promise<{ dropped: string[] }> {
  const dropped: string[] = [];
  if (!isDesktopCloudMode()) return { dropped };
  for (const text of await invoke("list_claimed_sittings", { accountId })) {
    let copy: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(text);
      if (!isObject(parsed) || typeof parsed.id !== "string") continue;
      copy = parsed;
    } catch {
      continue;
    }
    const attemptId = copy.id as string;
    const drop = async () => {
      await invoke("delete_claimed_sitting", { accountId, attemptId });
      dropped.push(attemptId);
    };
    try {
      const service = await routes.fetchAttemptRoute(attemptId);
      if (!isObject(service)) continue;
      if (isFinishedStatus(String(service.status))) await drop();
      else if ((copy.revision ?? 0) !== (service.revision ?? 0))
        await invoke("put_claimed_sitting", { accountId, payloadJson: JSON.stringify(service) });
    } catch (error) {
      if (error instanceof StudyApiError && quietCodes.has(error.code)) continue;
      if (error instanceof StudyApiError && (error.status === 404 || error.code === "exam_immutable" || error.code === "terminal_result")) {
        await drop();
        continue;
      }
      throw error;
    }
  }
  return { dropped };
}
