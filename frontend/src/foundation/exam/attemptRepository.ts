// The exam screens' data access for saved exams and attempts: `AttemptRepository`, with a local
// implementation (the core's commands) and a hosted one (the account service's study routes), chosen in
// app/. Both give the screens records of the same shape; hosted ones also carry the service's revision,
// which every change must name.
import { invoke, type Json, type StartAttemptPayload, type StoredExam } from "../../platform";
import { StudyApiError } from "../account-service/cloudStudyClient";
import { dataAccess } from "../dataAccess";
import { requireAccountId } from "../sign-in/signInAuth";
import type { Language } from "../text";
import type {
  AttemptAdaptiveState,
  AttemptAnswers,
  AttemptExam,
  AttemptListEntry,
  AttemptPassageMark,
  AttemptPassageMarks,
  AttemptQuestionFlags,
  AttemptRecord,
  StartAnswer,
  SubmittedObjective,
} from "./attemptRecords";
import {
  deleteClaimedSitting,
  getClaimedSitting,
  listClaimedSittings,
  putClaimedSitting,
  type ClaimedSitting,
} from "./claimedSittingRepository";
import type { ExamDraft } from "./examDocument";
import * as routes from "./examAttemptRoutes";
import { difficultyTargetFor } from "./examModel";
import { isBlank } from "./whiteSpace";
import { isRecord } from "../records";

// The records and the passage-mark helpers have modules of their own; screens still reach them here.
export type * from "./attemptRecords";
export { PASSAGE_MARK_LIMIT, passageMarkId, togglePassageMark } from "./passageMarks";

type JsonObject = Record<string, unknown>;

// ---- Normalising what is read ----

const FLAG_NOTE_LIMIT = 160;

/** At most `limit` UTF-16 units, never ending inside a surrogate pair (the core refuses a lone half). */
function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

export function normalizeAnswers(value: unknown): AttemptAnswers {
  if (!isRecord(value)) return {};
  const answers: AttemptAnswers = {};
  for (const [id, answer] of Object.entries(value)) {
    if (typeof answer === "number" || typeof answer === "string") answers[id] = answer;
  }
  return answers;
}

export function normalizeQuestionFlags(value: unknown): AttemptQuestionFlags {
  if (!isRecord(value)) return {};
  const flags: AttemptQuestionFlags = {};
  for (const [id, flag] of Object.entries(value)) {
    if (isRecord(flag) && typeof flag.note === "string") flags[id] = { note: cutUtf16(flag.note, FLAG_NOTE_LIMIT) };
  }
  return flags;
}

export function normalizePassageMarks(value: unknown): AttemptPassageMarks {
  if (!isRecord(value)) return {};
  const marks: AttemptPassageMarks = {};
  for (const [key, mark] of Object.entries(value)) {
    if (!isRecord(mark)) continue;
    const { id, passageId, kind, paragraph, startOffset, endOffset } = mark;
    const valid =
      id === key &&
      typeof passageId === "string" &&
      !isBlank(passageId) &&
      (kind === "line" || kind === "selection") &&
      Number.isInteger(paragraph) &&
      Number.isInteger(startOffset) &&
      Number.isInteger(endOffset) &&
      (paragraph as number) >= 1 &&
      (startOffset as number) >= 0 &&
      (endOffset as number) > (startOffset as number);
    if (valid) {
      marks[key] = {
        id: key,
        passageId: passageId as string,
        kind: kind as AttemptPassageMark["kind"],
        paragraph: paragraph as number,
        startOffset: startOffset as number,
        endOffset: endOffset as number,
      };
    }
  }
  return marks;
}

// ---- Revisions ----

// The last revision seen per hosted attempt, for the life of the page. Local records carry the core's
// revision and are noted here too, but nothing local reads it: a screen saving a local attempt keeps the
// revision it started from itself.
const attemptRevisions = new Map<string, number>();

function rememberRevision(id: unknown, revision: unknown): void {
  if (typeof id === "string" && id !== "" && typeof revision === "number" && Number.isFinite(revision))
    attemptRevisions.set(id, revision);
}

function rememberStartedRevision(started: JsonObject): void {
  rememberRevision(started.attempt_id, started.revision);
}

/**
 * A shallow copy with the learner's work read defensively: answers keep only numbers and texts, flags only
 * their note (cut to 160 UTF-16 units), passage marks only well-formed ones stored under their own id, and a
 * missing elapsed time is 0. Every other key is copied as it is. Its revision is remembered.
 */
