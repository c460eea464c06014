import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AccountPrefs, StartAttemptPayload, StoredExam } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { DraftSection, ExamDraft, TakeRules } from "../foundation/exam/examDocument";
import type { ReviewRouteState } from "../foundation/exam/routeStates";
import { weatherDraft, weatherSection as section } from "../foundation/exam/testDrafts";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { reviewPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { ExamReviewScreen } from "./ExamReviewScreen";

// The review screen in local mode, the core's commands answered by the bridge's stand-in, and every other
// route a probe that shows where the screen went and with what state.

const ACCOUNT = "learner-1";
let bridge: FakeBridge;
let prefs: AccountPrefs | "fail";
let failing: Set<string>;
let savedExams: StoredExam[];

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid: ACCOUNT, displayName: "Dana", email: "dana@example.com" });
  prefs = { englishFocus: false, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: false };
  failing = new Set();
  savedExams = [];
  bridge = installFakeBridge();
  const failIf = (command: string) => {
    if (failing.has(command)) throw "database is locked";
  };
  bridge.handle("get_account_prefs", () => {
    if (prefs === "fail") throw "database is locked";
    return prefs;
  });
  const started = { exam_id: "exam-9", attempt_id: "attempt-9", started_at: "2024-05-01 10:00:00" };
  bridge.handle("start_attempt", () => (failIf("start_attempt"), started));
  bridge.handle("start_saved_exam", () => (failIf("start_saved_exam"), started));
  bridge.handle("list_unstarted_exams", () => savedExams);
  bridge.handle("save_exam", ({ payload }) => (failIf("save_exam"), { ...payload, id: "saved-1", created_at: "2024-05-01 10:00:00" }));
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

function draftOf(sections: DraftSection[], extra: Partial<ExamDraft> = {}): ExamDraft {
  return { ...weatherDraft(sections), ...extra };
}

const fixed = () => draftOf([section("Choices", "multiple_choice", 6), section("Facts", "true_false", 7)]);

function Probe() {
  const location = useLocation();
  return <output data-testid="left-to">{JSON.stringify({ path: location.pathname, state: location.state })}</output>;
}

function renderReview(state: Partial<ReviewRouteState> | null) {
  const routeState = state === null ? null : { accountId: ACCOUNT, draft: fixed(), ...state };
  render(
    <MemoryRouter initialEntries={[{ pathname: reviewPath(), state: routeState }]}>
      <Routes>
        <Route path={reviewPath()} element={<ExamReviewScreen />} />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
}

/** Shown once the account's grade scale has been asked for. */
async function openReview(state: Partial<ReviewRouteState>) {
  renderReview(state);
  await waitFor(() => expect(bridge.calls.some((c) => c.command === "get_account_prefs")).toBe(true));
}

// Every answer the bridge's stand-in has already given reaches the screen.
const settled = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const leftTo = async () => JSON.parse((await screen.findByTestId("left-to")).textContent!) as { path: string; state: unknown };
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const queryButton = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const method = (name: string) => fireEvent.click(screen.getByRole("radio", { name }));
const typeInto = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

describe("opening the review", () => {
  it.each<[string, Partial<ReviewRouteState> | null]>([
    ["no route state", null],
    ["another account's state", { accountId: "someone-else" }],
    ["a state whose draft cannot be read", { draft: { sections: "none" } as unknown as ExamDraft }],
  ])("with %s goes back to the start of a new exam", async (_, state) => {
    renderReview(state);
    expect(await leftTo()).toEqual({ path: "/exam/new", state: null });
  });
});

describe("the take settings", () => {
  it("derives minutes from seconds per question, rounding up", async () => {
    await openReview({});
    method("Time per question");
    typeInto(screen.getByRole("spinbutton", { name: "Seconds per question" }), "7");
    const derived = document.querySelector(".take-settings-derived")!;
    expect([...derived.children].map((e) => e.textContent)).toEqual(["Choices: 1 min", "Facts: 1 min", "Total time: 2 min"]);
    fireEvent.click(button("Start exam"));
    await waitFor(() => expect(calls("start_attempt")).toHaveLength(1));
    const payload = calls("start_attempt")[0].payload as StartAttemptPayload;
    expect([payload.duration_seconds, (payload.content_json as unknown as ExamDraft).rules]).toEqual([
      120,
      { mode: "flexible", navigation: "free", totalMinutes: 2, perQuestionSeconds: 7 },
    ]);
  });

  it.each(["1441", "0", "2.5", ""])("refuses a total of %j minutes and locks start and save", async (text) => {
    await openReview({});
    method("Total exam time");
    const input = screen.getByRole("spinbutton", { name: /Total time/ });
    typeInto(input, "30");
    expect(input.getAttribute("aria-invalid")).toBeNull();
    typeInto(input, text);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("Enter a whole number from 1 to 1,440 minutes.")).toBeTruthy();
    expect([button("Start exam").disabled, button("Save for later").disabled]).toEqual([true, true]);
  });

  it("keeps the last valid rules while a section field is empty, and the typed minutes across method changes", async () => {
    await openReview({});
    method("Time per section");
    const choices = screen.getByRole("spinbutton", { name: "Choices minutes" });
    const facts = screen.getByRole("spinbutton", { name: "Facts minutes" });
    typeInto(choices, "4");
    typeInto(facts, "6");
    expect(button("Start exam").disabled).toBe(false);
    typeInto(facts, "");
    expect([button("Start exam").disabled, button("Save for later").disabled]).toEqual([true, true]);
    typeInto(facts, "5");

    method("No time limit");
    method("Time per section");
    expect([
      (screen.getByRole("spinbutton", { name: "Choices minutes" }) as HTMLInputElement).value,
      (screen.getByRole("spinbutton", { name: "Facts minutes" }) as HTMLInputElement).value,
    ]).toEqual(["4", "5"]);
    fireEvent.change(screen.getByRole("combobox", { name: /Navigation/ }), { target: { value: "section_only" } });
    fireEvent.click(button("Save for later"));
    await waitFor(() => expect(calls("save_exam")).toHaveLength(1));
    const saved = (calls("save_exam")[0].payload as { content_json: ExamDraft }).content_json;
    expect(saved.rules).toEqual({ mode: "flexible", navigation: "section_only", totalMinutes: 9, sectionTimerMinutes: [4, 5] });
  });
});

