import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { createElement } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudError } from "../foundation/account-service/cloudErrors";
import type { DraftQuestion, DraftSection, ExamDraft, TakeRules } from "../foundation/exam/examDocument";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import { ScreenBoundary } from "../foundation/frame/ScreenBoundary";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { takePath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { AttemptDetail, Json } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { generateNextAdaptiveBlock } from "./adaptiveBlockGeneration";
import { ExamTakingScreen } from "./ExamTakingScreen";

// The taking screen in local mode, signed in at the identity-service emulator: the attempt repository is
// real, the core's commands are answered by the bridge's stand-in, the clocks are fake (the monotonic one
// too), and every other route is a probe showing where the screen went. Writing adaptive blocks needs the
// model, so its client is replaced.
vi.mock("./adaptiveBlockGeneration", () => ({ generateNextAdaptiveBlock: vi.fn() }));
const generateBlock = vi.mocked(generateNextAdaptiveBlock);
// The question view as it is, unless a test makes it throw while it renders.
const questionView = vi.hoisted(() => ({ failing: false }));
vi.mock("./TakeQuestionView", async (original) => {
  const actual = await original<typeof import("./TakeQuestionView")>();
  return {
    TakeQuestionView: (props: Parameters<typeof actual.TakeQuestionView>[0]) => {
      if (questionView.failing) throw new Error("the question view met a question it cannot show");
      return createElement(actual.TakeQuestionView, props);
    },
  };
});

let ACCOUNT = "";
let identity: TestIdentityService;
let bridge: FakeBridge;
// A command named here fails (with the text) while its count is above 0, or for good with Infinity.
let failures: Map<string, number>;
let held: Map<string, Promise<void>>;

function answering(command: string, value: unknown = null) {
  return async () => {
    await held.get(command);
    const left = failures.get(command) ?? 0;
    if (left > 0) {
      failures.set(command, left - 1);
      throw "database is locked";
    }
    return value;
  };
}

beforeAll(async () => {
  identity = await startTestIdentityService();
  const { user } = await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("taking"), "a long password");
  ACCOUNT = user.uid;
  useAuthStore.getState().applyUser({ uid: user.uid, displayName: "Dana", email: user.email });
}, 90_000);
afterAll(() => identity?.stop(), 60_000);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  usePreferenceStore.setState({ language: "en" });
  failures = new Map();
  held = new Map();
  bridge = installFakeBridge();
  for (const command of ["update_attempt_answers", "pause_attempt", "submit_attempt", "submit_adaptive_block", "continue_adaptive_attempt"] as const)
    bridge.handle(command, answering(command) as never);
  generateBlock.mockReset();
});