export function normalizeAttempt(record: object): AttemptRecord {
  const source = record as JsonObject;
  const copy = {
    ...source,
    elapsed_seconds: source.elapsed_seconds ?? 0,
    answers_json: normalizeAnswers(source.answers_json),
    question_flags_json: normalizeQuestionFlags(source.question_flags_json),
    passage_marks_json: normalizePassageMarks(source.passage_marks_json),
  } as AttemptRecord;
  rememberRevision(copy.id, copy.revision);
  return copy;
}

// An answer the page cannot read as a record is the service failing, not a record of nothing.
function asRecord(answer: unknown): JsonObject {
  if (!isRecord(answer)) throw new StudyApiError(503, "unavailable");
  return answer;
}

function asList(answer: unknown): JsonObject[] {
  if (!Array.isArray(answer) || !answer.every(isRecord)) throw new StudyApiError(503, "unavailable");
  return answer;
}

const isRevisionConflict = (error: unknown) =>
  error instanceof StudyApiError && error.status === 409 && error.code === "revision_conflict";

async function currentRevision(attemptId: string): Promise<number> {
  const known = attemptRevisions.get(attemptId);
  if (known !== undefined) return known;
  const record = normalizeAttempt(asRecord(await routes.fetchAttemptRoute(attemptId)));
  return typeof record.revision === "number" ? record.revision : 0;
}

/**
 * Runs a change with the given or the last known revision. A revision conflict is answered by one fresh
 * read and one more try; any failure of that try, and every other failure, is passed on.
 */
async function withRevisionRetry(
  attemptId: string,
  call: (revision: number) => Promise<unknown>,
  revision?: number,
): Promise<AttemptRecord | null> {
  const normalized = (answer: unknown) => (isRecord(answer) ? normalizeAttempt(answer) : null);
  try {
    return normalized(await call(revision ?? (await currentRevision(attemptId))));
  } catch (error) {
    if (!isRevisionConflict(error)) throw error;
    attemptRevisions.delete(attemptId);
    return normalized(await call(await currentRevision(attemptId)));
  }
}

/**
 * Before a hosted change: a paused attempt is resumed first; a finished one is refused without a change.
 * While the service cannot be reached, the device's copy stands in for the attempt.
 */
async function ensureAttemptActive(attemptId: string): Promise<AttemptRecord> {
  const accountId = requireAccountId();
  try {
    const record = normalizeAttempt(asRecord(await routes.fetchAttemptRoute(attemptId)));
    if (record.status === "in_progress") return record;
    if (record.status === "paused") {
      const resumed = await withRevisionRetry(
        attemptId,
        (revision) => routes.resumeRoute(attemptId, revision),
        typeof record.revision === "number" ? record.revision : 0,
      );
      if (resumed) await putOfflineCopyQuietly(resumed);
      return resumed ?? record;
    }
  } catch (error) {
    const copy = await copyAfter(error, accountId, attemptId);
    return normalizeAttempt(copy);
  }
  throw new StudyApiError(409, "terminal_result");
}

// ---- Device copies (desktop hosted mode) ----

/** Stores the record as this device's copy; a copy that cannot be written never fails what it follows. */
export async function putOfflineCopyQuietly<T extends object>(record: T): Promise<T> {
  await putClaimedSitting(record as unknown as ClaimedSitting).catch(() => undefined);
  return record;
}

// The attempt is finished or gone at the service: a copy that cannot be deleted now must not report the
// change as failed (it was made); the dashboard's reconciliation drops it later.
async function dropOfflineCopyQuietly(accountId: string, attemptId: string): Promise<void> {
  await deleteClaimedSitting(accountId, attemptId).catch(() => undefined);
}

/** Reads the attempt afresh and stores it as the copy; nothing here fails. */
async function writeOfflineCopy(accountId: string, attemptId: string): Promise<void> {
  try {
    await putOfflineCopyQuietly(await hostedAttemptRepository.getAttempt(accountId, attemptId));
  } catch {
    // The copy is written again by the next change that reaches the service.
  }
}

/** The copy that stands in after a failure that means the service is out of reach; else the failure again. */
async function copyAfter(error: unknown, accountId: string, attemptId: string): Promise<ClaimedSitting> {
  if (!isUnreachable(error)) throw error;
  const copy = await getClaimedSitting(accountId, attemptId);
  if (!copy) throw error;
  return copy;
}

