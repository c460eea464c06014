import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudError } from "../foundation/account-service/cloudErrors";
import type { DraftQuestion, DraftSection, ExamDraft, TakeRules } from "../foundation/exam/examDocument";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { takePath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { generateNextAdaptiveBlock } from "./adaptiveBlockGeneration";
import { ExamTakingScreen } from "./ExamTakingScreen";

// The taking screen in local mode, signed in at the identity-service emulator: the attempt repository is
// real, the core's commands are answered by the bridge's stand-in, the clocks are fake (the monotonic one
// too), and every other route is a probe showing where the screen went. Writing adaptive blocks needs the
// model, so its client is replaced.
vi.mock("./adaptiveBlockGeneration", () => ({ generateNextAdaptiveBlock: vi.fn() }));
const generateBlock = vi.mocked(generateNextAdaptiveBlock);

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

function renderTake(state: Partial<TakeRouteState> | null) {
  const routeState =
    state === null
      ? null
      : { accountId: ACCOUNT, draft: threeQuestions(), attemptId: "attempt-1", startedAt: "2024-05-01 10:00:00", durationSeconds: 60, ...state };
  render(
    <MemoryRouter initialEntries={[{ pathname: takePath("attempt-1"), state: routeState }]}>
      <Routes>
        <Route path={takePath("")} element={<ExamTakingScreen />} />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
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
    renderTake(state);
    await settle();
    expect(leftTo()).toEqual({ path: "/exam/new", state: null });
  });

  it("resumes with the saved answers, position and time", async () => {
    renderTake({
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

describe("saving in the background", () => {
  it("saves at once after an answer, then every 5 seconds with the clocks, and without marks when there are none", async () => {
    renderTake({ durationSeconds: 600, draft: threeQuestions({ rules: rules({ totalMinutes: 10 }) }) });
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
    renderTake({});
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
    renderTake({});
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

describe("the clocks", () => {
  it("count from a monotonic clock: a page whose timers stood still for a minute loses that minute", async () => {
    renderTake({ durationSeconds: 600, draft: threeQuestions({ rules: rules({ totalMinutes: 10 }) }) });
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
    renderTake({ durationSeconds: 0, draft: threeQuestions({ rules: rules({ totalMinutes: null }) }) });
    await pass(3 * 60_000);
    expect(screen.queryByText("Time left")).toBeNull();
    expect(calls("submit_attempt")).toEqual([]);
  });

  it("submit once when the time is up, try once more after a failure, and then only by hand", async () => {
    failures.set("submit_attempt", 2);
    renderTake({});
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
    renderTake(state);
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
    renderTake({});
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
    renderTake({});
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
    renderTake({ attemptId: "" });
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
    renderTake({});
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
    renderTake({});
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
  const start = (patch: Partial<TakeRouteState> = {}) =>
    renderTake({ draft: firstBlock(), durationSeconds: 600, adaptiveState: { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false }, ...patch });

  it("submits a block, waits while the next is written, and continues into it with the earlier block frozen", async () => {
    let deliver!: (exam: ExamDraft) => void;
    generateBlock.mockImplementation((_, onProgress) => {
      onProgress("writing");
      return new Promise((resolve) => (deliver = resolve));
    });
    start();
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

  it("hands in its last block once, even when the submission after it has to be tried again", async () => {
    failures.set("submit_attempt", 1);
    start({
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

  it.each<[string, () => Promise<ExamDraft>, string, string[]]>([
    ["the last progress text", () => Promise.reject(new Error("worker busy")), "worker busy", ["Retry", "Save & Exit", "Submit early"]],
    ["the account service's message", () => Promise.reject(new CloudError("busy", undefined, "The service is busy.")), "The service is busy.", ["Retry", "Save & Exit", "Submit early"]],
  ])("shows %s when writing the block fails", async (_, failure, shown, controls) => {
    generateBlock.mockImplementation((__, onProgress) => {
      onProgress("worker busy");
      return failure();
    });
    start();
    await settle();
    fireEvent.click(button("Submit section"));
    fireEvent.click(button("Submit anyway"));
    await settle();
    expect(alerts()).toEqual([shown]);
    expect(controls.map((name) => !!queryButton(name))).toEqual(controls.map(() => true));
  });

  it("waits for the billing confirmation of a delivered block and retries it", async () => {
    generateBlock.mockRejectedValueOnce(new CloudError("confirming_billing")).mockResolvedValueOnce(grown());
    start();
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
    start({ draft: firstBlock(), adaptiveState: { hiddenLevel: 60, blockIndex: 1, pausedForGeneration: true } });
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