afterEach(() => {
  cleanup();
  questionView.failing = false;
  sessionStorage.clear();
  bridge.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const section = (title: string, type = "multiple_choice"): DraftSection => ({
  title,
  type,
  itemCount: 0,
  pointsPerQuestion: 1,
  focus: title,
  pointsLabel: "1 pt",
});

const choice = (id: string, sectionIndex = 0, correctChoiceIndex = 1): DraftQuestion => ({
  id,
  tag: "t",
  type: "multiple_choice",
  prompt: `Prompt ${id}`,
  points: 1,
  sectionIndex,
  choices: ["red", "green", "blue", "grey"],
  correctChoiceIndex,
});

const shortAnswer = (id: string, sectionIndex = 0): DraftQuestion => ({
  id,
  tag: "t",
  type: "short_answer",
  prompt: `Prompt ${id}`,
  points: 2,
  sectionIndex,
  acceptedAnswers: ["New York"],
});

function examOf(questions: DraftQuestion[], sections: DraftSection[], extra: Partial<ExamDraft> = {}): ExamDraft {
  for (const s of sections) s.itemCount = questions.filter((q) => sections.indexOf(s) === q.sectionIndex).length;
  return {
    id: "exam-1",
    templateId: "t",
    templateName: "Weather practice",
    timing: "1 minute",
    durationMinutes: 1,
    questionCount: questions.length,
    totalPoints: questions.reduce((sum, q) => sum + q.points, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Weather",
    structureSource: "s",
    contentSource: "c",
    contentLanguage: "en",
    sections,
    questions,
    validation: [],
    ...extra,
  };
}

const rules = (patch: Partial<TakeRules> = {}): TakeRules => ({ mode: "flexible", navigation: "free", totalMinutes: 1, ...patch });
const threeQuestions = (extra: Partial<ExamDraft> = {}) =>
  examOf([choice("q1"), shortAnswer("q2"), choice("q3")], [section("Basics")], { rules: rules(), ...extra });

function Probe() {
  const location = useLocation();
  return <output data-testid="left-to">{JSON.stringify({ path: location.pathname, state: location.state ?? null })}</output>;
}

// What a test hands the screen also describes the attempt as stored (the screen reads that, not the hand-over),
// with its status and revision besides.
type Taken = Partial<TakeRouteState> & { status?: string; revision?: number };

function storedAttempt(taken: Taken & { draft: ExamDraft }) {
  return {
    id: "attempt-1",
    exam_id: "exam-1",
    account_id: ACCOUNT,
    status: taken.status ?? "in_progress",
    started_at: "2024-05-01 10:00:00",
    submitted_at: null,
    duration_seconds: taken.durationSeconds ?? 60,
    elapsed_seconds: taken.elapsedSeconds ?? 0,
    answers_json: taken.initialAnswers ?? {},
    question_flags_json: taken.initialQuestionFlags ?? {},
    passage_marks_json: taken.initialPassageMarks ?? {},
    grading_json: null,
    score: null,
    total_points: null,
    adaptive_state_json: taken.adaptiveState ?? null,
    timer_state_json: (taken.timerState ?? null) as Json,
    exam: { id: "exam-1", account_id: ACCOUNT, template_id: "t", topic: "Weather", language: "en", content_json: taken.draft as unknown as Json, created_at: "" },
    revision: taken.revision ?? 0,
  } as AttemptDetail;
}

/** `handedOver` replaces the navigation state the screen is opened with. */
async function renderTake(state: Taken | null, handedOver?: Record<string, unknown>) {
  const taken = state === null ? null : { accountId: ACCOUNT, draft: threeQuestions(), attemptId: "attempt-1", startedAt: "2024-05-01 10:00:00", durationSeconds: 60, ...state };
  if (taken?.attemptId) bridge.handle("get_attempt", () => storedAttempt(taken));
  const routeState =
    handedOver ?? (taken && { accountId: taken.accountId, attemptId: taken.attemptId, draft: taken.draft, durationSeconds: taken.durationSeconds });
  render(
    <MemoryRouter initialEntries={[{ pathname: takePath("attempt-1"), state: routeState }]}>
      <Routes>
        <Route
          path={takePath("")}
          element={
            <ScreenBoundary>
              <ExamTakingScreen />
            </ScreenBoundary>
          }
        />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
  // The screen reads the stored attempt before it shows anything.
  await settle();
}

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const settle = () => pass(0);
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const queryButton = (name: string | RegExp) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
const clock = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
const leftTo = () => {
  const probe = screen.queryByTestId("left-to");
  return probe ? (JSON.parse(probe.textContent!) as { path: string; state: Record<string, unknown> | null }) : null;
};
// A choice reads its letter, then its text.
const option = (text: string) => button(new RegExp(`^[A-D] ${text}$`));
const choose = (text: string) => fireEvent.click(option(text));
const typeAnswer = (value: string) => fireEvent.change(screen.getByPlaceholderText("Type a short answer"), { target: { value } });

describe("entering the screen", () => {
  it.each<[string, Partial<TakeRouteState> | null]>([
    ["no route state", null],
    ["another account's state", { accountId: "someone-else" }],
    ["an exam that cannot be read", { draft: { questions: "none" } as unknown as ExamDraft }],
  ])("with %s goes to the start of a new exam", async (_, state) => {
    await renderTake(state);
    await settle();
    expect(leftTo()).toEqual({ path: "/exam/new", state: null });
  });

  it("resumes with the saved answers, position and time", async () => {
    await renderTake({
      elapsedSeconds: 42,
      initialAnswers: { q2: "New" },
      timerState: { currentIndex: 1, sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] },
    });
    await settle();
    expect(clock("Time left")).toBe("0:18");
    expect((screen.getByPlaceholderText("Type a short answer") as HTMLInputElement).value).toBe("New");
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();
  });
});

describe("opening on a stored attempt", () => {
  it("starts from the attempt as stored, whatever the hand-over remembers", async () => {
    await renderTake(
      {
        elapsedSeconds: 42,
        initialAnswers: { q1: 2, q2: "New" },
        initialQuestionFlags: { q2: { note: "Check the city" } },
        timerState: { currentIndex: 1, sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] },
      },
      // What a page loaded anew still holds of the review's hand-over: the exam as it was started.
      { accountId: ACCOUNT, draft: threeQuestions(), attemptId: "attempt-1", startedAt: "", durationSeconds: 60, initialAnswers: {}, elapsedSeconds: 0 },
    );
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();
    expect(clock("Time left")).toBe("0:18");
    expect((screen.getByPlaceholderText("Type a short answer") as HTMLInputElement).value).toBe("New");
    expect((screen.getByRole("textbox", { name: "Personal note" }) as HTMLTextAreaElement).value).toBe("Check the city");
    fireEvent.click(button("Previous"));
    expect(option("blue").getAttribute("aria-pressed")).toBe("true");
    await pass(5000);
    expect(calls("update_attempt_answers").at(-1)).toMatchObject({ answersJson: { q1: 2, q2: "New" }, elapsedSeconds: 47, revision: 0 });
  });

  it.each<[string, string, { path: string; state: unknown }]>([
    ["graded", "graded", { path: "/exam/new/results", state: { accountId: "ACCOUNT", attemptId: "attempt-1", status: "graded" } }],
    ["waiting for its AI grade", "grading_pending", { path: "/exam/new/results", state: { accountId: "ACCOUNT", attemptId: "attempt-1", status: "grading_pending" } }],
  ])("opens the results of an attempt %s", async (_, status, expected) => {
    await renderTake({ status });
    expect(leftTo()).toEqual(JSON.parse(JSON.stringify(expected).replaceAll("ACCOUNT", ACCOUNT)));
  });

  it("resumes a paused attempt before it takes it up", async () => {
    bridge.handle("resume_attempt", () => null);
    await renderTake({ status: "paused", initialAnswers: { q1: 1 } });
    expect(calls("resume_attempt")).toEqual([{ attemptId: "attempt-1", accountId: ACCOUNT }]);
    expect(calls("get_attempt")).toHaveLength(2);
    expect(option("green").getAttribute("aria-pressed")).toBe("true");
  });

  it("goes to a new exam when the attempt is gone, and offers a retry when it cannot be read", async () => {
    bridge.handle("get_attempt", () => {
      throw "attempt_not_found";
    });
    const handedOver = { accountId: ACCOUNT, attemptId: "attempt-1" };
    await renderTake(null, handedOver);
    expect(leftTo()).toEqual({ path: "/exam/new", state: null });
    cleanup();

    let reads = 0;
    bridge.handle("get_attempt", () => {
      if (++reads === 1) throw "database is locked";
      return storedAttempt({ draft: threeQuestions(), initialAnswers: { q1: 0 } });
    });
    await renderTake(null, handedOver);
    expect(alerts()).toEqual(["This attempt could not be loaded."]);
    fireEvent.click(button("Retry"));
    await settle();
    expect(option("red").getAttribute("aria-pressed")).toBe("true");
  });

  it("after it failed to render, reloads the attempt from storage when asked to", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderTake({ initialAnswers: { q1: 1 } });
    questionView.failing = true;
    fireEvent.click(button("Next"));
    await settle();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("This screen stopped working");
    expect(bridge.logs[0]).toMatch(/^the screen at \/exam\/new\/take failed while rendering: Error: the question view met a question/);
    // Meanwhile the stored attempt is all there is to go by.
    bridge.handle("get_attempt", () => storedAttempt({ draft: threeQuestions(), initialAnswers: { q1: 1, q2: "Boston" }, revision: 2 }));
    questionView.failing = false;
    fireEvent.click(button("Reload this screen"));
    await settle();
    expect(calls("get_attempt")).toHaveLength(2);
    expect(option("green").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Next"));
    expect((screen.getByPlaceholderText("Type a short answer") as HTMLInputElement).value).toBe("Boston");
  });

  it("gives way to the stored attempt when a save is refused for an older state, and saves on from there", async () => {
    await renderTake({ revision: 4 });
    // Another page saved meanwhile: the store holds its work at a later revision.
    bridge.handle("get_attempt", () => storedAttempt({ draft: threeQuestions(), initialAnswers: { q1: 3, q3: 0 }, elapsedSeconds: 30, revision: 9 }));
    bridge.handle("update_attempt_answers", (args) => {
      if (args.revision !== 9) throw "revision_conflict";
      return null;
    });
    choose("green");
    await settle();
    expect(calls("update_attempt_answers").map((a) => a.revision)).toEqual([4]);
    expect(alerts()).toEqual([]);
    expect(option("grey").getAttribute("aria-pressed")).toBe("true");
    choose("blue");
    await settle();
    await pass(5000);
    expect(calls("update_attempt_answers").slice(1)).toMatchObject([
      { answersJson: { q1: 2, q3: 0 }, elapsedSeconds: 30, revision: 9 },
      { answersJson: { q1: 2, q3: 0 }, elapsedSeconds: 35, revision: 10 },
    ]);
  });
});

describe("saving in the background", () => {
  it("saves at once after an answer, then every 5 seconds with the clocks, and without marks when there are none", async () => {
    await renderTake({ durationSeconds: 600, draft: threeQuestions({ rules: rules({ totalMinutes: 10 }) }) });
    await settle();
    choose("green");
    await settle();
    expect(calls("update_attempt_answers")).toEqual([
      {
        attemptId: "attempt-1",
        accountId: ACCOUNT,
        answersJson: { q1: 1 },
        questionFlagsJson: {},
        elapsedSeconds: 0,
        timerStateJson: { currentIndex: 0, sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] },
        revision: 0,
      },
    ]);
    fireEvent.click(button("Next"));
    await pass(5000);
    expect(calls("update_attempt_answers").map((a) => [a.elapsedSeconds, (a.timerStateJson as { currentIndex: number }).currentIndex])).toEqual([
      [0, 0],
      [5, 1],
    ]);
  });

  it("keeps the answers after two failed saves, says so, and clears the line with the next save that lands", async () => {
    failures.set("update_attempt_answers", 2);
    await renderTake({});
    await settle();
    choose("green");
    await settle();
    expect(calls("update_attempt_answers")).toHaveLength(2);
    expect(alerts()).toEqual(["Answers not saved."]);
    expect(option("green").getAttribute("aria-pressed")).toBe("true");

    await pass(5000);
    expect(calls("update_attempt_answers").at(-1)!.answersJson).toEqual({ q1: 1 });
    expect(alerts()).toEqual([]);
  });

  it("writes a change made while a save is in flight with one follow-up save", async () => {
    let release!: () => void;
    held.set("update_attempt_answers", new Promise<void>((resolve) => (release = resolve)));
    await renderTake({});
    await settle();
    choose("green");
    choose("blue");
    choose("grey");
    await settle();
    expect(calls("update_attempt_answers")).toHaveLength(1);
    held.delete("update_attempt_answers");
    release();
    await settle();
    expect(calls("update_attempt_answers").map((a) => a.answersJson)).toEqual([{ q1: 1 }, { q1: 3 }]);
  });
});

describe("before the program ends", () => {
  it("stores an answer and a flag note given while a save is in flight, and reports done only once both are stored", async () => {
    let release!: () => void;
    held.set("update_attempt_answers", new Promise<void>((resolve) => (release = resolve)));
    await renderTake({});
    choose("green");
    fireEvent.click(button("Flag for later"));
    fireEvent.change(screen.getByRole("textbox", { name: "Personal note" }), { target: { value: "Ask about green" } });
    await settle();
    let ended = false;
    const ending = bridge.end().then(() => (ended = true));
    await settle();
    expect([calls("update_attempt_answers"), ended]).toEqual([[expect.objectContaining({ answersJson: { q1: 1 } })], false]);
    held.delete("update_attempt_answers");
    release();
    await settle();
    await ending;
    expect(calls("update_attempt_answers").at(-1)).toMatchObject({ answersJson: { q1: 1 }, questionFlagsJson: { q1: { note: "Ask about green" } } });
  });
});

describe("a move that closes questions", () => {
  const TIMER = { sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] };
  it.each<[string, TakeRules["navigation"], number, number[]]>([
    ["Next under no going back", "no_backtracking", 0, []],
    ["Next out of a section under section only", "section_only", 1, [0]],
  ])("%s is stored before the screen moves; a failed store says so and stays", async (_, navigation, from, lockedSections) => {
    const draft = examOf([choice("q1"), choice("q2"), choice("q3", 1)], [section("One"), section("Two")], { rules: rules({ navigation }) });
    await renderTake({ draft, timerState: { currentIndex: from, ...TIMER } });
    const at = `Question ${from + 1} of 3`;

    failures.set("update_attempt_answers", 1);
    fireEvent.click(button("Next"));
    await settle();
    expect([!!screen.queryByText(at), alerts()]).toEqual([true, ["Answers not saved."]]);

    let release!: () => void;
    held.set("update_attempt_answers", new Promise<void>((resolve) => (release = resolve)));
    fireEvent.click(button("Next"));
    await settle();
    expect(calls("update_attempt_answers").at(-1)!.timerStateJson).toEqual({ ...TIMER, currentIndex: from + 1, lockedSections });
    // Answering the question being left is no longer possible, and the screen has not moved yet.
    choose("blue");
    expect([!!screen.queryByText(at), option("blue").getAttribute("aria-pressed")]).toEqual([true, "false"]);
    held.delete("update_attempt_answers");
    release();
    await settle();
    expect([!!screen.queryByText(`Question ${from + 2} of 3`), alerts()]).toEqual([true, []]);
  });

  it("closed by its section's clock, is stored at once, not with the next 5-second save", async () => {
    const draft = examOf([choice("q1"), choice("q2", 1)], [section("One"), section("Two")], {
      rules: rules({ navigation: "section_only", sectionTimerMinutes: [1, 1], totalMinutes: 10 }),
    });
    await renderTake({ draft, durationSeconds: 600, timerState: { currentIndex: 0, ...TIMER, sectionSecondsRemaining: [2, 60] } });
    await pass(3000);
    expect(calls("update_attempt_answers").map((a) => a.timerStateJson)).toEqual([
      expect.objectContaining({ currentIndex: 1, lockedSections: [0], sectionSecondsRemaining: [0, 60] }),
    ]);
  });
});