// Progress changed on this device only: the copy keeps the service's revision and is marked, so that the
// reconciliation knows these answers exist nowhere else.
async function changeCopyOffline(copy: ClaimedSitting, change: Record<string, unknown>): Promise<AttemptRecord> {
  const changed = { ...copy, ...change, offline_changes: true };
  await putClaimedSitting(changed);
  return normalizeAttempt(changed);
}

function offlineProgress(
  answers: AttemptAnswers,
  flags: AttemptQuestionFlags,
  elapsedSeconds?: number,
  timerState?: Json,
  passageMarks?: AttemptPassageMarks,
): Record<string, unknown> {
  return {
    answers_json: answers,
    question_flags_json: flags,
    ...(elapsedSeconds !== undefined ? { elapsed_seconds: elapsedSeconds } : {}),
    ...(timerState !== undefined ? { timer_state_json: timerState } : {}),
    ...(passageMarks !== undefined ? { passage_marks_json: passageMarks } : {}),
  };
}

// ---- Starting and saved exams ----

/** The draft's time limit in minutes; null is untimed. Take rules, when the draft has them, decide. */
export function durationMinutesOf(draft: ExamDraft): number | null {
  if (draft.rules && Object.hasOwn(draft.rules, "totalMinutes")) return draft.rules.totalMinutes ?? null;
  return draft.durationMinutes;
}

/** Whole seconds; 0 is untimed. */
export function durationSecondsOf(draft: ExamDraft): number {
  const minutes = durationMinutesOf(draft);
  return minutes === null || minutes === undefined ? 0 : Math.round(minutes * 60);
}

/** Null for a fixed exam. An adaptive one starts its first block at the level its difficulty names. */
export function initialAdaptiveStateOf(draft: ExamDraft): AttemptAdaptiveState | null {
  if (!draft.adaptivePlan) return null;
  return { hiddenLevel: difficultyTargetFor(draft.difficulty ?? ""), blockIndex: 0, pausedForGeneration: false };
}

const asJson = (value: unknown) => value as Json;

function startPayload(accountId: string, draft: ExamDraft, language: string): StartAttemptPayload {
  const adaptive = initialAdaptiveStateOf(draft);
  return {
    account_id: accountId,
    template_id: draft.templateId,
    topic: draft.topic,
    language,
    content_json: asJson(draft),
    duration_seconds: durationSecondsOf(draft),
    ...(adaptive ? { adaptive_state_json: adaptive } : {}),
  };
}

// The same JSON value whatever the order of object keys (the core writes stored documents with sorted keys).
function sameJson(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameJson(v, b[i]));
  }
  if (isRecord(a) && isRecord(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
  }
  return a === b;
}

// ---- The interface ----

/** Saved exams and attempts, as the exam screens store and read them. */
export interface AttemptRepository {
  /** Stores the exam and starts its attempt. In hosted mode the service reads the timing from the draft. */
  startAttempt(accountId: string, draft: ExamDraft, language: Language | string): Promise<StartAnswer>;
  /** Keeps an exam to take later; only one the device can take and grade alone is accepted. */
  saveExamForLater(accountId: string, draft: ExamDraft, language: Language | string): Promise<StoredExam>;
  /** Saved exams without an attempt, newest first. */
  listUnstartedExams(accountId: string): Promise<StoredExam[]>;
  deleteUnstartedExam(accountId: string, examId: string): Promise<void>;
  /**
   * Starts a saved exam with the draft as it now stands (the review screen may have changed its take rules).
   */
  startSavedExam(accountId: string, examId: string, draft: ExamDraft): Promise<StartAnswer>;
  /**
   * Saves the learner's work; elapsed time, timer state and marks only when given. Locally, with the
   * attempt's `revision` the work was made from: when the stored attempt has moved on since, the save is
   * refused with "revision_conflict" and stores nothing. The service checks its own revisions.
   */
  checkpointAttempt(
    attemptId: string,
    answers: AttemptAnswers,
    flags: AttemptQuestionFlags,
    elapsedSeconds?: number,
    timerState?: Json,
    passageMarks?: AttemptPassageMarks,
    revision?: number,
  ): Promise<void>;
  /** Hosted: the paused attempt as the service answered it; local: null. */
  pauseAttempt(
    attemptId: string,
    answers: AttemptAnswers,
    flags: AttemptQuestionFlags,
    elapsedSeconds: number,
    timerState?: Json,
    passageMarks?: AttemptPassageMarks,
  ): Promise<AttemptRecord | null>;
  resumeAttempt(attemptId: string): Promise<void>;
  /** Gives up an open attempt, and its exam with it. A revision conflict is passed on, not retried. */
  discardAttempt(accountId: string, attemptId: string): Promise<void>;
  /** Hands the attempt in. The service grades hosted attempts itself, so the objective grading stays here. */
  submitAttempt(
    attemptId: string,
    answers: AttemptAnswers,
    flags: AttemptQuestionFlags,
    objective: SubmittedObjective,
    elapsedSeconds?: number,
    passageMarks?: AttemptPassageMarks,
  ): Promise<void>;
  getAttempt(accountId: string, attemptId: string): Promise<AttemptRecord>;
  /** Every attempt of the account, newest start first. */
  listAttempts(accountId: string): Promise<AttemptListEntry[]>;
  /** The end of one adaptive block: the work so far and the state the next block starts from. */
  submitAdaptiveBlock(
    attemptId: string,
    answers: AttemptAnswers,
    flags: AttemptQuestionFlags,
    elapsedSeconds: number,
    hiddenLevel: number,
    nextBlockIndex: number,
    isLastBlock: boolean,
    passageMarks?: AttemptPassageMarks,
  ): Promise<void>;
  continueAdaptiveAttempt(attemptId: string): Promise<void>;
}

