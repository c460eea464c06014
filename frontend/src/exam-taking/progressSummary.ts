// The dashboard's progress snapshot. In local mode the core computes it (`get_local_progress`); in hosted
// mode the page computes it from the service's attempts by the core's own rules, so that the same attempts
// give the same figures in both modes (which attempts count, what is comparable, the question types, the
// timing and the activity of every counted attempt).
import {
  invoke,
  type LocalProgressActivity,
  type LocalProgressQuestionType,
  type LocalProgressSnapshot,
  type LocalProgressVocabulary,
} from "../platform";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import { getAttempt, listAttempts, type AttemptListEntry, type AttemptRecord } from "../foundation/exam/attemptRepository";
import { dataAccess } from "../foundation/dataAccess";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import { listWordBank } from "../foundation/word-bank/wordRepository";
import { isRecord } from "../foundation/records";

export type ProgressSnapshot = LocalProgressSnapshot;

type JsonObject = Record<string, unknown>;
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
/** A non-negative JSON integer. */
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const roundHalfAway = (x: number) => Math.sign(x) * Math.round(Math.abs(x));

const THIRTY_DAYS_SECONDS = 2_592_000;

// ---- Activity buckets ----

export function emptyActivity(): LocalProgressActivity {
  return {
    completed_attempts: 0,
    total_questions: 0,
    answered_questions: 0,
    unanswered_questions: 0,
    unanswered_rate: 0,
    active_seconds: 0,
  };
}

/** Answered questions and the unanswered share (a percentage, unrounded as the core leaves it). */
export function finishActivity(activity: LocalProgressActivity): LocalProgressActivity {
  const total = activity.total_questions;
  return {
    ...activity,
    answered_questions: Math.max(0, total - activity.unanswered_questions),
    unanswered_rate: total === 0 ? 0 : (activity.unanswered_questions / total) * 100,
  };
}

export const isOpenAttempt = (attempt: { status: string }) => attempt.status === "in_progress" || attempt.status === "paused";

// ---- One attempt's part ----

/** What one graded attempt contributes to the snapshot; none when a keeping rule fails. */
export interface ProgressAttempt {
  templateId: string;
  templateName: string;
  /** The sections' "type:itemCount" joined with "|": the exam's shape. */
  structureKey: string;
  modeKey: string;
  submittedAt: string;
  submittedSeconds: number;
  score: number;
  totalPoints: number;
  durationSeconds: number;
  elapsedSeconds: number;
  /** The sections' item counts added up. */
  questionCount: number;
  gradeScale: number[] | null;
  gradedQuestions: number;
  unansweredQuestions: number;
  tallies: Array<{ type: string; kind: "questions" | "points"; earned: number; possible: number }>;
}

/** The stored facts of one graded attempt, as the core's query reads them. */
export interface ProgressRecord {
  template_id: string;
  content_json: unknown;
  grading_json: unknown;
  submitted_at: string | null;
  score: number | null;
  total_points: number | null;
  duration_seconds: number;
  elapsed_seconds: number;
}

const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i;