describe("the clocks", () => {
  it("count from a monotonic clock: a page whose timers stood still for a minute loses that minute", async () => {
    await renderTake({ durationSeconds: 600, draft: threeQuestions({ rules: rules({ totalMinutes: 10 }) }) });
    await settle();
    await pass(3000);
    expect(clock("Time left")).toBe("9:57");
    // The monotonic clock moves on while no timer fires, as in a suspended window; then one timer fires.
    const faked = performance.now.bind(performance);
    vi.spyOn(performance, "now").mockImplementation(() => faked() + 60_000);
    await pass(1000);
    expect(clock("Time left")).toBe("8:56");
    await pass(1000);
    expect(calls("update_attempt_answers").at(-1)!.elapsedSeconds).toBe(65);
  });

  it("show no exam timer and never submit when untimed", async () => {
    await renderTake({ durationSeconds: 0, draft: threeQuestions({ rules: rules({ totalMinutes: null }) }) });
    await pass(3 * 60_000);
    expect(screen.queryByText("Time left")).toBeNull();
    expect(calls("submit_attempt")).toEqual([]);
  });

  it("submit once when the time is up, try once more after a failure, and then only by hand", async () => {
    failures.set("submit_attempt", 2);
    await renderTake({});
    await pass(60_000);
    expect(calls("submit_attempt")).toHaveLength(1);
    expect(alerts()).toEqual(["Could not submit exam. Try again."]);
    await pass(1000);
    expect(calls("submit_attempt")).toHaveLength(2);
    await pass(30_000);
    expect(calls("submit_attempt")).toHaveLength(2);
    expect(clock("Time left")).toBe("0:00");

    fireEvent.click(button("Submit exam"));
    fireEvent.click(button("Submit anyway"));
    await settle();
    expect(calls("submit_attempt")).toHaveLength(3);
    expect(leftTo()?.path).toBe("/exam/new/results");
  });

  it.each<[string, Partial<TakeRouteState>]>([
    ["the exam's time", {}],
    ["the only section's time", { durationSeconds: 600, draft: threeQuestions({ rules: rules({ totalMinutes: 10, sectionTimerMinutes: [1] }) }) }],
  ])("do not end the exam while a pause is under way; when the pause fails, %s running out does", async (_, state) => {
    let release!: () => void;
    await renderTake(state);
    await pass(58_000);
    held.set("pause_attempt", new Promise<void>((resolve) => (release = resolve)));
    failures.set("pause_attempt", 1);
    fireEvent.click(button("Pause"));
    await pass(5000);
    expect(calls("submit_attempt")).toEqual([]);
    release();
    await pass(1000);
    expect(calls("submit_attempt")).toHaveLength(1);
    expect(leftTo()?.path).toBe("/exam/new/results");
  });
});