// ---- Local: the core's commands ----

// The learner's work as the core's progress commands take it; timer state and marks only when given.
function progressArgs(
  attemptId: string,
  answers: AttemptAnswers,
  flags: AttemptQuestionFlags,
  timerState?: Json,
  passageMarks?: AttemptPassageMarks,
) {
  return {
    attemptId,
    accountId: requireAccountId(),
    answersJson: answers,
    questionFlagsJson: flags,
    ...(timerState !== undefined ? { timerStateJson: timerState } : {}),
    ...(passageMarks !== undefined ? { passageMarksJson: passageMarks } : {}),
  };
}

export const localAttemptRepository: AttemptRepository = {
  startAttempt: (accountId, draft, language) => invoke("start_attempt", { payload: startPayload(accountId, draft, language) }),

  saveExamForLater: (accountId, draft, language) =>
    invoke("save_exam", {
      payload: { account_id: accountId, template_id: draft.templateId, topic: draft.topic, language, content_json: asJson(draft) },
    }),

  listUnstartedExams: (accountId) => invoke("list_unstarted_exams", { accountId }),

  async deleteUnstartedExam(accountId, examId) {
    await invoke("delete_unstarted_exam", { accountId, examId });
  },

  async startSavedExam(accountId, examId, draft) {
    const saved = (await invoke("list_unstarted_exams", { accountId })).find((exam) => exam.id === examId);
    const storedRules = isRecord(saved?.content_json) ? saved.content_json.rules : undefined;
    if (!saved || sameJson(storedRules, draft.rules)) {
      const payload = { account_id: accountId, exam_id: examId, duration_seconds: durationSecondsOf(draft) };
      return invoke("start_saved_exam", { payload });
    }
    // Rules changed since the exam was saved: the exam is replaced by the one that is started, so that a
    // resumed attempt reads the rules it was started with. The saved exam is started once: when it cannot be
    // removed (it was started meanwhile), the new attempt goes again.
    const started = await invoke("start_attempt", { payload: startPayload(accountId, draft, saved.language) });
    try {
      await invoke("delete_unstarted_exam", { accountId, examId });
    } catch (error) {
      await invoke("discard_attempt", { accountId, attemptId: started.attempt_id }).catch(() => undefined);
      throw error;
    }
    return started;
  },

  async checkpointAttempt(attemptId, answers, flags, elapsedSeconds, timerState, passageMarks, revision) {
    await invoke("update_attempt_answers", {
      ...progressArgs(attemptId, answers, flags, timerState, passageMarks),
      ...(elapsedSeconds !== undefined ? { elapsedSeconds } : {}),
      ...(revision !== undefined ? { revision } : {}),
    });
  },

  pauseAttempt: (attemptId, answers, flags, elapsedSeconds, timerState, passageMarks) =>
    invoke("pause_attempt", { ...progressArgs(attemptId, answers, flags, timerState, passageMarks), elapsedSeconds }),

  async resumeAttempt(attemptId) {
    await invoke("resume_attempt", { attemptId, accountId: requireAccountId() });
  },

  async discardAttempt(accountId, attemptId) {
    await invoke("discard_attempt", { accountId, attemptId });
  },

  async submitAttempt(attemptId, answers, flags, objective, elapsedSeconds, passageMarks) {
    await invoke("submit_attempt", {
      attemptId,
      accountId: requireAccountId(),
      answersJson: answers,
      questionFlagsJson: flags,
      gradingJson: { objective: asJson(objective) as { [key: string]: Json } },
      score: objective.earnedPoints,
      totalPoints: objective.possiblePoints,
      elapsedSeconds: elapsedSeconds ?? null,
      ...(passageMarks !== undefined ? { passageMarksJson: passageMarks } : {}),
    });
  },

  async getAttempt(accountId, attemptId) {
    return normalizeAttempt(await invoke("get_attempt", { attemptId, accountId }));
  },

  async listAttempts(accountId) {
    const entries: AttemptListEntry[] = await invoke("list_attempts", { accountId });
    for (const entry of entries) rememberRevision(entry.id, entry.revision);
    return entries;
  },

  async submitAdaptiveBlock(attemptId, answers, flags, elapsedSeconds, hiddenLevel, nextBlockIndex, isLastBlock, passageMarks) {
    await invoke("submit_adaptive_block", {
      payload: {
        attemptId,
        accountId: requireAccountId(),
        answersJson: answers,
        questionFlagsJson: flags,
        elapsedSeconds,
        hiddenLevel,
        nextBlockIndex,
        pausedForGeneration: !isLastBlock,
        ...(passageMarks !== undefined ? { passageMarksJson: passageMarks } : {}),
      },
    });
  },

  async continueAdaptiveAttempt(attemptId) {
    await invoke("continue_adaptive_attempt", { attemptId, accountId: requireAccountId() });
  },
};

