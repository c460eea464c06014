import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { AccountPrefs, AttemptDetail, AttemptSummary, LocalProgressSnapshot, StoredExam, WordBankRow } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { examHomePath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import { ExamHomeScreen } from "./ExamHomeScreen";
import { rememberDashboardPrefs, rememberProgress, rememberSavedExams } from "./dashboardCache";
import { emptyActivity } from "./progressSummary";

// The exam home in local mode, signed in at the identity-service emulator, the core's commands answered by
// the bridge's stand-in from a small in-memory store, and every other route a probe that shows where the
// screen went and with what state.

let identity: TestIdentityService;
let account: string;
let bridge: FakeBridge;
let store: {
  attempts: AttemptSummary[];
  exams: StoredExam[];
  prefs: AccountPrefs;
  progress: LocalProgressSnapshot;
  week: WordBankRow[];
  failing: Map<string, number>;
};

beforeAll(async () => {
  identity = await startTestIdentityService();
  account = (await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("home"), "a long password")).user.uid;
}, 90_000);
afterAll(() => identity?.stop(), 60_000);

const SNAPSHOT: LocalProgressSnapshot = {
  latest: { score: 14, total_points: 20, submitted_at: "2024-05-01 10:00:00", template_name: "Mixed practice", question_count: 10, grade_scale: null },
  cohort: { template_name: "Mixed practice", question_count: 10, comparable_count: 2, scores: [{ score: 10, total_points: 20 }, { score: 14, total_points: 20 }] },
  question_types: [],
  timing: null,
  vocabulary: null,
  activity_30_days: emptyActivity(),
  activity_lifetime: emptyActivity(),
};

function entry(id: string, status: AttemptSummary["status"], name: string | null = `Test ${id}`): AttemptSummary {
  return {
    id,
    exam_id: `exam-of-${id}`,
    account_id: account,
    status,
    started_at: "2024-05-01 10:00:00",
    submitted_at: status === "graded" ? "2024-05-01 10:20:00" : null,
    duration_seconds: 600,
    elapsed_seconds: 30,
    score: status === "graded" ? 14 : null,
    total_points: status === "graded" ? 20 : null,
    template_id: "mixed",
    template_name: name,
    topic: "Weather",
    language: "en",
    grade_scale: null,
    rules_mode: "flexible",
  };
}

const savedExam = (id: string, name: string): StoredExam => ({
  id,
  account_id: account,
  template_id: "mixed",
  topic: "Weather",
  language: "en",
  content_json: { templateName: name, questionCount: 12 },
  created_at: "2024-05-02 09:00:00",
});

beforeEach(() => {
  // The caches keep one account's entry: filling them for someone else empties them for this learner.
  rememberSavedExams("someone-else", []);
  rememberProgress("someone-else", SNAPSHOT);
  rememberDashboardPrefs({ accountId: "someone-else", englishFocus: false, progress: null, showGradeDescriptions: false });
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid: account, displayName: "Dana", email: "dana@example.com" });
  store = {
    attempts: [],
    exams: [],
    prefs: { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false },
    progress: SNAPSHOT,
    week: [],
    failing: new Map(),
  };
  bridge = installFakeBridge();
  // A command named in `failing` fails that many times more (-1: always).
  const failIf = (command: string) => {
    const left = store.failing.get(command) ?? 0;
    if (left === 0) return;
    store.failing.set(command, left - 1);
    throw "database is locked";
  };
  bridge.handle("list_attempts", () => (failIf("list_attempts"), structuredClone(store.attempts)));
  bridge.handle("list_unstarted_exams", () => (failIf("list_unstarted_exams"), structuredClone(store.exams)));
  bridge.handle("get_account_prefs", () => (failIf("get_account_prefs"), store.prefs));
  bridge.handle("get_local_progress", () => (failIf("get_local_progress"), store.progress));
  bridge.handle("get_weekly_set", () => store.week.map((w) => w.id));
  bridge.handle("list_word_bank", () => ({ rows: store.week, total: store.week.length }));
  bridge.handle("delete_unstarted_exam", ({ examId }) => {
    failIf("delete_unstarted_exam");
    store.exams = store.exams.filter((e) => e.id !== examId);
    return null;
  });
  bridge.handle("discard_attempt", ({ attemptId }) => {
    failIf("discard_attempt");
    store.attempts = store.attempts.filter((a) => a.id !== attemptId);
    return null;
  });
  bridge.handle("resume_attempt", () => (failIf("resume_attempt"), null));
  bridge.handle("get_attempt", ({ attemptId }) => {
    const summary = store.attempts.find((a) => a.id === attemptId)!;
    return {
      ...summary,
      answers_json: { q1: 2, q2: "spring", q3: { no: 1 } },
      question_flags_json: {},
      passage_marks_json: {},
      grading_json: null,
      adaptive_state_json: null,
      timer_state_json: { mode: "total" },
      exam: { ...savedExam(summary.exam_id, "Mixed"), content_json: { templateName: "Mixed", sections: [] } },
    } as unknown as AttemptDetail;
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

function Probe() {
  const location = useLocation();
  return <output data-testid="went-to">{JSON.stringify({ path: location.pathname, state: location.state })}</output>;
}

function renderHome(state: unknown = null) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: examHomePath(), state }]}>
      <Routes>
        <Route path={examHomePath()} element={<ExamHomeScreen />} />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const wentTo = () => JSON.parse(screen.getByTestId("went-to").textContent!);