describe("submitting", () => {
  it("asks about unanswered questions, white space counting as none, and returns the focus when cancelled", async () => {
    await renderTake({});
    await settle();
    choose("red");
    fireEvent.click(button("Next"));
    typeAnswer("   ");
    const submit = button("Submit exam");
    submit.focus();
    fireEvent.click(submit);
    await settle();
    expect(alerts()).toEqual(["You have 2 unanswered questions. Submit anyway?CancelSubmit anyway"]);
    expect(document.activeElement).toBe(button("Cancel"));
    fireEvent.click(button("Cancel"));
    await settle();
    expect(document.activeElement).toBe(submit);
    expect(calls("submit_attempt")).toEqual([]);
  });

  it("grades on the device, submits, and hands the result over", async () => {
    await renderTake({});
    await settle();
    choose("green");
    fireEvent.click(button("Next"));
    typeAnswer("  new   york! ");
    fireEvent.click(button("Next"));
    choose("red");
    await pass(7000);
    fireEvent.click(button("Submit exam"));
    await settle();

    const [submitted] = calls("submit_attempt");
    const objective = (submitted.gradingJson as { objective: Record<string, unknown> }).objective;
    expect([submitted.score, submitted.totalPoints, submitted.elapsedSeconds, objective.earnedPoints, objective.possiblePoints]).toEqual([
      3, 4, 7, 3, 4,
    ]);
    expect(submitted.answersJson).toEqual({ q1: 1, q2: "  new   york! ", q3: 0 });
    const left = leftTo()!;
    expect(left.path).toBe("/exam/new/results");
    expect(left.state).toMatchObject({
      accountId: ACCOUNT,
      attemptId: "attempt-1",
      status: "graded",
      answers: { q1: 1, q2: "  new   york! ", q3: 0 },
      questionFlags: {},
      grading: { objective: { earnedPoints: 3, possiblePoints: 4 } },
      durationSeconds: 60,
      elapsedSeconds: 7,
      draft: { id: "exam-1" },
    });
    expect(left.state).not.toHaveProperty("adaptiveState");
  });

  it("without an attempt id stores nothing and goes straight to the results", async () => {
    await renderTake({ attemptId: "" });
    await settle();
    choose("green");
    await pass(10_000);
    fireEvent.click(button("Submit exam"));
    fireEvent.click(button("Submit anyway"));
    await settle();
    expect(bridge.calls.filter((c) => !c.command.startsWith("plugin:"))).toEqual([]);
    expect(leftTo()!.state).not.toHaveProperty("attemptId");
    expect(leftTo()!.state).toMatchObject({ status: "graded", grading: { objective: { earnedPoints: 1 } } });
  });
});