// ---- Hosted: the account service's study routes, with this device's copies while it is out of reach ----

// The service cannot write the later blocks of an adaptive exam.
const adaptiveNotSupported = () => Promise.reject(new Error("adaptive_not_supported"));

export const hostedAttemptRepository: AttemptRepository = {
  async startAttempt(accountId, draft) {
    const started = asRecord(await routes.createExamAndAttempt(draft));
    rememberStartedRevision(started);
    if (typeof started.attempt_id === "string") await writeOfflineCopy(accountId, started.attempt_id);
    return started as unknown as StartAnswer;
  },

  saveExamForLater: async (_accountId, draft) => asRecord(await routes.createExamRoute(draft)) as unknown as StoredExam,

  listUnstartedExams: async () => asList(await routes.fetchExamsRoute()) as unknown as StoredExam[],

  async deleteUnstartedExam(_accountId, examId) {
    await routes.deleteExamRoute(examId);
  },

  // A new exam is made of the draft and started, and the old one deleted; when the start fails, the new
  // exam goes and the old one stays.
  async startSavedExam(accountId, examId, draft) {
    const newExamId = routes.requiredId(await routes.createExamRoute(draft));
    let started: JsonObject;
    try {
      started = asRecord(await routes.createAttemptRoute(newExamId));
    } catch (error) {
      if (newExamId !== examId) await routes.deleteExamRoute(newExamId).catch(() => undefined);
      throw error;
    }
    rememberStartedRevision(started);
    if (newExamId !== examId) await routes.deleteExamRoute(examId).catch(() => undefined);
    if (typeof started.attempt_id === "string") await writeOfflineCopy(accountId, started.attempt_id);
    return started as unknown as StartAnswer;
  },

  async checkpointAttempt(attemptId, answers, flags, elapsedSeconds, timerState, passageMarks) {
    try {
      await ensureAttemptActive(attemptId);
      const saved = await withRevisionRetry(attemptId, (revision) =>
        routes.checkpointRoute(attemptId, { revision, answers, questionFlags: flags, elapsedSeconds, timerState, passageMarks }),
      );
      if (saved) await putOfflineCopyQuietly(saved);
    } catch (error) {
      const copy = await copyAfter(error, requireAccountId(), attemptId);
      await changeCopyOffline(copy, offlineProgress(answers, flags, elapsedSeconds, timerState, passageMarks));
    }
  },

  async pauseAttempt(attemptId, answers, flags, elapsedSeconds, timerState, passageMarks) {
    try {
      await ensureAttemptActive(attemptId);
      const paused = await withRevisionRetry(attemptId, (revision) =>
        routes.pauseRoute(attemptId, { revision, answers, questionFlags: flags, elapsedSeconds, timerState, passageMarks }),
      );
      return paused ? putOfflineCopyQuietly(paused) : paused;
    } catch (error) {
      const copy = await copyAfter(error, requireAccountId(), attemptId);
      return changeCopyOffline(copy, { ...offlineProgress(answers, flags, elapsedSeconds, timerState, passageMarks), status: "paused" });
    }
  },

  async resumeAttempt(attemptId) {
    await ensureAttemptActive(attemptId);
  },

  async discardAttempt(accountId, attemptId) {
    await routes.discardRoute(attemptId, await currentRevision(attemptId));
    attemptRevisions.delete(attemptId);
    await dropOfflineCopyQuietly(accountId, attemptId);
  },

  async submitAttempt(attemptId, answers, flags, _objective, elapsedSeconds, passageMarks) {
    await ensureAttemptActive(attemptId);
    await withRevisionRetry(attemptId, (revision) =>
      routes.submitRoute(attemptId, { revision, answers, questionFlags: flags, elapsedSeconds, passageMarks }),
    );
    await dropOfflineCopyQuietly(requireAccountId(), attemptId);
  },

  async getAttempt(accountId, attemptId) {
    try {
      return normalizeAttempt(asRecord(await routes.fetchAttemptRoute(attemptId)));
    } catch (error) {
      return normalizeAttempt(await copyAfter(error, accountId, attemptId));
    }
  },

  async listAttempts(accountId) {
    let answer: unknown;
    try {
      answer = await routes.fetchAttemptsRoute();
    } catch (error) {
      if (!isUnreachable(error)) throw error;
      // Offline: the copies, without remembering their revisions (the service may have moved on).
      return (await listClaimedSittings(accountId)).map((copy) => attemptSummaryOf(copy as unknown as AttemptRecord));
    }
    const entries = asList(answer) as unknown as AttemptListEntry[];
    for (const entry of entries) rememberRevision(entry.id, entry.revision);
    return entries;
  },

  submitAdaptiveBlock: adaptiveNotSupported,
  continueAdaptiveAttempt: adaptiveNotSupported,
};

