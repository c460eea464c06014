// What the taking screen starts from: the stored attempt (or, for an exam taken without one, the route
// state), read defensively, and the clocks, locks, frozen questions and adaptive phase it implies.
import { blockQuestionRange, isBlockGenerated } from "../foundation/exam/adaptivePlanning";
import {
  normalizeAnswers,
  normalizePassageMarks,
  normalizeQuestionFlags,
  type AttemptAdaptiveState,
  type AttemptAnswers,
  type AttemptPassageMarks,
  type AttemptQuestionFlags,
  type AttemptRecord,
} from "../foundation/exam/attemptRepository";
import { readExamDraft, type ExamDraft, type TakeRules } from "../foundation/exam/examDocument";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import type { TimerValues } from "./takeTimers";
import { isRecord } from "../foundation/records";

export type AdaptivePhase = "active" | "locking" | "generating" | "billing" | "ready" | "failed";

export interface TakeSetup {
  accountId: string;
  /** Null: the exam is taken without storing anything. */
  attemptId: string | null;
  startedAt: string;
  exam: ExamDraft;
  rules: TakeRules;
  /** 0 is untimed. */
  durationSeconds: number;
  answers: AttemptAnswers;
  flags: AttemptQuestionFlags;
  marks: AttemptPassageMarks;
  values: TimerValues;
  adaptiveState: AttemptAdaptiveState | null;
  frozen: string[];
  phase: AdaptivePhase;
  /** The stored attempt's revision the screen starts from; none for an exam taken without an attempt. */
  revision?: number;
}

/** A route state with the exam to take in it. */
export type TakeStart = TakeRouteState & { draft: ExamDraft };

const isCount = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

function readAdaptiveState(value: unknown): AttemptAdaptiveState | undefined {
  if (!isRecord(value)) return undefined;
  const { hiddenLevel, blockIndex, pausedForGeneration } = value;
  if (typeof hiddenLevel !== "number" || !Number.isFinite(hiddenLevel) || !isCount(blockIndex)) return undefined;
  return { hiddenLevel, blockIndex, pausedForGeneration: pausedForGeneration === true };
}

/**
 * The route state when it names an account and either an attempt or, without one, a readable exam; the rest
 * is read defensively. A state naming an attempt is read for its names alone: the attempt is read as stored.
 */
export function readTakeRoute(value: unknown): TakeRouteState | null {
  if (!isRecord(value) || typeof value.accountId !== "string") return null;
  const attemptId = typeof value.attemptId === "string" ? value.attemptId : "";
  if (attemptId !== "") return { accountId: value.accountId, attemptId };
  const draft = readExamDraft(value.draft);
  if (!draft.ok) return null;
  const adaptiveState = readAdaptiveState(value.adaptiveState);
  return {
    accountId: value.accountId,
    draft: draft.value,
    attemptId,
    startedAt: typeof value.startedAt === "string" ? value.startedAt : "",
    durationSeconds: isCount(value.durationSeconds) ? value.durationSeconds : NaN,
    ...(isCount(value.elapsedSeconds) ? { elapsedSeconds: value.elapsedSeconds } : {}),
    ...(value.initialAnswers !== undefined ? { initialAnswers: normalizeAnswers(value.initialAnswers) } : {}),
    ...(value.initialQuestionFlags !== undefined ? { initialQuestionFlags: normalizeQuestionFlags(value.initialQuestionFlags) } : {}),
    ...(value.initialPassageMarks !== undefined ? { initialPassageMarks: normalizePassageMarks(value.initialPassageMarks) } : {}),
    ...(adaptiveState ? { adaptiveState } : {}),
    ...(isRecord(value.timerState) ? { timerState: value.timerState } : {}),
  };
}

/** The start of a stored attempt, everything taken from the record; null when its exam cannot be read. */
export function startOfAttempt(accountId: string, record: AttemptRecord): TakeStart | null {
  const draft = readExamDraft(record.exam?.content_json);
  if (!draft.ok) return null;
  const adaptiveState = readAdaptiveState(record.adaptive_state_json);
  return {
    accountId,
    draft: draft.value,
    attemptId: record.id,
    startedAt: record.started_at ?? "",
    durationSeconds: isCount(record.duration_seconds) ? record.duration_seconds : NaN,
    elapsedSeconds: isCount(record.elapsed_seconds) ? record.elapsed_seconds : 0,
    initialAnswers: record.answers_json,
    initialQuestionFlags: record.question_flags_json,
    initialPassageMarks: record.passage_marks_json,
    ...(adaptiveState ? { adaptiveState } : {}),
    ...(isRecord(record.timer_state_json) ? { timerState: record.timer_state_json } : {}),
  };
}

