// The taking screen's state and everything that changes it: answers, flags and marks, moving between
// questions, the clocks, background saves, pausing, submitting, and the phases of an adaptive exam.
// Every asynchronous step reads the newest snapshot, never the one of the moment it was scheduled.
import { gradeObjective } from "../foundation/exam/answerChecking";
import { blockQuestionRange, blockScorePercent, nextHiddenLevel } from "../foundation/exam/adaptivePlanning";
import {
  attemptSummaryOf,
  normalizeQuestionFlags,
  PASSAGE_MARK_LIMIT,
  togglePassageMark,
  type AttemptAdaptiveState,
  type AttemptAnswers,
  type AttemptPassageMark,
  type AttemptPassageMarks,
  type AttemptQuestionFlags,
  type AttemptRepository,
} from "../foundation/exam/attemptRepository";
import { readExamDraft, type ExamDraft, type TakeRules } from "../foundation/exam/examDocument";
import type { ResultsRouteState } from "../foundation/exam/routeStates";
import { examHomePath, resultsPath } from "../foundation/routes";
import type { Json } from "../platform";
import type { generateNextAdaptiveBlock } from "./adaptiveBlockGeneration";
import { createAutosaveQueue } from "./autosaveQueue";
import { blockWritingOf, forgetBlockWriting, noteBlockWriting } from "./blockWriting";
import { canAnswer, canVisit, nextMove, previousIndex, unansweredCount, type Position } from "./takeNavigation";
import type { AdaptivePhase, TakeSetup } from "./takeSession";
import { createSecondsCounter, tickOnce, timerStateOf, type TimerValues } from "./takeTimers";

export const AUTOSAVE_INTERVAL_MS = 5000;
/** The time-up rule submits by itself at most this often. */
export const AUTOMATIC_SUBMISSIONS = 2;

export type SaveError = "" | "answersNotSaved" | "pauseAttemptFailed";

export interface TakeSnapshot {
  exam: ExamDraft;
  answers: AttemptAnswers;
  flags: AttemptQuestionFlags;
  marks: AttemptPassageMarks;
  values: TimerValues;
  frozen: string[];
  adaptiveState: AttemptAdaptiveState | null;
  phase: AdaptivePhase;
  submitting: boolean;
  pausing: boolean;
  saveError: SaveError;
  submitError: "" | "submitAttemptFailed";
  generationMessage: string;
  /** Why the last block could not be written (null when it was not tried or the failure is unknown). */
  generationError: unknown;
  /** Open while the unanswered-questions confirmation is. */
  unansweredCount: number | null;
  earlySubmitOpen: boolean;
}

/** What the screen reaches outside itself: the attempt repository's calls for taking an attempt, and more. */
type AttemptCalls = "checkpointAttempt" | "pauseAttempt" | "submitAttempt" | "submitAdaptiveBlock" | "continueAdaptiveAttempt";
export interface TakeDeps extends Pick<AttemptRepository, AttemptCalls> {
  generateNextAdaptiveBlock: typeof generateNextAdaptiveBlock;
  navigate(path: string, options: { replace: true; state?: unknown }): void;
  /**
   * The stored attempt moved on from the state this screen holds (another page saved it): the screen is
   * started again from storage. This controller stores nothing more.
   */
  reloadFromStorage?: () => void;
  /** A monotonic clock in milliseconds. */
  now?: () => number;
}

export interface TakeController {
  getSnapshot(): TakeSnapshot;
  subscribe(listener: () => void): () => void;
  readonly attemptId: string | null;
  readonly rules: TakeRules;
  readonly durationSeconds: number;
  /** Starts the clocks and background saves; again after a dispose. */
  start(): void;
  /** Stops them and saves what is not saved yet. */
  dispose(): void;
  /**
   * The program is about to end: sends what is not stored yet (after a move being stored and the save in
   * flight) and settles once it is stored or has failed.
   */
  saveBeforeExit(): Promise<void>;
  position(): Position;
  setAnswer(value: number | string): void;
  toggleFlag(): void;
  setFlagNote(note: string): void;
  /** Removes the mark when its id is marked, else adds it. */
  toggleMark(mark: AttemptPassageMark): void;
  goTo(index: number): void;
  previous(): void;
  next(): void;
  /** Whether the submit control finishes the exam rather than one adaptive block. */
  submitsExam(): boolean;
  requestSubmit(): void;
  confirmSubmit(): void;
  cancelSubmit(): void;
  pause(): Promise<void>;
  saveAndExit(): Promise<void>;
  openEarlySubmit(): void;
  cancelEarlySubmit(): void;
  confirmEarlySubmit(): void;
  retryGeneration(): Promise<void>;
  continueExam(): Promise<void>;
}