describe("starting", () => {
  it("starts untouched defaults untimed, with the account's scale, and hands the attempt to the taking screen", async () => {
    await openReview({});
    fireEvent.click(button("Start exam"));
    const left = await leftTo();
    const payload = calls("start_attempt")[0].payload as StartAttemptPayload;
    const exam = { ...fixed(), gradeScale: [50, 60, 70, 80, 90], rules: { mode: "flexible", navigation: "free", totalMinutes: null } };
    expect(payload).toEqual({
      account_id: ACCOUNT, template_id: "generic-mixed-practice", topic: "Weather", language: "en", content_json: exam, duration_seconds: 0,
    });
    expect(left).toEqual({
      path: "/exam/new/take",
      state: { accountId: ACCOUNT, attemptId: "attempt-9" },
    });
  });

  it("uses the default scale when the preferences could not be read at opening", async () => {
    prefs = "fail";
    await openReview({});
    await settled();
    fireEvent.click(button("Start exam"));
    await leftTo();
    const content = (calls("start_attempt")[0].payload as StartAttemptPayload).content_json as unknown as ExamDraft;
    expect(content.gradeScale).toEqual([55, 70, 80, 90, 95]);
  });

  it("reads the scale again when the first read has not answered, and fails the start when that read fails", async () => {
    let answerFirst: (value: AccountPrefs) => void = () => {};
    bridge.handle("get_account_prefs", () => {
      bridge.handle("get_account_prefs", () => {
        throw "database is locked";
      });
      return new Promise<AccountPrefs>((resolve) => (answerFirst = resolve)) as never;
    });
    await openReview({});
    fireEvent.click(button("Start exam"));
    await waitFor(() => expect(alerts()).toEqual(["Could not start exam. Try again."]));
    expect([calls("get_account_prefs").length, calls("start_attempt").length]).toEqual([2, 0]);
    expect(button("Start exam").disabled).toBe(false);
    await act(async () => answerFirst(prefs as AccountPrefs));
  });

  it("says so when the start fails, and lets the learner try again", async () => {
    failing.add("start_attempt");
    await openReview({});
    fireEvent.click(button("Start exam"));
    await waitFor(() => expect(alerts()).toEqual(["Could not start exam. Try again."]));
    failing.clear();
    fireEvent.click(button("Start exam"));
    expect((await leftTo()).path).toBe("/exam/new/take");
  });

  it.each<[string, number]>([["hard", 75], ["easy", 25], ["mixed", 50]])(
    "offers an adaptive %s draft to start but not to save, at hidden level %i",
    async (difficulty, level) => {
      const draft = draftOf([section("Choices", "multiple_choice", 3)], {
        difficulty,
        adaptivePlan: { mode: "section", blocks: [{ sectionIndex: 0, questionCount: 3 }] },
      });
      await openReview({ draft });
      expect(alerts()).toEqual(["Adaptive tests need AI between blocks and cannot be saved for later."]);
      expect(button("Save for later").disabled).toBe(true);
      expect(screen.getByText("1 planned AI call")).toBeTruthy();
      fireEvent.click(button("Start exam"));
      const left = await leftTo();
      const expected = { hiddenLevel: level, blockIndex: 0, pausedForGeneration: false };
      expect(left.state).toEqual({ accountId: ACCOUNT, attemptId: "attempt-9" });
      expect((calls("start_attempt")[0].payload as StartAttemptPayload).adaptive_state_json).toEqual(expected);
    },
  );

  it("refuses to start a draft with problems and names them", async () => {
    await openReview({ draft: { ...fixed(), topic: " ", contentSource: "" } });
    expect(screen.getByText("Issues found")).toBeTruthy();
    expect(screen.getByText("Focus and instructions are missing.")).toBeTruthy();
    expect(button("Start exam").disabled).toBe(true);
  });
});