/** Whole seconds since 1970 of a stored time stamp (no zone is UTC), as SQLite's unixepoch reads it; null when unreadable. */
export function storedTimeSeconds(text: string | null | undefined): number | null {
  const m = STORED_TIME.exec((text ?? "").trim());
  if (!m) return null;
  const [, y, mo, d, h = "0", mi = "0", s = "0", zone] = m;
  let ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  if (zone && zone.toUpperCase() !== "Z") {
    const digits = zone.replace(":", "");
    const offset = (Number(digits.slice(1, 3)) * 60 + Number(digits.slice(3, 5))) * 60_000;
    ms += digits[0] === "+" ? -offset : offset;
  }
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

function addTally(tallies: ProgressAttempt["tallies"], type: string, kind: "questions" | "points", earned: number, possible: number) {
  const found = tallies.find((t) => t.type === type);
  if (found) {
    found.earned += earned;
    found.possible += possible;
  } else tallies.push({ type, kind, earned, possible });
}

/** The attempt's part, or null when the core would leave the row out. */
export function progressAttemptOf(record: ProgressRecord): ProgressAttempt | null {
  const submittedSeconds = storedTimeSeconds(record.submitted_at);
  const { score, total_points: total } = record;
  if (record.submitted_at === null || submittedSeconds === null || !isNumber(score) || !isNumber(total) || !(total > 0)) return null;
  const content = record.content_json;
  const grading = record.grading_json;
  if (!isRecord(content) || grading === null || grading === undefined) return null;

  const name = content.templateName;
  if (typeof name !== "string" || name.trim() === "") return null;
  const sections = content.sections;
  if (!Array.isArray(sections) || sections.length === 0) return null;
  const sectionTypes: string[] = [];
  let questionCount = 0;
  for (const section of sections) {
    const type = isRecord(section) ? section.type : undefined;
    const items = isRecord(section) ? section.itemCount : undefined;
    if (typeof type !== "string" || type === "" || !isCount(items) || items === 0) return null;
    sectionTypes.push(type);
    questionCount += items;
  }
  const structureKey = sections.map((s, i) => `${sectionTypes[i]}:${(s as JsonObject).itemCount}`).join("|");

  const plan = content.adaptivePlan;
  let modeKey: string;
  if (plan === undefined || plan === null) modeKey = "fixed";
  else if (isRecord(plan) && plan.mode === "checkpoint") modeKey = "adaptive-checkpoint";
  else if (isRecord(plan) && plan.mode === "section") modeKey = "adaptive-section";
  else return null;

  const scale = content.gradeScale;
  const gradeScale = Array.isArray(scale) && scale.every((v) => typeof v === "number") ? (scale as number[]) : null;

  const openQuestions = new Map<string, { type: string; points: number }>();
  if (Array.isArray(content.questions)) {
    for (const q of content.questions) {
      if (!isRecord(q) || q.type !== "open_response" || typeof q.id !== "string") continue;
      if (!isCount(q.sectionIndex) || q.sectionIndex >= sectionTypes.length || !isNumber(q.points)) continue;
      openQuestions.set(q.id, { type: sectionTypes[q.sectionIndex], points: q.points });
    }
  }

  const objective = isRecord(grading) && Object.hasOwn(grading, "objective") ? grading.objective : grading;
  if (!isRecord(objective) || !isNumber(objective.earnedPoints) || !isNumber(objective.possiblePoints)) return null;
  if (!Array.isArray(objective.sections) || !Array.isArray(objective.questions)) return null;
  const tallies: ProgressAttempt["tallies"] = [];
  let gradedQuestions = objective.questions.length;
  let unansweredQuestions = 0;
  for (const result of objective.questions) {
    const entry = isRecord(result) ? result : {};
    const chosen = (key: string) => entry[key] !== undefined && entry[key] !== null;
    if (!chosen("chosenChoiceIndex") && !chosen("chosenAnswer")) unansweredQuestions += 1;
    const section = isRecord(entry.question) ? entry.question.sectionIndex : undefined;
    if (isCount(section) && section < sectionTypes.length)
      addTally(tallies, sectionTypes[section], "questions", entry.correct === true ? 1 : 0, 1);
  }

  if (isRecord(grading) && Object.hasOwn(grading, "openEnded")) {
    const open = grading.openEnded;
    if (!Array.isArray(open)) return null;
    gradedQuestions += open.length;
    for (const item of open) {
      const entry = isRecord(item) ? item : {};
      const evaluation = entry.recheck !== undefined && entry.recheck !== null ? entry.recheck : entry.original;
      if (!isRecord(evaluation)) return null;
      if (evaluation.noAnswer === true) unansweredQuestions += 1;
      const question = typeof entry.questionId === "string" ? openQuestions.get(entry.questionId) : undefined;
      if (question) addTally(tallies, question.type, "points", isNumber(evaluation.score) ? evaluation.score : 0, question.points);
    }
  }

  return {
    templateId: record.template_id,
    templateName: name.trim(),
    structureKey,
    modeKey,
    submittedAt: record.submitted_at,
    submittedSeconds,
    score,
    totalPoints: total,
    durationSeconds: record.duration_seconds,
    elapsedSeconds: record.elapsed_seconds,
    questionCount,
    gradeScale,
    gradedQuestions,
    unansweredQuestions,
    tallies,
  };
}

// ---- The snapshot ----

const comparable = (a: ProgressAttempt, b: ProgressAttempt) =>
  a.templateId === b.templateId && a.questionCount === b.questionCount && a.structureKey === b.structureKey && a.modeKey === b.modeKey;

function countActivity(activity: LocalProgressActivity, a: ProgressAttempt) {
  activity.completed_attempts += 1;
  activity.total_questions += a.gradedQuestions;
  activity.unanswered_questions += a.unansweredQuestions;
  if (a.elapsedSeconds > 0) activity.active_seconds += a.elapsedSeconds;
}

/** The snapshot of the attempts' parts (in stored order; ties of the same second keep it) at `nowSeconds`. */
export function snapshotOf(
  attempts: readonly ProgressAttempt[],
  nowSeconds: number,
  vocabulary: LocalProgressVocabulary | null,
): ProgressSnapshot {
  // Array sort is stable.
  const kept = [...attempts].sort((x, y) => x.submittedSeconds - y.submittedSeconds);
  const lifetime = emptyActivity();
  const recent = emptyActivity();
  const since = nowSeconds - THIRTY_DAYS_SECONDS;
  for (const a of kept) {
    countActivity(lifetime, a);
    if (a.submittedSeconds >= since) countActivity(recent, a);
  }
  const snapshot: ProgressSnapshot = {
    latest: null,
    cohort: null,
    question_types: [],
    timing: null,
    vocabulary,
    activity_30_days: finishActivity(recent),
    activity_lifetime: finishActivity(lifetime),
  };
  const latest = kept.at(-1);
  if (!latest) return snapshot;

  snapshot.latest = {
    score: latest.score,
    total_points: latest.totalPoints,
    submitted_at: latest.submittedAt,
    template_name: latest.templateName,
    question_count: latest.questionCount,
    grade_scale: latest.gradeScale,
  };
  const cohort = kept.filter((a) => comparable(a, latest));
  snapshot.cohort = {
    template_name: latest.templateName,
    question_count: latest.questionCount,
    comparable_count: cohort.length,
    scores: cohort.map((a) => ({ score: a.score, total_points: a.totalPoints })),
  };
  const tallies: ProgressAttempt["tallies"] = [];
  for (const a of cohort) for (const t of a.tallies) addTally(tallies, t.type, t.kind, t.earned, t.possible);
  snapshot.question_types = tallies
    .filter((t) => t.possible > 0)
    .map(
      (t): LocalProgressQuestionType => ({
        question_type: t.type,
        score_kind: t.kind,
        earned: t.earned,
        possible: t.possible,
        percent: roundHalfAway((t.earned / t.possible) * 100),
      }),
    );
  if (latest.elapsedSeconds >= 1) {
    snapshot.timing = {
      active_seconds: latest.elapsedSeconds,
      seconds_per_question: roundHalfAway(latest.elapsedSeconds / latest.questionCount),
      time_used_percent: latest.durationSeconds >= 1 ? roundHalfAway((latest.elapsedSeconds / latest.durationSeconds) * 100) : null,
    };
  }
  return snapshot;
}

// ---- Vocabulary ----

/** Learned and own words, for a learner with the English focus; null otherwise or when a read fails. */
export async function loadVocabularyCounts(accountId: string): Promise<LocalProgressVocabulary | null> {
  const prefs = await loadAccountPrefs(accountId).catch(() => null);
  if (!prefs?.englishFocus) return null;
  try {
    const [learned, mine] = await Promise.all([
      listWordBank(accountId, "learned", "", 0, 1),
      listWordBank(accountId, "mine", "", 0, 1),
    ]);
    return { learned_words: learned.total, personal_words: mine.total };
  } catch {
    return null;
  }
}

// ---- Hosted computation ----

// The parts of the last account's graded attempts, by attempt id and the revision they were read at: a
// graded attempt changes only with a new revision (a re-check), so each is read once.
let partsCache: { accountId: string; byAttempt: Map<string, { revision: number; part: ProgressAttempt | null }> } | null = null;

const DETAIL_READS_AT_ONCE = 6;

function recordOf(detail: AttemptRecord): ProgressRecord {
  const exam = isRecord(detail.exam) ? detail.exam : ({} as JsonObject);
  return {
    template_id: typeof exam.template_id === "string" ? exam.template_id : "",
    content_json: exam.content_json,
    grading_json: detail.grading_json,
    submitted_at: detail.submitted_at,
    score: detail.score,
    total_points: detail.total_points,
    duration_seconds: isNumber(detail.duration_seconds) ? detail.duration_seconds : 0,
    elapsed_seconds: isNumber(detail.elapsed_seconds) ? detail.elapsed_seconds : 0,
  };
}

// An entry that cannot count whatever its detail holds is not read at all.
const mayCount = (entry: AttemptListEntry) =>
  entry.status === "graded" && isNumber(entry.score) && isNumber(entry.total_points) && entry.total_points > 0 && entry.submitted_at !== null;

/**
 * The snapshot from the service's attempts. Each graded attempt is read once per revision; an attempt that
 * is gone by the time it is read does not count, and any other failed read fails the computation (the
 * dashboard then keeps the figures it had rather than show figures of part of the attempts).
 */
export async function computeProgressSummary(accountId: string): Promise<ProgressSnapshot> {
  // Never rejects: a failed read is no vocabulary.
  const vocabulary = loadVocabularyCounts(accountId);
  const entries = await listAttempts(accountId);
  if (partsCache?.accountId !== accountId) partsCache = { accountId, byAttempt: new Map() };
  const cache = partsCache.byAttempt;
  // The service lists newest first; the core meets attempts oldest first.
  const candidates = entries.filter(mayCount).reverse();
  const parts: Array<ProgressAttempt | null> = new Array(candidates.length).fill(null);
  let next = 0;
  const readNext = async (): Promise<void> => {
    while (next < candidates.length) {
      const at = next++;
      const entry = candidates[at];
      const cached = cache.get(entry.id);
      if (cached && typeof entry.revision === "number" && cached.revision === entry.revision) {
        parts[at] = cached.part;
        continue;
      }
      try {
        const detail = await getAttempt(accountId, entry.id);
        const part = detail.status === "graded" ? progressAttemptOf(recordOf(detail)) : null;
        parts[at] = part;
        if (typeof detail.revision === "number") cache.set(entry.id, { revision: detail.revision, part });
      } catch (error) {
        if (!(error instanceof StudyApiError && error.status === 404)) throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(DETAIL_READS_AT_ONCE, candidates.length) }, readNext));
  const listed = new Set(entries.map((e) => e.id));
  for (const id of [...cache.keys()]) if (!listed.has(id)) cache.delete(id);
  return snapshotOf(
    parts.filter((p): p is ProgressAttempt => p !== null),
    Math.floor(Date.now() / 1000),
    await vocabulary,
  );
}

const progressInFlight = new Map<string, Promise<ProgressSnapshot>>();

/** Where the dashboard's snapshot comes from. */
export interface ProgressRepository {
  loadProgressSummary(accountId: string): Promise<ProgressSnapshot>;
}

/** The core's snapshot, one call each time. */
export const localProgressRepository: ProgressRepository = {
  loadProgressSummary: (accountId) => invoke("get_local_progress", { accountId }),
};

/** Computed here from the service's records, one computation per account at a time. */
export const hostedProgressRepository: ProgressRepository = {
  loadProgressSummary(accountId) {
    const running = progressInFlight.get(accountId);
    if (running) return running;
    const computation = computeProgressSummary(accountId).finally(() => progressInFlight.delete(accountId));
    progressInFlight.set(accountId, computation);
    return computation;
  },
};

/** The snapshot, local or hosted as app/ chose. */
export const progressRepository = dataAccess({ local: localProgressRepository, hosted: hostedProgressRepository });
export const { loadProgressSummary } = progressRepository.calls;