const marksArgument = (marks: AttemptPassageMarks) => (Object.keys(marks).length > 0 ? marks : undefined);
const asJson = (value: unknown) => value as Json;
// The learner's work as a checkpoint and a pause send it: answers, flags, time used, clocks and marks.
const workOf = (s: TakeSnapshot) =>
  [s.answers, s.flags, s.values.elapsedSeconds, asJson(timerStateOf(s.values)), marksArgument(s.marks)] as const;
// The core's refusal of a save made from an older state, or the service's after its own retry.
const isRevisionConflict = (error: unknown) => (error as { code?: unknown } | null)?.code === "revision_conflict";

export function createTakeController(setup: TakeSetup, deps: TakeDeps): TakeController {
  const { accountId, attemptId, rules, durationSeconds } = setup;
  const now = deps.now ?? (() => performance.now());
  // The stored revision this screen's work stands on: each of its own changes that the core counts moves it.
  let revision = setup.revision;
  // Opened on an attempt whose block was being written when the page went (it was loaded anew): the
  // screen waits for that writing instead of offering a retry.
  const writingUnderWay = setup.phase === "failed" && attemptId !== null && blockWritingOf(attemptId) !== null;
  let writingResumed = false;

  let snapshot: TakeSnapshot = {
    exam: setup.exam,
    answers: setup.answers,
    flags: setup.flags,
    marks: setup.marks,
    values: setup.values,
    frozen: setup.frozen,
    adaptiveState: setup.adaptiveState,
    phase: writingUnderWay ? "generating" : setup.phase,
    submitting: false,
    pausing: false,
    saveError: "",
    submitError: "",
    generationMessage: "",
    generationError: null,
    unansweredCount: null,
    earlySubmitOpen: false,
  };
  const listeners = new Set<() => void>();
  let running = false;
  // Set at once, before any wait: a time-up tick, a second click and a confirmation cannot submit twice.
  let submissionGuard = false;
  let continuing = false;
  let automaticSubmissions = 0;
  // A section ran out with nowhere to go while a pause was under way: the exam ends if the pause fails.
  let finishAfterPause = false;
  let left = false;
  // A move that closes questions or a section, on its way to storage: the screen shows it once it is stored.
  let moving: Promise<void> | null = null;
  let tick: { counter: ReturnType<typeof createSecondsCounter>; handle: ReturnType<typeof setTimeout> } | null = null;
  let autosaveTimer: ReturnType<typeof setInterval> | null = null;

  const update = (patch: Partial<TakeSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    reconcileTimers();
    for (const listener of listeners) listener();
  };

  const queue = createAutosaveQueue(
    async () => {
      if (attemptId === null || left) return;
      const s = snapshot;
      try {
        await deps.checkpointAttempt(attemptId, ...workOf(s), revision);
      } catch (error) {
        if (!isRevisionConflict(error)) throw error;
        // Never written over newer work: this screen gives way to what is stored.
        left = true;
        void queue.close();
        deps.reloadFromStorage?.();
        return;
      }
      if (revision !== undefined) revision += 1;
    },
    () => update({ saveError: "" }),
    () => update({ saveError: "answersNotSaved" }),
  );

  const position = (): Position => ({
    questions: snapshot.exam.questions,
    navigation: rules.navigation,
    currentIndex: snapshot.values.currentIndex,
    lockedSections: snapshot.values.lockedSections,
    lockedQuestions: snapshot.values.lockedQuestions,
    frozen: snapshot.frozen,
  });

  // ---- Clocks ----

  function reconcileTimers() {
    const active = running && !snapshot.submitting && snapshot.phase === "active";
    if (active && tick === null) {
      const counter = createSecondsCounter(now);
      const current = { counter, handle: setTimeout(() => onTick(current), counter.untilNext()) };
      tick = current;
    } else if (!active && tick !== null) {
      clearTimeout(tick.handle);
      tick = null;
    }
    const saving = active && attemptId !== null && !snapshot.pausing;
    if (saving && autosaveTimer === null)
      autosaveTimer = setInterval(() => {
        catchUp();
        queue.request();
      }, AUTOSAVE_INTERVAL_MS);
    else if (!saving && autosaveTimer !== null) {
      clearInterval(autosaveTimer);
      autosaveTimer = null;
    }
  }

  // Every second that passed is played, also those of a page whose timers stood still for a while.
  function catchUp() {
    const current = tick;
    if (current === null) return;
    for (let due = current.counter.take(); due > 0 && tick === current; due--) oneSecond();
  }

  function onTick(current: NonNullable<typeof tick>) {
    if (tick !== current) return;
    catchUp();
    if (tick === current) current.handle = setTimeout(() => onTick(current), current.counter.untilNext());
  }

  function oneSecond() {
    const s = snapshot;
    const { values, finish } = tickOnce(
      {
        questions: s.exam.questions,
        sectionCount: s.exam.sections.length,
        navigation: rules.navigation,
        durationSeconds,
        // Not while a pause or another submission is under way: they would race for the attempt.
        mayAutoSubmit: automaticSubmissions < AUTOMATIC_SUBMISSIONS && !submissionGuard && !s.pausing,
      },
      s.values,
    );
    update({ values });
    // A section or a question closed by its clock is stored at once, not with the next 5-second save.
    if (finish === null && closesAny(s.values, values)) queue.request();
    if (finish === "time_up") automaticSubmissions += 1;
    if (finish === "no_section_left" && s.pausing) finishAfterPause = true;
    else if (finish !== null) void finishExam();
  }

  // ---- Submitting ----

  function resultsState(s: TakeSnapshot, objective: ReturnType<typeof gradeObjective>, adaptiveState: AttemptAdaptiveState | null): ResultsRouteState {
    return {
      accountId,
      ...(attemptId !== null ? { attemptId } : {}),
      status: s.exam.questions.some((q) => q.type === "open_response") ? "grading_pending" : "graded",
      draft: s.exam,
      answers: s.answers,
      questionFlags: s.flags,
      grading: { objective },
      durationSeconds,
      elapsedSeconds: s.values.elapsedSeconds,
      ...(adaptiveState ? { adaptiveState } : {}),
    };
  }

  async function submitWith(adaptiveState: AttemptAdaptiveState | null) {
    if (submissionGuard) return;
    submissionGuard = true;
    update({ submitting: true, submitError: "" });
    await moving;
    await queue.close();
    const s = snapshot;
    const objective = gradeObjective(s.exam, s.answers);
    try {
      if (attemptId !== null)
        await deps.submitAttempt(attemptId, s.answers, s.flags, objective, s.values.elapsedSeconds, marksArgument(s.marks));
    } catch {
      submissionGuard = false;
      queue.resume();
      update({ submitting: false, submitError: "submitAttemptFailed" });
      return;
    }
    left = true;
    deps.navigate(resultsPath(attemptId ?? undefined), { replace: true, state: resultsState(s, objective, adaptiveState) });
  }

  const newLevel = (s: TakeSnapshot, state: AttemptAdaptiveState) =>
    nextHiddenLevel(state.hiddenLevel, blockScorePercent(gradeObjective(s.exam, s.answers), s.exam.adaptivePlan!, state.blockIndex));

  /** An adaptive exam whose last block is on screen and not yet handed in. */
  function onLastOpenBlock(s: TakeSnapshot): boolean {
    const plan = s.exam.adaptivePlan;
    const state = s.adaptiveState;
    return !!plan && !!state && state.blockIndex < plan.blocks.length && state.blockIndex + 1 >= plan.blocks.length;
  }

  async function finishExam() {
    if (submissionGuard) return;
    const s = snapshot;
    if (!(onLastOpenBlock(s) && attemptId !== null)) {
      await submitWith(s.adaptiveState);
      return;
    }
    submissionGuard = true;
    await moving;
    await queue.pauseAndDrain();
    const live = snapshot;
    const state = live.adaptiveState!;
    const blocks = live.exam.adaptivePlan!.blocks.length;
    const level = newLevel(live, state);
    try {
      await deps.submitAdaptiveBlock(attemptId, live.answers, live.flags, live.values.elapsedSeconds, level, blocks, true, marksArgument(live.marks));
    } catch {
      submissionGuard = false;
      queue.resume();
      update({ submitError: "submitAttemptFailed" });
      return;
    }
    if (revision !== undefined) revision += 1;
    const finished = { hiddenLevel: level, blockIndex: blocks, pausedForGeneration: false };
    update({ adaptiveState: finished });
    submissionGuard = false;
    await submitWith(finished);
  }

  async function generateBlock() {
    if (attemptId === null) return;
    update({ phase: "generating", generationMessage: "", generationError: null });
    const jobId = noteBlockWriting(attemptId);
    try {
      const grown = readExamDraft(
        await deps.generateNextAdaptiveBlock(attemptId, (message) => update({ generationMessage: message }), jobId),
      );
      if (!grown.ok) throw new Error(grown.error);
      const exam = grown.value;
      let values = snapshot.values;
      const perQuestion = rules.perQuestionSeconds;
      if (perQuestion) {
        const seconds = { ...values.questionSeconds };
        for (const question of exam.questions) if (!Object.hasOwn(seconds, question.id)) seconds[question.id] = perQuestion;
        values = { ...values, questionSeconds: seconds };
      }
      update({ exam, values, phase: "ready" });
    } catch (error) {
      const billing = error instanceof Error && error.message === "confirming_billing";
      update(billing ? { phase: "billing" } : { generationError: error, phase: "failed" });
    } finally {
      forgetBlockWriting(attemptId);
    }
  }

  async function submitBlock() {
    const s = snapshot;
    const plan = s.exam.adaptivePlan;
    const state = s.adaptiveState;
    if (!plan || !state || attemptId === null) {
      await finishExam();
      return;
    }
    update({ phase: "locking", submitError: "" });
    // From here the next block is on its way: a page loaded anew waits for it.
    noteBlockWriting(attemptId);
    await queue.pauseAndDrain();
    const live = snapshot;
    const level = newLevel(live, state);
    const next = state.blockIndex + 1;
    try {
      await deps.submitAdaptiveBlock(
        attemptId,
        live.answers,
        live.flags,
        live.values.elapsedSeconds,
        level,
        next,
        next >= plan.blocks.length,
        marksArgument(live.marks),
      );
    } catch {
      forgetBlockWriting(attemptId);
      queue.resume();
      update({ phase: "active", submitError: "submitAttemptFailed" });
      return;
    }
    if (revision !== undefined) revision += 1;
    const [first, end] = blockQuestionRange(plan, state.blockIndex);
    const submitted = live.exam.questions.slice(first, end).map((q) => q.id);
    update({
      frozen: [...new Set([...snapshot.frozen, ...submitted])],
      adaptiveState: { hiddenLevel: level, blockIndex: next, pausedForGeneration: true },
    });
    queue.resume();
    await generateBlock();
  }

  function submitsExam(): boolean {
    const plan = snapshot.exam.adaptivePlan;
    const state = snapshot.adaptiveState;
    return !plan || !state || state.blockIndex + 1 >= plan.blocks.length;
  }

  // ---- Leaving ----

  async function pauseThenLeave(withSummary: boolean) {
    if (attemptId === null) {
      left = true;
      deps.navigate(examHomePath(), { replace: true });
      return;
    }
    const s = snapshot;
    try {
      const paused = await deps.pauseAttempt(attemptId, ...workOf(s));
      left = true;
      deps.navigate(
        examHomePath(),
        withSummary && paused ? { replace: true, state: { pausedAttempt: attemptSummaryOf(paused) } } : { replace: true },
      );
    } catch {
      queue.resume();
      update({ saveError: "pauseAttemptFailed" });
    }
  }

  // ---- Changes by the learner ----

  const changeQuestion = (index: number, lockedSections = snapshot.values.lockedSections) => {
    update({ values: { ...snapshot.values, currentIndex: index, lockedSections } });
  };

  // Whether going from `before` to `after` closes what the learner could still go back to or change: a
  // section, a question locked by its clock, or under no going back the questions passed.
  function closesAny(before: TimerValues, after: TimerValues): boolean {
    return (
      (rules.navigation === "no_backtracking" && after.currentIndex > before.currentIndex) ||
      after.lockedSections.some((i) => !before.lockedSections.includes(i)) ||
      after.lockedQuestions.some((id) => !before.lockedQuestions.includes(id))
    );
  }

  // A move that closes something is stored before the screen shows where it leads: closing the window, a
  // signal or a web process that ends right after it cannot reopen what the rules closed. When storing fails
  // the screen says so and stays. Nothing changes the work meanwhile (`taking` is false), so the stored
  // checkpoint holds all of it.
  function moveTo(index: number, lockedSections = snapshot.values.lockedSections) {
    const target = { ...snapshot.values, currentIndex: index, lockedSections };
    if (attemptId === null || !closesAny(snapshot.values, target)) {
      changeQuestion(index, lockedSections);
      return;
    }
    moving = (async () => {
      await queue.pauseAndDrain();
      const s = snapshot;
      const values = { ...s.values, currentIndex: index, lockedSections: [...new Set([...s.values.lockedSections, ...lockedSections])] };
      try {
        await deps.checkpointAttempt(attemptId, s.answers, s.flags, s.values.elapsedSeconds, asJson(timerStateOf(values)), marksArgument(s.marks), revision);
      } catch (error) {
        if (isRevisionConflict(error)) {
          left = true;
          deps.reloadFromStorage?.();
          return;
        }
        queue.resume();
        update({ saveError: "answersNotSaved" });
        return;
      }
      if (revision !== undefined) revision += 1;
      queue.resume();
      // The clocks ran on meanwhile: what they closed stays closed.
      const live = snapshot.values;
      update({
        values: { ...live, currentIndex: index, lockedSections: [...new Set([...live.lockedSections, ...values.lockedSections])] },
        saveError: "",
      });
    })().finally(() => {
      moving = null;
    });
  }

  const currentQuestion = () => snapshot.exam.questions[snapshot.values.currentIndex];
  const taking = () => snapshot.phase === "active" && !snapshot.submitting && moving === null;

  function confirmSubmit() {
    if (!taking()) return;
    update({ unansweredCount: null });
    if (submitsExam()) void finishExam();
    else void submitBlock();
  }

  const onVisibility = () => {
    if (document.visibilityState !== "hidden") return;
    catchUp();
    queue.request();
  };

  return {
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    attemptId,
    rules,
    durationSeconds,
    start() {
      if (running) return;
      running = true;
      document.addEventListener("visibilitychange", onVisibility);
      reconcileTimers();
      if (writingUnderWay && !writingResumed) {
        writingResumed = true;
        void generateBlock();
      } else if (attemptId !== null && snapshot.phase === "active" && !snapshot.adaptiveState?.pausedForGeneration) {
        // A note left by a block submission that never landed.
        forgetBlockWriting(attemptId);
      }
    },
    dispose() {
      if (!running) return;
      running = false;
      document.removeEventListener("visibilitychange", onVisibility);
      reconcileTimers();
      if (!left) queue.request();
    },
    async saveBeforeExit() {
      await moving;
      if (attemptId === null || left) return;
      catchUp();
      queue.request();
      await queue.settle();
    },
    position,
    setAnswer(value) {
      const question = currentQuestion();
      if (!taking() || !question || !canAnswer(position())) return;
      update({ answers: { ...snapshot.answers, [question.id]: value }, unansweredCount: null });
      queue.request();
    },
    toggleFlag() {
      const question = currentQuestion();
      if (!taking() || !question) return;
      const flags = { ...snapshot.flags };
      if (Object.hasOwn(flags, question.id)) delete flags[question.id];
      else flags[question.id] = { note: "" };
      update({ flags });
      queue.request();
    },
    setFlagNote(note) {
      const question = currentQuestion();
      if (!taking() || !question || !Object.hasOwn(snapshot.flags, question.id)) return;
      // Cut here as well: the store refuses a longer note, and every later save with it.
      update({ flags: { ...snapshot.flags, ...normalizeQuestionFlags({ [question.id]: { note } }) } });
      queue.request();
    },
    toggleMark(mark) {
      if (!taking()) return;
      // One mark past the store's limit would make every later save fail.
      if (!Object.hasOwn(snapshot.marks, mark.id) && Object.keys(snapshot.marks).length >= PASSAGE_MARK_LIMIT) return;
      update({ marks: togglePassageMark(snapshot.marks, mark) });
      queue.request();
    },
    goTo(index) {
      if (taking() && canVisit(position(), index)) moveTo(index);
    },
    previous() {
      const index = previousIndex(position());
      if (taking() && index !== null) changeQuestion(index);
    },
    next() {
      const next = nextMove(position());
      if (!taking() || next === null) return;
      const locked = snapshot.values.lockedSections;
      moveTo(next.index, next.leavesSection === null || locked.includes(next.leavesSection) ? locked : [...locked, next.leavesSection]);
    },
    submitsExam,
    requestSubmit() {
      if (!taking()) return;
      const s = snapshot;
      const plan = s.exam.adaptivePlan;
      const state = s.adaptiveState;
      const range: [number, number] =
        plan && state && state.blockIndex < plan.blocks.length ? blockQuestionRange(plan, state.blockIndex) : [0, s.exam.questions.length];
      const count = unansweredCount(s.exam.questions, s.answers, range);
      if (count > 0) update({ unansweredCount: count });
      else confirmSubmit();
    },
    confirmSubmit,
    cancelSubmit() {
      update({ unansweredCount: null });
    },
    async pause() {
      catchUp();
      if (snapshot.phase !== "active" || snapshot.pausing || submissionGuard) return;
      update({ pausing: true });
      await moving;
      await queue.pauseAndDrain();
      await pauseThenLeave(true);
      update({ pausing: false });
      if (finishAfterPause && !left) {
        finishAfterPause = false;
        void finishExam();
      }
    },
    async saveAndExit() {
      if (snapshot.phase !== "failed" || snapshot.pausing || submissionGuard) return;
      update({ pausing: true });
      await queue.close();
      await pauseThenLeave(false);
      update({ pausing: false });
    },
    openEarlySubmit() {
      if (snapshot.phase === "failed") update({ earlySubmitOpen: true });
    },
    cancelEarlySubmit() {
      update({ earlySubmitOpen: false });
    },
    confirmEarlySubmit() {
      update({ earlySubmitOpen: false });
      void submitWith(snapshot.adaptiveState);
    },
    async retryGeneration() {
      if (snapshot.phase === "failed" || snapshot.phase === "billing") await generateBlock();
    },
    async continueExam() {
      if (snapshot.phase !== "ready" || continuing || attemptId === null) return;
      continuing = true;
      try {
        await deps.continueAdaptiveAttempt(attemptId);
      } catch {
        update({ saveError: "answersNotSaved" });
        return;
      } finally {
        continuing = false;
      }
      const plan = snapshot.exam.adaptivePlan;
      const state = snapshot.adaptiveState;
      update({
        adaptiveState: state && { ...state, pausedForGeneration: false },
        values: { ...snapshot.values, currentIndex: plan && state ? blockQuestionRange(plan, state.blockIndex)[0] : snapshot.values.currentIndex },
        phase: "active",
      });
    },
  };
}