function readSectionSeconds(value: unknown): number[] | null {
  return Array.isArray(value) && value.every(isCount) ? [...value] : null;
}

function readQuestionSeconds(value: unknown): Record<string, number> | null {
  if (!isRecord(value)) return null;
  return Object.fromEntries(Object.entries(value).filter(([, seconds]) => isCount(seconds))) as Record<string, number>;
}

/** Without take rules an exam is taken freely within its own duration. */
export function rulesOf(exam: ExamDraft): TakeRules {
  return exam.rules ?? { mode: "flexible", navigation: "free", totalMinutes: exam.durationMinutes ?? 0 };
}

function durationOf(route: TakeStart, rules: TakeRules, exam: ExamDraft): number {
  if (isCount(route.durationSeconds)) return route.durationSeconds;
  if (rules.totalMinutes === null) return 0;
  const minutes = rules.totalMinutes ?? exam.durationMinutes ?? 0;
  return Number.isFinite(minutes) && minutes > 0 ? Math.round(minutes * 60) : 0;
}

function initialPhase(exam: ExamDraft, state: AttemptAdaptiveState | null): AdaptivePhase {
  const plan = exam.adaptivePlan;
  if (!plan || !state || !state.pausedForGeneration) return "active";
  if (!isBlockGenerated(exam, plan, state.blockIndex)) return "failed";
  const unsettled = exam.fundedAiParentJobId !== undefined && exam.fundedAiSettledBlockIndex !== state.blockIndex;
  return unsettled ? "billing" : "ready";
}

export function takeSetupOf(route: TakeStart, revision?: number): TakeSetup {
  const exam = route.draft;
  const rules = rulesOf(exam);
  const timer = isRecord(route.timerState) ? route.timerState : {};
  const questions = exam.questions;
  const plan = exam.adaptivePlan;
  const adaptiveState = route.adaptiveState ?? null;

  let currentIndex = 0;
  if (isCount(timer.currentIndex) && timer.currentIndex < questions.length) currentIndex = timer.currentIndex;
  else if (plan && adaptiveState)
    currentIndex = isBlockGenerated(exam, plan, adaptiveState.blockIndex)
      ? blockQuestionRange(plan, adaptiveState.blockIndex)[0]
      : Math.max(0, questions.length - 1);

  const stored = readQuestionSeconds(timer.questionSecondsRemaining);
  const perQuestion = rules.perQuestionSeconds;
  const questionSeconds = perQuestion
    ? { ...Object.fromEntries(questions.map((q) => [q.id, perQuestion])), ...stored }
    : stored;

  const frozen =
    plan && adaptiveState ? questions.slice(0, blockQuestionRange(plan, adaptiveState.blockIndex)[0]).map((q) => q.id) : [];

  return {
    accountId: route.accountId,
    attemptId: route.attemptId !== "" ? route.attemptId : null,
    startedAt: route.startedAt ?? "",
    exam,
    rules,
    durationSeconds: durationOf(route, rules, exam),
    answers: route.initialAnswers ?? {},
    flags: route.initialQuestionFlags ?? {},
    marks: route.initialPassageMarks ?? {},
    values: {
      currentIndex,
      elapsedSeconds: route.elapsedSeconds ?? 0,
      sectionSeconds: readSectionSeconds(timer.sectionSecondsRemaining) ?? rules.sectionTimerMinutes?.map((m) => m * 60) ?? null,
      questionSeconds,
      lockedSections: Array.isArray(timer.lockedSections) ? timer.lockedSections.filter(isCount) : [],
      lockedQuestions: Array.isArray(timer.lockedQuestions)
        ? timer.lockedQuestions.filter((id): id is string => typeof id === "string")
        : [],
    },
    adaptiveState,
    frozen,
    phase: initialPhase(exam, adaptiveState),
    ...(revision !== undefined ? { revision } : {}),
  };
}
