// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DraftSection, ExamDraft, TakeRules } from "../foundation/exam/examDocument";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { normalizeAttempt } from "../foundation/exam/attemptRepository";
import { readTakeRoute, startOfAttempt, takeSetupOf, type TakeStart } from "./takeSession";

const section = (title: string, itemCount: number): DraftSection => ({
  title,
  type: "multiple_choice",
  itemCount,
  pointsPerQuestion: 1,
  focus: title,
  pointsLabel: "1 pt",
});

function exam(counts: number[], extra: Partial<ExamDraft> = {}): ExamDraft {
  const sections = counts.map((n, i) => section(`S${i}`, n));
  const draft = draftFromSkeleton({
    id: "e",
    templateId: "t",
    templateName: "Practice",
    timing: "20 minutes",
    durationMinutes: 20,
    questionCount: counts.reduce((a, b) => a + b, 0),
    totalPoints: counts.reduce((a, b) => a + b, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Weather",
    structureSource: "s",
    contentSource: "c",
    contentLanguage: "en",
    sections,
  });
  return { ...draft, ...extra };
}

const route = (draft: ExamDraft, patch: Partial<TakeRouteState> = {}): TakeStart => ({
  accountId: "me",
  draft,
  attemptId: "a1",
  startedAt: "2024-05-01 10:00:00",
  durationSeconds: 600,
  ...patch,
});

// An adaptive exam of three blocks of 2, 2 and 1 questions, with its first `generated` questions written.
function adaptive(generated: number, extra: Partial<ExamDraft> = {}): ExamDraft {
  const full = exam([2, 2, 1]);
  return {
    ...full,
    questions: full.questions.slice(0, generated),
    adaptivePlan: {
      mode: "section",
      blocks: [
        { sectionIndex: 0, questionCount: 2 },
        { sectionIndex: 1, questionCount: 2 },
        { sectionIndex: 2, questionCount: 1 },
      ],
    },
    ...extra,
  };
}

describe("reading the route state", () => {
  it.each<[string, unknown]>([
    ["none", null],
    ["no account", { draft: exam([1]) }],
    ["an exam that cannot be read", { accountId: "me", draft: { questions: 3 } }],
  ])("refuses %s", (_, state) => {
    expect(readTakeRoute(state)).toBeNull();
  });

  it("reads the learner's work defensively and takes no attempt id as none", () => {
    const read = readTakeRoute({
      accountId: "me",
      draft: exam([2]),
      initialAnswers: { "e:q0": 1, "e:q1": { bad: true } },
      initialQuestionFlags: { "e:q0": { note: "x".repeat(200) } },
      adaptiveState: { hiddenLevel: "high", blockIndex: 0 },
      timerState: "soon",
    })!;
    expect([read.initialAnswers, read.initialQuestionFlags!["e:q0"].note.length, read.adaptiveState, read.timerState]).toEqual([
      { "e:q0": 1 },
      160,
      undefined,
      undefined,
    ]);
    expect(takeSetupOf(read as TakeStart).attemptId).toBeNull();
  });

  it("reads a state that names an attempt for its names alone: the attempt is read as stored", () => {
    expect(
      readTakeRoute({ accountId: "me", attemptId: "a1", draft: { questions: 3 }, initialAnswers: { "e:q0": 1 }, elapsedSeconds: 5 }),
    ).toEqual({ accountId: "me", attemptId: "a1" });
  });
});

describe("starting from a stored attempt", () => {
  const stored = (patch: Record<string, unknown>) =>
    normalizeAttempt({
      id: "a1",
      exam_id: "x1",
      account_id: "me",
      status: "in_progress",
      started_at: "2024-05-01 10:00:00",
      submitted_at: null,
      duration_seconds: 600,
      elapsed_seconds: 130,
      answers_json: { "e:q0": 2, "e:q1": "wind" },
      question_flags_json: { "e:q1": { note: "later" } },
      passage_marks_json: {},
      grading_json: null,
      score: null,
      total_points: null,
      adaptive_state_json: null,
      timer_state_json: { currentIndex: 1, sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] },
      exam: { template_id: "t", topic: "Weather", language: "en", content_json: exam([2]) },
      revision: 7,
      ...patch,
    });

  it("takes the work, the time, the place and the revision from the record", () => {
    const setup = takeSetupOf(startOfAttempt("me", stored({}))!, 7);
    expect([setup.attemptId, setup.answers, setup.flags, setup.durationSeconds, setup.values.elapsedSeconds, setup.values.currentIndex, setup.revision]).toEqual([
      "a1",
      { "e:q0": 2, "e:q1": "wind" },
      { "e:q1": { note: "later" } },
      600,
      130,
      1,
      7,
    ]);
  });

  it("takes an adaptive attempt's block state from the record: waiting for a block it does not hold yet", () => {
    const setup = takeSetupOf(
      startOfAttempt("me", stored({ adaptive_state_json: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true }, exam: { content_json: adaptive(2) } }))!,
    );
    expect({ phase: setup.phase, frozen: setup.frozen, state: setup.adaptiveState }).toEqual({
      phase: "failed",
      frozen: ["e:q0", "e:q1"],
      state: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true },
    });
  });

  it("gives none for an exam that cannot be read", () => {
    expect(startOfAttempt("me", stored({ exam: { content_json: { questions: 3 } } }))).toBeNull();
  });
});