describe("pausing", () => {
  it("stores the work with its clocks and goes to the exam home", async () => {
    await renderTake({});
    await settle();
    choose("blue");
    await pass(4000);
    fireEvent.click(button("Pause"));
    await settle();
    expect(calls("pause_attempt")).toEqual([
      {
        attemptId: "attempt-1",
        accountId: ACCOUNT,
        answersJson: { q1: 2 },
        questionFlagsJson: {},
        elapsedSeconds: 4,
        timerStateJson: { currentIndex: 0, sectionSecondsRemaining: null, questionSecondsRemaining: null, lockedSections: [], lockedQuestions: [] },
      },
    ]);
    expect(leftTo()).toEqual({ path: "/exam", state: null });
  });

  it("stays on the screen and saves again when the pause fails", async () => {
    failures.set("pause_attempt", 1);
    await renderTake({});
    await settle();
    fireEvent.click(button("Pause"));
    await settle();
    expect(alerts()).toEqual(["Could not pause exam. Try again."]);
    const saves = calls("update_attempt_answers").length;
    await pass(5000);
    expect(calls("update_attempt_answers").length).toBe(saves + 1);
  });
});

describe("an adaptive exam", () => {
  const plan = {
    mode: "section",
    blocks: [
      { sectionIndex: 0, questionCount: 2 },
      { sectionIndex: 1, questionCount: 1 },
    ],
  };
  const firstBlock = () =>
    examOf([choice("e:q0"), choice("e:q1")], [section("One"), section("Two")], {
      adaptivePlan: plan,
      rules: rules({ totalMinutes: 10 }),
    });
  const grown = () => ({ ...firstBlock(), questions: [...firstBlock().questions, choice("e:q2", 1)] });
  const start = (patch: Taken = {}) =>
    renderTake({ draft: firstBlock(), durationSeconds: 600, adaptiveState: { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false }, ...patch });

  it("submits a block, waits while the next is written, and continues into it with the earlier block frozen", async () => {
    let deliver!: (exam: ExamDraft) => void;
    generateBlock.mockImplementation((_, onProgress) => {
      onProgress("writing");
      return new Promise((resolve) => (deliver = resolve));
    });
    await start();
    await settle();
    choose("green");
    fireEvent.click(button("Next"));
    choose("green");
    fireEvent.click(button("Submit section"));
    await settle();
    expect(calls("submit_adaptive_block").map((a) => a.payload)).toEqual([
      expect.objectContaining({ answersJson: { "e:q0": 1, "e:q1": 1 }, hiddenLevel: 60, nextBlockIndex: 1, pausedForGeneration: true }),
    ]);
    expect(screen.getByRole("status").textContent).toBe("Generating the next section...Writing questions for your next section.");
    expect(queryButton("Pause")).toBeNull();
    // Time does not run while the block is written.
    await pass(30_000);
    expect(clock("Time left")).toBe("10:00");

    deliver(grown());
    await settle();
    expect(screen.getByRole("status").textContent).toBe("The next section is ready.");
    fireEvent.click(button("Continue exam"));
    await settle();
    expect(calls("continue_adaptive_attempt")).toEqual([{ attemptId: "attempt-1", accountId: ACCOUNT }]);
    expect(screen.getByText("Question 3 of 3")).toBeTruthy();
    expect(button("Previous").disabled).toBe(true);

    choose("blue");
    fireEvent.click(button("Submit exam"));
    await settle();
    // The last block was answered wrong: the level drops back from 60.
    expect(calls("submit_adaptive_block").at(-1)!.payload).toMatchObject({ hiddenLevel: 50, nextBlockIndex: 2, pausedForGeneration: false });
    expect(calls("submit_attempt")).toHaveLength(1);
    expect(leftTo()!.state).toMatchObject({ adaptiveState: { hiddenLevel: 50, blockIndex: 2, pausedForGeneration: false } });
  });

  it("opened again while its next block was being written, waits for that writing under the same job", async () => {
    let deliver!: (exam: ExamDraft) => void;
    generateBlock.mockImplementation(() => new Promise((resolve) => (deliver = resolve)));
    sessionStorage.setItem("nolvex.adaptive-block-writing:attempt-1", "adaptive-block-before-the-reload");
    await start({ draft: firstBlock(), initialAnswers: { "e:q0": 1, "e:q1": 1 }, adaptiveState: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true } });
    expect(generateBlock.mock.calls.map(([attemptId, , jobId]) => [attemptId, jobId])).toEqual([["attempt-1", "adaptive-block-before-the-reload"]]);
    expect(screen.getByRole("status").textContent).toBe("Generating the next section...Writing questions for your next section.");
    deliver(grown());
    await settle();
    fireEvent.click(button("Continue exam"));
    await settle();
    expect(screen.getByText("Question 3 of 3")).toBeTruthy();
    expect(sessionStorage.getItem("nolvex.adaptive-block-writing:attempt-1")).toBeNull();
  });

  it("hands in its last block once, even when the submission after it has to be tried again", async () => {
    failures.set("submit_attempt", 1);
    await start({
      draft: grown(),
      durationSeconds: 60,
      elapsedSeconds: 50,
      adaptiveState: { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: false },
    });
    await pass(10_000);
    await pass(1000);
    expect([calls("submit_adaptive_block").length, calls("submit_attempt").length]).toEqual([1, 2]);
    expect(leftTo()!.state).toMatchObject({ adaptiveState: { hiddenLevel: 45, blockIndex: 2 } });
  });

  // What failed reaches the learner as a sentence in the interface's language, its technical text folded
  // beside it; a progress code is never taken for it.
  const CUT = "The model's answer was cut off: the model server stopped it at its length limit (finish_reason \"length\").";
  it.each<[string, "en" | "he", () => Promise<ExamDraft>, string, string | null]>([
    ["a local AI failure", "en", () => Promise.reject(new Error(`model_answer_cut_off: ${CUT}`)),
      "The model's answer was cut off before it was complete. Raise the context or output length limit in the model server, ask for less (fewer questions or shorter material), or use a larger model.", CUT],
    ["a local AI failure in Hebrew", "he", () => Promise.reject(new Error(`model_answer_cut_off: ${CUT}`)),
      "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.", CUT],
    ["a worker text without a code", "en", () => Promise.reject(new Error("internal error: bad_alloc")),
      "The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened.", "internal error: bad_alloc"],
    ["a text without a message of its own", "en", () => Promise.reject(new Error("invalid_block_draft")),
      "Couldn't generate the next questions. Your current AI provider or model may be busy or unavailable. Retry now, or save and exit to select another model in Settings.", "invalid_block_draft"],
    ["the account service's message", "en", () => Promise.reject(new CloudError("busy", undefined, "The service is busy.")), "The service is busy.", null],
  ])("shows %s when writing the block fails, with its remedies", async (_, language, failure, sentence, detail) => {
    generateBlock.mockImplementation((__, onProgress) => {
      onProgress("generating_section_1_of_1");
      return failure();
    });
    await start();
    await settle();
    fireEvent.click(button("Submit section"));
    fireEvent.click(button("Submit anyway"));
    await settle();
    act(() => usePreferenceStore.setState({ language }));
    const alert = screen.getByRole("alert");
    expect([alert.querySelector("p")!.textContent, alert.querySelector("details code")?.textContent ?? null]).toEqual([sentence, detail]);
    const controls = language === "he" ? ["ניסיון נוסף", "שמירה ויציאה", "הגשה מוקדמת"] : ["Retry", "Save & Exit", "Submit early"];
    expect(controls.map((name) => !!queryButton(name))).toEqual(controls.map(() => true));
  });

  it("waits for the billing confirmation of a delivered block and retries it", async () => {
    generateBlock.mockRejectedValueOnce(new CloudError("confirming_billing")).mockResolvedValueOnce(grown());
    await start();
    await settle();
    fireEvent.click(button("Submit section"));
    fireEvent.click(button("Submit anyway"));
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Confirming billing status…");
    fireEvent.click(button("Retry billing confirmation"));
    await settle();
    expect(screen.getByRole("status").textContent).toBe("The next section is ready.");
  });

  it("after a failed block can be saved and left, or submitted early as it stands", async () => {
    await start({ draft: firstBlock(), adaptiveState: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true } });
    await settle();
    expect(alerts()[0]).toMatch(/^Couldn't generate the next questions/);
    fireEvent.click(button("Submit early"));
    expect(screen.getByText(/labels the result a partial adaptive exam/)).toBeTruthy();
    fireEvent.click(button("Cancel"));
    await settle();
    expect(document.activeElement).toBe(button("Submit early"));

    failures.set("pause_attempt", 1);
    fireEvent.click(button("Save & Exit"));
    await settle();
    expect(alerts()).toContain("Could not pause exam. Try again.");
    fireEvent.click(button("Submit early"));
    fireEvent.click(screen.getAllByRole("button", { name: "Submit early" }).at(-1)!);
    await settle();
    expect(calls("submit_attempt")).toHaveLength(1);
    expect(leftTo()!.state).toMatchObject({ adaptiveState: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true } });
  });
});
