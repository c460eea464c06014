// The clocks of an exam being taken: what one second does to them, what the screen shows of them, and
// the seconds that really passed. Pure, apart from the monotonic clock the counter reads.
import type { DraftQuestion, Navigation } from "../foundation/exam/examDocument";
import { timerAnnouncementSeconds } from "../foundation/exam/takeTiming";

/** What the clocks of an attempt stand at; stored with the attempt as its timer state. */
export interface TimerValues {
  currentIndex: number;
  elapsedSeconds: number;
  /** Seconds left per section; null without section timers. */
  sectionSeconds: number[] | null;
  /** Question id to seconds left; null without question timers. */
  questionSeconds: Record<string, number> | null;
  lockedSections: number[];
  lockedQuestions: string[];
}

/** The stored form of the clocks. */
export interface TimerState {
  currentIndex: number;
  sectionSecondsRemaining: number[] | null;
  questionSecondsRemaining: Record<string, number> | null;
  lockedSections: number[];
  lockedQuestions: string[];
}

export function timerStateOf(values: TimerValues): TimerState {
  return {
    currentIndex: values.currentIndex,
    sectionSecondsRemaining: values.sectionSeconds ? [...values.sectionSeconds] : null,
    questionSecondsRemaining: values.questionSeconds ? { ...values.questionSeconds } : null,
    lockedSections: [...values.lockedSections],
    lockedQuestions: [...values.lockedQuestions],
  };
}

type Question = Pick<DraftQuestion, "id" | "sectionIndex">;

export interface TickContext {
  questions: readonly Question[];
  sectionCount: number;
  navigation: Navigation;
  /** 0 is untimed. */
  durationSeconds: number;
  /** False once the time-up rule has started its automatic submissions. */
  mayAutoSubmit: boolean;
}

/** "time_up": the exam's time ran out; "no_section_left": a section ran out with nowhere to go. */
export type Finish = "time_up" | "no_section_left" | null;

export function remainingExamSeconds(durationSeconds: number, elapsedSeconds: number): number {
  return durationSeconds === 0 ? Infinity : Math.max(0, durationSeconds - elapsedSeconds);
}

/** One second of the exam. The result is new; the values given are left as they are. */
export function tickOnce(context: TickContext, values: TimerValues): { values: TimerValues; finish: Finish } {
  const next: TimerValues = {
    ...values,
    elapsedSeconds: values.elapsedSeconds + 1,
    sectionSeconds: values.sectionSeconds ? [...values.sectionSeconds] : null,
    questionSeconds: values.questionSeconds ? { ...values.questionSeconds } : null,
    lockedSections: [...values.lockedSections],
    lockedQuestions: [...values.lockedQuestions],
  };
  const question = context.questions[next.currentIndex];
  const section = question?.sectionIndex ?? 0;
  const sectionWasOpen = !next.lockedSections.includes(section);
  if (next.sectionSeconds && sectionWasOpen && next.sectionSeconds[section] !== undefined)
    next.sectionSeconds[section] = Math.max(0, next.sectionSeconds[section] - 1);
  const questionWasOpen = question !== undefined && !next.lockedQuestions.includes(question.id);
  if (next.questionSeconds && question && questionWasOpen && Object.hasOwn(next.questionSeconds, question.id))
    next.questionSeconds[question.id] = Math.max(0, next.questionSeconds[question.id] - 1);

  if (context.durationSeconds !== 0 && remainingExamSeconds(context.durationSeconds, next.elapsedSeconds) === 0 && context.mayAutoSubmit)
    return { values: next, finish: "time_up" };

  if (sectionWasOpen && next.sectionSeconds?.[section] === 0) {
    next.lockedSections.push(section);
    const open = (i: number) => !next.lockedSections.includes(i);
    const sections = Array.from({ length: context.sectionCount }, (_, i) => i);
    const target =
      sections.find((i) => i > section && open(i)) ??
      (context.navigation === "free" ? sections.find((i) => i < section && open(i)) : undefined);
    if (target === undefined) return { values: next, finish: "no_section_left" };
    const first = context.questions.findIndex((q) => q.sectionIndex === target);
    if (first >= 0) next.currentIndex = first;
    return { values: next, finish: null };
  }

  if (question && questionWasOpen && next.questionSeconds?.[question.id] === 0) {
    next.lockedQuestions.push(question.id);
    const following = context.questions.findIndex(
      (q, i) => i > next.currentIndex && !next.lockedQuestions.includes(q.id) && !next.lockedSections.includes(q.sectionIndex),
    );
    if (following >= 0) {
      if (context.navigation === "section_only" && context.questions[following].sectionIndex !== section)
        next.lockedSections.push(section);
      next.currentIndex = following;
    }
  }
  return { values: next, finish: null };
}

export interface ShownTimers {
  /** Null when untimed. */
  exam: number | null;
  /** The current section's entry, else the sum of its questions' entries; null without either timer. */
  section: number | null;
  /** The current question's own entry, when it has one. */
  question: number | null;
}

export function shownTimers(questions: readonly Question[], durationSeconds: number, values: TimerValues): ShownTimers {
  const question = questions[values.currentIndex];
  const section = question?.sectionIndex ?? 0;
  const { sectionSeconds, questionSeconds } = values;
  let sectionShown: number | null = null;
  if (sectionSeconds) sectionShown = sectionSeconds[section] ?? null;
  else if (questionSeconds)
    sectionShown = questions.filter((q) => q.sectionIndex === section).reduce((sum, q) => sum + (questionSeconds[q.id] ?? 0), 0);
  return {
    exam: durationSeconds === 0 ? null : remainingExamSeconds(durationSeconds, values.elapsedSeconds),
    section: sectionShown,
    question: question && questionSeconds && Object.hasOwn(questionSeconds, question.id) ? questionSeconds[question.id] : null,
  };
}

export const SECTION_WARNING_SECONDS = 60;

export type TimerKind = keyof ShownTimers;

/**
 * The announcement due now, if any: of the shown timer with the fewest seconds left (exam, section,
 * question in that order on ties), when those seconds are an announcement point.
 */
export function dueAnnouncement(timers: ShownTimers): { kind: TimerKind; seconds: number } | null {
  let urgent: { kind: TimerKind; seconds: number } | null = null;
  for (const kind of ["exam", "section", "question"] as const) {
    const seconds = timers[kind];
    if (seconds !== null && (urgent === null || seconds < urgent.seconds)) urgent = { kind, seconds };
  }
  if (urgent === null || timerAnnouncementSeconds(urgent.seconds) === null) return null;
  return urgent;
}

/**
 * Whole seconds that passed since the counter started and were not yet taken. It reads a monotonic clock,
 * so seconds in which the page's timers did not fire (a hidden or suspended window) are still counted.
 */
export function createSecondsCounter(now: () => number = () => performance.now()) {
  const anchor = now();
  let taken = 0;
  // Fractional clock readings must not lose a second to rounding.
  const sinceAnchor = () => now() - anchor + 1e-6;
  return {
    take(): number {
      const passed = Math.floor(sinceAnchor() / 1000);
      const due = Math.max(0, passed - taken);
      taken += due;
      return due;
    },
    /** Milliseconds until the next whole second. */
    untilNext(): number {
      return Math.max(1, Math.ceil(1000 - (sinceAnchor() % 1000)));
    },
  };
}