describe("saving for later", () => {
  it("keeps the exam and opens the exam home with it", async () => {
    await openReview({});
    fireEvent.click(button("Save for later"));
    expect(await leftTo()).toEqual({ path: "/exam", state: { savedExamId: "saved-1" } });
  });

  it("says so when the core refuses, and stays", async () => {
    failing.add("save_exam");
    await openReview({});
    fireEvent.click(button("Save for later"));
    await waitFor(() => expect(alerts()).toEqual(["The test could not be saved. Try again."]));
  });

  it("is not offered for an exam with open responses", async () => {
    await openReview({ draft: draftOf([section("Essay", "open_response", 1, 4)]) });
    expect(alerts()[0]).toMatch(/^This test includes open responses that require AI grading\./);
    expect(button("Save for later").disabled).toBe(true);
    expect(button("Start exam").disabled).toBe(false);
  });
});

describe("an exam taken again", () => {
  const tenMinutes: TakeRules = { mode: "flexible", navigation: "no_backtracking", totalMinutes: 10 };

  it("a retake starts with the previous rules, without saving or readiness", async () => {
    await openReview({ draft: draftOf([section("Essay", "open_response", 1, 4)]), retake: true, takeRules: tenMinutes });
    expect(queryButton("Save for later")).toBeNull();
    expect(alerts()).toEqual([]);
    expect((screen.getByRole("radio", { name: "Total exam time" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(button("Back to Exam Studio"));
    expect((await leftTo()).path).toBe("/exam");
  });

  it("a saved exam preselects the rules it was saved with and starts as that exam", async () => {
    const draft = { ...fixed(), rules: tenMinutes };
    savedExams = [{ id: "saved-7", account_id: ACCOUNT, template_id: "t", topic: "Weather", language: "en", content_json: draft as never, created_at: "" }];
    await openReview({ draft, savedExamId: "saved-7" });
    expect((screen.getByRole("spinbutton", { name: /Total time/ }) as HTMLInputElement).value).toBe("10");
    expect((screen.getByRole("combobox", { name: /Navigation/ }) as HTMLSelectElement).value).toBe("no_backtracking");
    fireEvent.click(button("Start exam"));
    const left = await leftTo();
    expect(calls("start_saved_exam")).toEqual([{ payload: { account_id: ACCOUNT, exam_id: "saved-7", duration_seconds: 600 } }]);
    expect(left).toEqual({ path: "/exam/new/take", state: { accountId: ACCOUNT, attemptId: "attempt-9" } });
  });
});

describe("what the screen shows", () => {
  it.each<[string, Partial<ReviewRouteState>, string | null]>([
    ["no receipt without a balance", { actualChargeAgorot: 120 }, null],
    ["the charge only when nothing came back", { actualChargeAgorot: 120, availableBalanceAgorot: 880, releasedAmountAgorot: 0 }, "You were charged ₪1.20. Your balance is ₪8.80."],
    [
      "the returned amount when some came back",
      { actualChargeAgorot: 120, availableBalanceAgorot: 880, releasedAmountAgorot: 30 },
      "You were charged ₪1.20. Your balance is ₪8.80. ₪0.30 unused was returned.",
    ],
  ])("%s", async (_, state, receipt) => {
    await openReview(state);
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(receipt);
  });

  it.each<[string, DraftSection[], string[]]>([
    ["no points badges when every section scores alike", [section("A", "multiple_choice", 2), section("B", "true_false", 2)], []],
    ["a points badge on every section when one differs", [section("A", "multiple_choice", 2), section("B", "true_false", 2, 3)], ["2 pts", "3 pts"]],
  ])("%s", async (_, sections, badges) => {
    await openReview({ draft: draftOf(sections) });
    expect([...document.querySelectorAll(".review-badge-secondary")].map((b) => b.textContent)).toEqual(badges);
  });

  it("reads in Hebrew, with the origin of the draft", async () => {
    usePreferenceStore.setState({ language: "he" });
    await openReview({});
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("סקירת מבחן שנוצר");
    expect(document.querySelector(".review-metadata")!.textContent).toBe("טיוטת AI · test-model");
    expect(screen.getByRole("button", { name: "התחלת מבחן" })).toBeTruthy();
  });

  it("goes back to the builder with the draft's settings", async () => {
    await openReview({ lengthMode: "shortened" });
    await act(async () => fireEvent.click(button("Back to builder")));
    expect(await leftTo()).toEqual({
      path: "/exam/new/builder",
      state: { accountId: ACCOUNT, templateId: "generic-mixed-practice", topic: "Weather", lengthMode: "shortened", difficulty: "medium" },
    });
  });
});