describe("the clocks an attempt starts with", () => {
  it.each<[string, Partial<TakeRouteState>, Partial<ExamDraft>, number]>([
    ["the route's duration", { durationSeconds: 90 }, {}, 90],
    ["untimed rules without a route duration", { durationSeconds: undefined }, { rules: { mode: "flexible", navigation: "free", totalMinutes: null } }, 0],
    ["the rules' minutes", { durationSeconds: undefined }, { rules: { mode: "flexible", navigation: "free", totalMinutes: 15 } }, 900],
    ["the exam's own minutes without rules", { durationSeconds: undefined }, {}, 1200],
  ])("duration: %s", (_, patch, extra, seconds) => {
    expect(takeSetupOf(route(exam([2], extra), patch)).durationSeconds).toBe(seconds);
  });

  it("defaults to free navigation within the exam's duration", () => {
    expect(takeSetupOf(route(exam([2]))).rules).toEqual({ mode: "flexible", navigation: "free", totalMinutes: 20 });
  });

  it.each<[string, TakeRules, unknown, Partial<ReturnType<typeof takeSetupOf>["values"]>]>([
    [
      "section timers from the rules",
      { mode: "flexible", navigation: "free", totalMinutes: 10, sectionTimerMinutes: [4, 6] },
      undefined,
      { sectionSeconds: [240, 360], questionSeconds: null },
    ],
    [
      "section timers as saved",
      { mode: "flexible", navigation: "free", totalMinutes: 10, sectionTimerMinutes: [4, 6] },
      { sectionSecondsRemaining: [0, 75], lockedSections: [0], currentIndex: 2 },
      { sectionSeconds: [0, 75], lockedSections: [0], currentIndex: 2 },
    ],
    [
      "question timers from the rules, saved entries kept",
      { mode: "flexible", navigation: "free", totalMinutes: 3, perQuestionSeconds: 45 },
      { questionSecondsRemaining: { "e:q1": 0, "e:q2": "x" }, lockedQuestions: ["e:q1", 4] },
      { questionSeconds: { "e:q0": 45, "e:q1": 0, "e:q2": 45 }, lockedQuestions: ["e:q1"], sectionSeconds: null },
    ],
    [
      "a saved index outside the questions",
      { mode: "flexible", navigation: "free", totalMinutes: 3 },
      { currentIndex: 3 },
      { currentIndex: 0 },
    ],
  ])("%s", (_, rules, timerState, expected) => {
    const setup = takeSetupOf(route(exam([2, 1], { rules }), timerState === undefined ? {} : { timerState }));
    expect(setup.values).toMatchObject(expected);
  });
});

describe("an adaptive attempt", () => {
  it.each<[string, ExamDraft, { hiddenLevel: number; blockIndex: number; pausedForGeneration: boolean }, { phase: string; index: number; frozen: number }]>([
    ["a new attempt", adaptive(2), { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false }, { phase: "active", index: 0, frozen: 0 }],
    ["between blocks, the next one written", adaptive(4), { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: true }, { phase: "ready", index: 2, frozen: 2 }],
    ["between blocks, the next one not written", adaptive(2), { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: true }, { phase: "failed", index: 1, frozen: 2 }],
    [
      "between blocks, delivered but its billing not confirmed",
      adaptive(4, { fundedAiParentJobId: "job", fundedAiSettledBlockIndex: 0 }),
      { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: true },
      { phase: "billing", index: 2, frozen: 2 },
    ],
    [
      "between blocks, delivered and settled",
      adaptive(4, { fundedAiParentJobId: "job", fundedAiSettledBlockIndex: 1 }),
      { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: true },
      { phase: "ready", index: 2, frozen: 2 },
    ],
  ])("%s", (_, draft, adaptiveState, expected) => {
    const setup = takeSetupOf(route(draft, { adaptiveState }));
    expect({ phase: setup.phase, index: setup.values.currentIndex, frozen: setup.frozen.length }).toEqual(expected);
  });
});