/** The exam screens' saved exams and attempts, local or hosted as app/ chose. */
export const attemptRepository = dataAccess({ local: localAttemptRepository, hosted: hostedAttemptRepository });
export const {
  startAttempt,
  saveExamForLater,
  listUnstartedExams,
  deleteUnstartedExam,
  startSavedExam,
  checkpointAttempt,
  pauseAttempt,
  resumeAttempt,
  discardAttempt,
  submitAttempt,
  getAttempt,
  listAttempts,
  submitAdaptiveBlock,
  continueAdaptiveAttempt,
} = attemptRepository.calls;

// ---- Reading records ----

export const isOpenStatus = (status: string) => status === "paused" || status === "in_progress";
export const isFinishedStatus = (status: string) => status === "graded" || status === "grading_pending";

/** The service could not be reached, or would not take this sign-in. */
export function isUnreachable(error: unknown): boolean {
  if (!(error instanceof StudyApiError)) return false;
  return error.code === "offline" || error.code === "unauthorized" || error.status === 503 || error.status === 401;
}

/** A list entry made of a whole record. */
export function attemptSummaryOf(record: AttemptRecord): AttemptListEntry {
  const exam = (isRecord(record.exam) ? record.exam : {}) as Partial<AttemptExam>;
  const content = (isRecord(exam.content_json) ? exam.content_json : {}) as Partial<ExamDraft>;
  return {
    id: record.id,
    exam_id: record.exam_id,
    account_id: record.account_id,
    status: record.status,
    revision: record.revision,
    started_at: record.started_at as string,
    submitted_at: record.submitted_at,
    duration_seconds: record.duration_seconds,
    elapsed_seconds: record.elapsed_seconds,
    score: record.score,
    total_points: record.total_points,
    template_id: exam.template_id as string,
    topic: exam.topic as string,
    language: exam.language as string,
    template_name: content.templateName ?? null,
    grade_scale: content.gradeScale ?? null,
  } as AttemptListEntry;
}