const block = (name: string) => screen.getByRole("region", { name });
const settled = () => waitFor(() => expect(document.querySelector(".local-progress-ledger")).not.toBeNull());
const alerts = () => screen.queryAllByRole("alert").map((a) => a.textContent);

describe("open attempts", () => {
  it("shows an attempt handed over after a pause at once, and keeps it when the list fails", async () => {
    store.failing.set("list_attempts", -1);
    renderHome({ pausedAttempt: entry("p1", "paused", "Mixed practice") });
    expect(within(block("Resume")).getByText("Mixed practice")).toBeTruthy();
    await settled();
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_attempts").length).toBeGreaterThan(0));
    expect(within(block("Resume")).getByText(/^Paused · /)).toBeTruthy();
    expect(alerts()).toEqual([]);
  });

  // The navigation state outlives a reload (and Back then Forward): the list, once read, says what is open.
  it.each<[string, () => void]>([
    ["discarded since", () => (store.attempts = [entry("a1", "graded", "Other practice")])],
    ["submitted since", () => (store.attempts = [entry("p1", "graded", "Mixed practice")])],
  ])("an attempt handed over after a pause and %s is not offered to resume", async (_, since) => {
    since();
    renderHome({ pausedAttempt: entry("p1", "paused", "Mixed practice") });
    await settled();
    await waitFor(() => expect(screen.queryByRole("region", { name: "Resume" })).toBeNull());
    expect(screen.queryByText(/^Paused · /)).toBeNull();
  });

  it("lists two or more as one row with a dialog of all; Escape closes it and focus goes back", async () => {
    store.attempts = [entry("a1", "in_progress"), entry("a2", "paused"), entry("g1", "graded")];
    renderHome();
    const opener = within(await screen.findByRole("region", { name: "Resume" })).getByRole("button", { name: "View paused exams" });
    expect(within(block("Resume")).getByText("2 paused exams")).toBeTruthy();
    // Rows are built only for an open list: hundreds of them would otherwise be made on every visit.
    expect(document.querySelector(".ready-tests-dialog")!.querySelectorAll(".exam-resume-row")).toHaveLength(0);
    fireEvent.click(opener);
    const dialog = document.querySelector<HTMLDialogElement>(".ready-tests-dialog")!;
    expect([dialog.open, document.activeElement?.textContent]).toEqual([true, "Close"]);
    expect(within(dialog).getAllByText(/^Paused · /)).toHaveLength(2);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect([dialog.open, document.activeElement]).toEqual([false, opener]);
  });

  it("resumes the attempt and hands the taking screen its name, which reads it as stored", async () => {
    store.attempts = [entry("a1", "paused")];
    renderHome();
    fireEvent.click(await screen.findByRole("button", { name: "Resume" }));
    await waitFor(() => expect(wentTo().path).toBe("/exam/new/take"));
    expect(wentTo().state).toEqual({ accountId: account, attemptId: "a1" });
    expect(bridge.calls.filter((c) => c.command === "resume_attempt").map((c) => c.args)).toEqual([{ attemptId: "a1", accountId: account }]);
  });

  it.each([
    ["resume", "Resume", "resume_attempt", "Could not resume exam. Try again."],
    ["discard", "Discard exam", "discard_attempt", "The paused exam could not be discarded."],
  ])("a failed %s says so in the block", async (_, button, command, message) => {
    store.attempts = [entry("a1", "paused")];
    store.failing.set(command, -1);
    renderHome();
    fireEvent.click(await screen.findByRole("button", { name: button }));
    if (button === "Discard exam") fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Discard exam" }));
    await waitFor(() => expect(within(block("Resume")).getByText(message)).toBeTruthy());
  });

  it("discards after confirmation; Cancel gives focus back to the row's button", async () => {
    store.attempts = [entry("a1", "paused"), entry("a2", "paused")];
    renderHome();
    fireEvent.click(await screen.findByRole("button", { name: "View paused exams" }));
    const dialog = document.querySelector<HTMLDialogElement>(".ready-tests-dialog")!;
    const [first] = within(dialog).getAllByRole("button", { name: "Discard exam" });
    fireEvent.click(first);
    const confirmation = within(dialog).getByRole("alert");
    expect(confirmation.textContent).toBe("Test a1 — Permanently discard this paused exam?CancelDiscard exam");
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(within(confirmation).getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(within(dialog).getAllByRole("button", { name: "Discard exam" })[0]);

    fireEvent.click(within(dialog).getAllByRole("button", { name: "Discard exam" })[0]);
    fireEvent.click(within(within(dialog).getByRole("alert")).getByRole("button", { name: "Discard exam" }));
    // One open attempt left: a row of its own, no dialog.
    await waitFor(() => expect(within(block("Resume")).getByText("Test a2")).toBeTruthy());
    expect(document.querySelector(".ready-tests-dialog")).toBeNull();
    expect(bridge.calls.filter((c) => c.command === "discard_attempt").map((c) => c.args.attemptId)).toEqual(["a1"]);
  });
});

describe("tests ready to take", () => {
  it.each([
    ["with a paused attempt: no error, and nothing saved", [entry("a1", "paused")], false, "No tests saved for later.", []],
    ["without one: the failure", [], false, null, ["Saved tests could not be loaded."]],
    ["with a cached list: the list stays", [], true, "Saved A", []],
  ])("two failed loads %s", async (_, attempts, cached, shown, shownAlerts) => {
    store.attempts = attempts;
    if (cached) {
      store.exams = [savedExam("s1", "Saved A")];
      renderHome();
      await screen.findByText("Saved A");
      cleanup();
    }
    store.failing.set("list_unstarted_exams", 2);
    renderHome();
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_unstarted_exams").length).toBe(cached ? 3 : 2));
    await waitFor(() => expect(alerts()).toEqual(shownAlerts));
    if (shown) expect(within(block("Ready to take")).getByText(shown)).toBeTruthy();
    expect(within(block("Ready to take")).queryByText("Loading saved tests…")).toBeNull();
  });

  it("takes a saved exam to the review; deletes one after confirmation, or says that it could not", async () => {
    store.exams = [savedExam("s1", "Saved A")];
    renderHome({ savedExamId: "s1" });
    const ready = block("Ready to take");
    expect(within(ready).getByRole("status").textContent).toBe("Test saved for later.");
    expect((await within(ready).findByText(/^12 questions · /)).textContent).toMatch(/^12 questions · .*2024/);

    store.failing.set("delete_unstarted_exam", 1);
    fireEvent.click(within(ready).getByRole("button", { name: "Delete" }));
    expect(within(ready).getByRole("alert").textContent).toContain("Delete this saved test?");
    fireEvent.click(within(ready).getAllByRole("button", { name: "Delete" })[0]);
    await waitFor(() => expect(alerts()).toContain("The saved test could not be deleted."));
    fireEvent.click(within(ready).getAllByRole("button", { name: "Delete" })[0]);
    await waitFor(() => expect(within(ready).getByText("No tests saved for later.")).toBeTruthy());
    expect(store.exams).toEqual([]);
  });

  it("opens the review with the saved exam", async () => {
    store.exams = [savedExam("s1", "Saved A"), savedExam("s2", "Saved B")];
    renderHome();
    fireEvent.click(await screen.findByRole("button", { name: "View saved tests" }));
    const dialog = document.querySelector<HTMLDialogElement>(".ready-tests-dialog")!;
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Take the test" })[1]);
    expect(wentTo()).toEqual({ path: "/exam/new/review", state: { accountId: account, draft: savedExam("s2", "Saved B").content_json, savedExamId: "s2" } });
  });
});

describe("the rest of the dashboard", () => {
  it("shows grading in wait, the main actions, and where they lead", async () => {
    store.attempts = [entry("w1", "grading_pending", null), entry("g1", "graded"), entry("g2", "graded")];
    renderHome();
    const card = (await screen.findAllByText("Open-ended grading pending"))[0].closest("article")!;
    expect(card.querySelector("h2")!.textContent).toBe("Open-ended grading pending");
    expect(screen.getByRole("button", { name: /^Previous tests/ }).textContent).toBe("RPrevious tests2 completed");
    fireEvent.click(within(card).getByRole("button", { name: "Open results" }));
    expect(wentTo()).toEqual({ path: "/exam/new/results", state: { attemptId: "w1", accountId: account, status: "grading_pending" } });
  });

  it.each([
    ["without the English focus: neither weekly view", false, null, 0, 0],
    ["with it and no vocabulary in the snapshot: the card", true, null, 1, 0],
    ["with vocabulary in the snapshot: the strip", true, { learned_words: 3, personal_words: 1 }, 0, 1],
  ])("weekly words %s", async (_, englishFocus, vocabulary, cards, strips) => {
    store.prefs = { ...store.prefs, englishFocus };
    store.progress = { ...SNAPSHOT, vocabulary };
    store.week = [true, false, true, false, false].map((learned, i) => ({ id: `w${i}`, learned }) as WordBankRow);
    renderHome();
    await settled();
    await waitFor(() => expect(bridge.calls.some((c) => c.command === (englishFocus ? "list_word_bank" : "get_account_prefs"))).toBe(true));
    await waitFor(() =>
      expect([document.querySelectorAll(".wordbank-dashboard-card").length, document.querySelectorAll(".local-progress-vocabulary").length]).toEqual([cards, strips]),
    );
    if (cards) expect(screen.getByText("2 of 5 learned this week")).toBeTruthy();
  });

  it("never shows another account's figures after a switch", async () => {
    store.exams = [savedExam("s1", "Saved A")];
    store.attempts = [entry("a1", "paused", "Ann's test")];
    renderHome();
    await settled();
    await screen.findByText("Saved A");
    await screen.findByText("Ann's test");

    // The next account's loads have not answered yet.
    const pending = new Promise<never>(() => undefined);
    for (const command of ["list_attempts", "list_unstarted_exams", "get_local_progress", "get_account_prefs"] as const)
      bridge.handle(command, () => pending as never);
    act(() => useAuthStore.getState().applyUser({ uid: "another-learner", displayName: "Ben", email: "ben@example.com" }));

    expect(document.querySelector(".local-progress-ledger")).toBeNull();
    expect(screen.queryByText("Saved A")).toBeNull();
    expect(screen.queryByText("Ann's test")).toBeNull();
    expect(within(block("Ready to take")).getByText("Loading saved tests…")).toBeTruthy();
  });
});

describe("templates for a new test", () => {
  it("are asked for as soon as the account is known, before the learner goes to build one", async () => {
    bridge.handle("list_templates", () => ({ templates: [], skipped_count: 0 }));
    act(() => useAuthStore.getState().applyUser(null));
    renderHome();
    expect(bridge.calls).toEqual([]);
    act(() => useAuthStore.getState().applyUser({ uid: account, displayName: "Dana", email: "dana@example.com" }));
    await settled();
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_templates").map((c) => c.args)).toEqual([{ accountId: account }]));
  });
});
