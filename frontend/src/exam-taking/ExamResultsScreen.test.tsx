// The results screen in local mode: the core's commands answered by the bridge's stand-in, the signed-in
// account from the identity-service emulator (the grading reads the account's provider through it), and
// every other route a probe that shows where the screen went and with what state.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { AccountPrefs, AttemptDetail } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { buildAdaptivePlan } from "../foundation/exam/adaptivePlanning";
import { gradeObjective } from "../foundation/exam/answerChecking";
import type { AttemptAnswers } from "../foundation/exam/attemptRepository";
import type { ExamDraft } from "../foundation/exam/examDocument";
import type { ResultsRouteState, ReviewRouteState } from "../foundation/exam/routeStates";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { resultsPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import { ExamResultsScreen } from "./ExamResultsScreen";
import { GRADING_EVENT } from "./gradingRepository";
import { attemptDetail, evaluation, examOf, mixedExam, section } from "./testExams";

let identity: TestIdentityService;
let ACCOUNT: string;

beforeAll(async () => {
  identity = await startTestIdentityService();
  ACCOUNT = (await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("results"), "a long password")).user.uid;
}, 90_000);

afterAll(async () => {
  await identity?.stop();
}, 60_000);

let bridge: FakeBridge;
let prefs: AccountPrefs;
let stored: Map<string, AttemptDetail | "fail">;
let gradings: Array<{ args: { request: { jobId: string; attemptId: string } }; resolve: (a: AttemptDetail) => void; reject: (e: string) => void }>;
let rechecks: typeof gradings;
let attempts = 0;

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid: ACCOUNT, displayName: "Dana", email: "dana@example.com" });
  prefs = { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: true };
  stored = new Map();
  gradings = [];
  rechecks = [];
  bridge = installFakeBridge();
  bridge.handle("get_account_prefs", () => prefs);
  bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
  bridge.handle("get_attempt", ({ attemptId }) => {
    const found = stored.get(attemptId);
    if (found === undefined || found === "fail") throw "attempt_not_found";
    return found;
  });
  const later = (list: typeof gradings) => (args: unknown) =>
    new Promise<AttemptDetail>((resolve, reject) => list.push({ args: args as (typeof gradings)[number]["args"], resolve, reject })) as unknown as AttemptDetail;
  bridge.handle("grade_attempt", later(gradings));
  bridge.handle("recheck_attempt", later(rechecks));
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

// ---- The exam and its attempt ----

// Choice (right), choice (wrong), short answer (right), open answer: objective 4 of 6.
const exam = mixedExam();
const [choiceRight, choiceWrong, named, open] = exam.questions;
const answers: AttemptAnswers = { [choiceRight.id]: 0, [choiceWrong.id]: 3, [named.id]: " Item 2.1! ", [open.id]: "Rain fills rivers." };
const objective = gradeObjective(exam, answers);
const nextAttemptId = () => `attempt-${++attempts}`;

function gradedAttempt(id: string, parts: { recheck?: boolean; draft?: ExamDraft } = {}): AttemptDetail {
  const entry = { questionId: open.id, original: evaluation(open.id, 1, 2), ...(parts.recheck ? { recheck: evaluation(open.id, 2, 2) } : {}) };
  return attemptDetail(id, parts.draft ?? exam, answers, { status: "graded", objective, openEnded: [entry], score: parts.recheck ? 8 : 7, total: 10 });
}

const FLAGS = { [choiceWrong.id]: { note: "Unsure between B and D" } };

/** The taking screen's hand-over, made once the submission is stored: the attempt waits for its AI grade. */
function fromTaking(attemptId: string): ResultsRouteState {
  stored.set(attemptId, { ...attemptDetail(attemptId, exam, answers, { status: "grading_pending", objective, score: 4, total: 6 }), question_flags_json: FLAGS });
  return {
    accountId: ACCOUNT,
    attemptId,
    status: "grading_pending",
    draft: exam,
    answers,
    questionFlags: FLAGS,
    grading: { objective },
    durationSeconds: 1200,
    elapsedSeconds: 734,
  };
}

// ---- Rendering ----

function Probe() {
  const location = useLocation();
  return <output data-testid="left-to">{JSON.stringify({ path: location.pathname, state: location.state })}</output>;
}

function renderResults(state: unknown, screens = 1) {
  return render(
    <>
      {Array.from({ length: screens }, (_, i) => (
        <MemoryRouter key={i} initialEntries={[{ pathname: resultsPath(), state }]}>
          <Routes>
            <Route path={resultsPath()} element={<ExamResultsScreen />} />
            <Route path="*" element={<Probe />} />
          </Routes>
        </MemoryRouter>
      ))}
    </>,
  );
}

const settled = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const leftTo = async () => JSON.parse((await screen.findByTestId("left-to")).textContent!) as { path: string; state: unknown };
const text = (css: string) => document.querySelector(css)?.textContent ?? null;
const texts = (css: string) => [...document.querySelectorAll(css)].map((e) => e.textContent);
const queryButton = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;
const sidebar = () => ({ kicker: text(".review-sidebar .eyebrow"), headline: text(".review-sidebar h2"), line: text(".results-score-line") });
const verdicts = () => [...document.querySelectorAll(".results-question-nav button")].map((b) => [b.className, b.getAttribute("aria-label")]);

/** The stored attempt has arrived and the results show. */
const opened = () => waitFor(() => expect(sidebar().headline).not.toBeNull());

async function gradingStarted(count = 1) {
  await waitFor(() => expect(gradings).toHaveLength(count));
}

async function finishGrading(index = 0, answer?: AttemptDetail) {
  await gradingStarted(index + 1);
  const graded = answer ?? gradedAttempt(gradings[index].args.request.attemptId);
  // As the core does: the answer is what storage now holds.
  stored.set(graded.id, graded);
  await act(async () => gradings[index].resolve(graded));
}

describe("opening the results", () => {
  it.each<[string, unknown]>([
    ["no route state", null],
    ["another account's state", { accountId: "someone-else", attemptId: "a-1", status: "graded", draft: exam }],
    ["neither an exam nor an attempt", { accountId: "@account", status: "graded" }],
  ])("with %s goes back to the start of a new exam", async (_, state) => {
    const routeState = state && (state as { accountId: string }).accountId === "@account" ? { ...state, accountId: ACCOUNT } : state;
    renderResults(routeState);
    expect(await leftTo()).toEqual({ path: "/exam/new", state: null });
  });

  it("from the exam home reads the attempt and starts its pending grading", async () => {
    const id = nextAttemptId();
    stored.set(id, attemptDetail(id, exam, answers, { status: "grading_pending", objective, score: 4, total: 6 }));
    renderResults({ accountId: ACCOUNT, attemptId: id, status: "grading_pending" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Loading attempt...");
    await gradingStarted();
    expect([screen.getByRole("heading", { level: 1 }).textContent, sidebar().headline]).toEqual(["Rivers practice", "67%"]);
    await finishGrading();
    expect(sidebar().headline).toBe("70%");
  });

  it("an attempt that cannot be read keeps the loading heading and says so", async () => {
    stored.set("unreadable", "fail");
    renderResults({ accountId: ACCOUNT, attemptId: "unreadable", status: "graded" });
    expect((await screen.findByRole("alert")).textContent).toBe("This attempt could not be loaded.");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Loading attempt...");
  });

  it("two screens of one attempt share one grading request and both show its outcome", async () => {
    renderResults(fromTaking(nextAttemptId()), 2);
    await finishGrading();
    await settled();
    expect(gradings).toHaveLength(1);
    expect(texts(".review-sidebar h2")).toEqual(["70%", "70%"]);
  });
});

describe("while open answers wait for AI", () => {
  it("shows the objective score so far, then the graded totals once the grading answers", async () => {
    renderResults(fromTaking(nextAttemptId()));
    await opened();
    expect(text(".grading-pending-banner p")).toBe("AI is grading 1 open answer — objective score below; totals update when it finishes.");
    expect(sidebar()).toEqual({ kicker: "Objective so far", headline: "67%", line: "4 / 6 · 12:14 of 20:00" });
    expect(text(".grade-band-chip")).toBeNull();
    expect([queryButton("Retake as is"), queryButton("Retake in a new order")]).toEqual([null, null]);
    expect(verdicts()[3]).toEqual(["verdict-awaiting-grade", "Question 4: Awaiting AI grade"]);
    // Pending, the section totals already count the open answer's points.
    expect(texts(".review-side-card span")).toEqual(["12:14 of 20:00", "50% (2 / 4)", "100% (2 / 2)", "0% (0 / 4)"]);

    await gradingStarted();
    const { jobId } = gradings[0].args.request;
    act(() => bridge.emit(GRADING_EVENT, { jobId, type: "progress", message: "grading_question_1_of_1" }));
    expect(screen.getByRole("status").textContent).toBe("Grading response 1 of 1...");

    await finishGrading();
    expect(text(".grading-pending-banner")).toBeNull();
    expect(sidebar()).toEqual({ kicker: "Overall score", headline: "70%", line: "7 / 10 · 12:14 of 20:00" });
    expect(text(".grade-band-chip")).toBe("Good");
    expect(document.querySelector(".review-sidebar")!.classList.contains("totals-updated")).toBe(true);
    expect(verdicts()[3]).toEqual(["verdict-partial", "Question 4: Partial credit"]);
    expect(texts(".review-side-card span")).toEqual(["12:14 of 20:00", "50% (2 / 4)", "100% (2 / 2)", "75% (3 / 4)"]);
    expect(queryButton("Retake as is")).not.toBeNull();
  });

  const CUT = "The model's answer was cut off: the model server stopped it at its length limit (finish_reason \"length\").";
  it.each<[string, string, [string, string], string | null]>([
    ["a setting to mend", "provider_not_configured",
      ["No AI provider is set up. Open Settings, then try again.", "לא הוגדר ספק AI. פתחו את ההגדרות ונסו שוב."], null],
    ["a local AI failure", `model_answer_cut_off: ${CUT}`,
      ["The model's answer was cut off before it was complete. Raise the context or output length limit in the model server, ask for less (fewer questions or shorter material), or use a larger model.",
        "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר."], CUT],
    ["a fault of the worker", "worker process exited unexpectedly",
      ["The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened.",
        "משימת ה־AI נכשלה בגלל שגיאה פנימית. נסו שוב; אם היא נכשלת שוב, הפרטים הטכניים מתארים מה קרה."], "worker process exited unexpectedly"],
  ])("a failed grading (%s) says the grading stopped, why, with a retry, and stays pending; the retry grades", async (_, failure, sentences, detail) => {
    renderResults(fromTaking(nextAttemptId()));
    await gradingStarted();
    await act(async () => gradings[0].reject(failure));
    const banner = document.querySelector(".grading-pending-banner")!;
    const shown = () => [banner.querySelector("p")!.textContent, screen.getByRole("alert").querySelector("p")!.textContent];
    expect(shown()).toEqual(["AI grading of 1 open answer stopped — objective score below; retry grading to finish the totals.", sentences[0]]);
    expect(screen.getByRole("alert").querySelector("details code")?.textContent ?? null).toBe(detail);
    expect([screen.getByRole("status").textContent, banner.getAttribute("aria-busy")]).toEqual(["", "false"]);
    expect([sidebar().kicker, queryButton("Retake as is")]).toEqual(["Objective so far", null]);

    // Rendering again (here in the other language) starts nothing by itself: the grading ran once.
    act(() => usePreferenceStore.setState({ language: "he" }));
    expect(shown()).toEqual(["בדיקת ה־AI של 1 תשובות פתוחות נעצרה — הציון האובייקטיבי מוצג למטה; נסו שוב את הבדיקה כדי להשלים את הסכומים.", sentences[1]]);
    act(() => usePreferenceStore.setState({ language: "en" }));
    await settled();
    expect(bridge.calls.filter((call) => call.command === "grade_attempt")).toHaveLength(1);

    fireEvent.click(queryButton("Retry grading")!);
    expect(screen.queryByRole("alert")).toBeNull();
    await finishGrading(1);
    expect(sidebar().headline).toBe("70%");
  });

  // The navigation state outlives a reload of the page (and a restarted web process, and Back then Forward):
  // the hand-over then names an attempt that storage has moved past, and storage decides.
  it.each<[string, { recheck?: boolean }, { headline: string; recheck: string }]>([
    ["graded since", {}, { headline: "70%", recheck: "Request recheck" }],
    ["graded and re-checked since", { recheck: true }, { headline: "80%", recheck: "Recheck used" }],
  ])("a hand-over the attempt has outgrown (%s) shows the attempt as stored and grades nothing", async (_, parts, shown) => {
    const id = nextAttemptId();
    const handOver = fromTaking(id);
    stored.set(id, gradedAttempt(id, parts));
    renderResults(handOver);
    expect([screen.getByRole("heading", { level: 1 }).textContent, text(".grading-pending-banner")]).toEqual(["Loading attempt...", null]);
    await opened();
    expect([sidebar().kicker, sidebar().headline, text(".grading-pending-banner")]).toEqual(["Overall score", shown.headline, null]);
    expect(queryButton(shown.recheck)).not.toBeNull();
    expect(document.querySelector(".review-sidebar")!.classList.contains("totals-updated")).toBe(false);
    await settled();
    expect(bridge.calls.filter((call) => call.command === "grade_attempt")).toEqual([]);
  });

  it("a grading refused because the attempt was graded meanwhile shows the stored grade, not the refusal", async () => {
    const id = nextAttemptId();
    renderResults(fromTaking(id));
    await gradingStarted();
    stored.set(id, gradedAttempt(id));
    await act(async () => gradings[0].reject("attempt_not_grading_pending"));
    await waitFor(() => expect(sidebar().headline).toBe("70%"));
    expect([screen.queryByRole("alert"), text(".grading-pending-banner"), sidebar().kicker]).toEqual([null, null, "Overall score"]);
  });

  it("speaks Hebrew", async () => {
    usePreferenceStore.setState({ language: "he" });
    renderResults(fromTaking(nextAttemptId()));
    await opened();
    expect(text(".grading-pending-banner p")).toBe("ה־AI בודק 1 תשובות פתוחות — הציון האובייקטיבי מוצג למטה; הסכומים יתעדכנו בסיום.");
    expect([sidebar().kicker, screen.getByRole("status").textContent]).toEqual(["ציון אובייקטיבי עד כה", "בודקים את התשובות הפתוחות..."]);
    // Only the clocks run left to right; the sentence around them stays Hebrew, in the card and in the line.
    const elapsedCard = document.querySelector(".review-side-card span")!;
    expect(elapsedCard.textContent).toBe("12:14 מתוך 20:00");
    expect([...elapsedCard.querySelectorAll("bdi")].map((b) => [b.getAttribute("dir"), b.textContent])).toEqual([
      ["ltr", "12:14"],
      ["ltr", "20:00"],
    ]);
    const inline = document.querySelector(".results-elapsed-inline > bdi")!;
    expect([inline.getAttribute("dir"), inline.textContent]).toEqual(["rtl", "12:14 מתוך 20:00"]);
    await finishGrading();
  });
});

describe("scores", () => {
  const choices = examOf([section("First", "multiple_choice", 2), section("Second", "multiple_choice", 2)]);
  const [a, b, c, d] = choices.questions;

  it("a fixed exam without open answers shows no banner, its full score at once, and both retakes", async () => {
    const id = nextAttemptId();
    const given = { [a.id]: 0, [c.id]: 0 };
    stored.set(id, attemptDetail(id, choices, given, { status: "graded", objective: gradeObjective(choices, given), score: 4, total: 8 }));
    renderResults({ accountId: ACCOUNT, attemptId: id, status: "graded", draft: choices, answers: given });
    await opened();
    expect([text(".grading-pending-banner"), sidebar().headline, sidebar().line]).toEqual([null, "50%", "4 / 8 · 12:14 of 20:00"]);
    expect([queryButton("Retake as is"), queryButton("Retake in a new order")].every((b) => b !== null)).toBe(true);
    expect(bridge.calls.some((call) => call.command === "grade_attempt")).toBe(false);
  });

  it.each<[string, AttemptAnswers, string[]]>([
    ["all sections at the same percent name neither", { [a.id]: 0, [c.id]: 0 }, []],
    ["a spread names the weakest and the strongest", { [a.id]: 0, [b.id]: 1, [c.id]: 2 }, ["Strongest section", "Weakest section"]],
  ])("%s", async (_, given, labels) => {
    renderResults({ accountId: ACCOUNT, status: "graded", draft: choices, answers: given });
    await settled();
    expect(texts(".review-side-card small")).toEqual(labels);
  });

  it.each<[string, boolean, string | null]>([
    ["with grade descriptions on shows the band", true, "Good"],
    ["with grade descriptions off shows no band", false, null],
  ])("%s", async (_, show, chip) => {
    prefs = { ...prefs, showGradeDescriptions: show };
    renderResults({ accountId: ACCOUNT, status: "graded", draft: choices, answers: { [a.id]: 0, [b.id]: 1, [c.id]: 2, [d.id]: 1 } });
    await settled();
    expect([sidebar().headline, text(".grade-band-chip")]).toEqual(["75%", chip]);
  });

  it.each<[string, AttemptDetail["status"], { kicker: string; headline: string; line: string }]>([
    ["graded at 73 percent shows the practice estimate", "graded", { kicker: "Amirnet estimate", headline: "123", line: "73% · 73 / 100" }],
    ["pending shows the objective percent, not the estimate", "grading_pending", { kicker: "Objective so far", headline: "67%", line: "4 / 6" }],
  ])("an amirnet-scale exam %s", async (_, status, shown) => {
    const amirnet = { ...exam, scoreScalePreset: "amirnet" };
    const id = nextAttemptId();
    stored.set(id, { ...attemptDetail(id, amirnet, answers, { status, objective, score: 73, total: 100 }), elapsed_seconds: 0, duration_seconds: 0 });
    renderResults({ accountId: ACCOUNT, attemptId: id, status });
    await waitFor(() => expect(sidebar().headline).not.toBeNull());
    expect({ ...sidebar(), line: sidebar().line!.replace(/ · 0:00$/, "") }).toEqual(shown);
    expect(screen.queryByText("Practice estimate — not an official score") !== null).toBe(status === "graded");
    if (status === "grading_pending") await finishGrading(0, gradedAttempt(id, { draft: amirnet }));
  });
});

describe("answers and verdicts", () => {
  it("a short answer of spaces and an unanswered choice question show no answer", async () => {
    const draft = examOf([section("Choices", "multiple_choice", 1), section("Names", "short_answer", 1)]);
    const [choice, name] = draft.questions;
    renderResults({ accountId: ACCOUNT, status: "graded", draft, answers: { [name.id]: "   " } });
    await settled();
    expect(verdicts()).toEqual([
      ["verdict-no-answer", "Question 1: No answer"],
      ["verdict-no-answer", "Question 2: No answer"],
    ]);
    const [choiceCard, nameCard] = [choice, name].map((q) => within(document.getElementById(`review-question-${q.id}`)!));
    expect(choiceCard.getByText("Incorrect").className).toBe("review-badge review-badge-secondary");
    expect(choiceCard.getByText("Your answer:").parentElement!.textContent).toBe("Your answer: No answer");
    expect(nameCard.getByText("No answer · 0 pts")).toBeTruthy();
    expect(nameCard.getByText("Correct answer:").parentElement!.textContent).toBe("Correct answer: item 2.1");
    expect(nameCard.getByText("Also accepted:").parentElement!.textContent).toBe("Also accepted: the item 2.1");
  });

  it("marks a flagged question in the navigation and shows its note on the card", async () => {
    renderResults(fromTaking(nextAttemptId()));
    await opened();
    const flagged = verdicts()[1];
    expect(flagged).toEqual(["verdict-incorrect", "Question 2: Incorrect, Flagged"]);
    const card = within(document.getElementById(`review-question-${choiceWrong.id}`)!);
    expect([card.getByText("⚑ Flagged").className, card.getByText("Unsure between B and D").tagName]).toEqual(["review-badge review-flag-badge", "SPAN"]);
    expect(card.getByText("Correct answer:").parentElement!.textContent).toBe("Correct answer: second 1.2");
    await finishGrading();
  });

  it("in the narrow layout shows one question a page, and choosing a verdict turns to its page", async () => {
    (window as { matchMedia?: unknown }).matchMedia = (query: string) => ({
      matches: query === "(max-width: 720px)",
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    });
    renderResults(fromTaking(nextAttemptId()));
    await opened();
    const shownCards = () => [...document.querySelectorAll(".review-section-card")].map((card) => card.id);
    expect(shownCards()).toEqual([`review-question-${choiceRight.id}`]);
    fireEvent.click(document.querySelectorAll(".results-question-nav button")[2]);
    expect(shownCards()).toEqual([`review-question-${named.id}`]);
    expect(document.querySelector(".results-question-nav button[aria-pressed=true]")!.getAttribute("aria-label")).toBe("Question 3: Correct");
    fireEvent.click(queryButton("Next")!);
    expect([shownCards(), document.querySelector(".results-question-nav button[aria-pressed=true]")]).toEqual([[`review-question-${open.id}`], null]);
    expect(queryButton("Next")!.disabled).toBe(true);
    await finishGrading();
  });
});

describe("re-check and retake", () => {
  it("re-checks an open answer with the learner's note, then keeps the controls used", async () => {
    const id = nextAttemptId();
    renderResults(fromTaking(id));
    await finishGrading();
    const note = screen.getByRole("textbox", { name: "Optional note for the recheck" }) as HTMLTextAreaElement;
    fireEvent.change(note, { target: { value: "I named two causes." } });
    fireEvent.click(queryButton("Request recheck")!);
    expect([queryButton("Rechecking...")!.disabled, note.disabled]).toEqual([true, true]);
    await waitFor(() => expect(rechecks).toHaveLength(1));
    expect(rechecks[0].args.request).toMatchObject({ attemptId: id, questionId: open.id, learnerNote: "I named two causes." });
    await act(async () => rechecks[0].resolve(gradedAttempt(id, { recheck: true })));
    expect([queryButton("Recheck used")!.disabled, note.disabled, sidebar().headline]).toEqual([true, true, "80%"]);
    expect(verdicts()[3]).toEqual(["verdict-correct", "Question 4: Correct"]);
  });

  it("a page loaded anew while a re-check runs asks again under the same note, and shows the stored re-check when the core refuses the second", async () => {
    const id = nextAttemptId();
    stored.set(id, gradedAttempt(id));
    const state: ResultsRouteState = { accountId: ACCOUNT, attemptId: id, status: "graded" };
    renderResults(state);
    await opened();
    fireEvent.change(screen.getByRole("textbox", { name: "Optional note for the recheck" }), { target: { value: "Two causes." } });
    fireEvent.click(queryButton("Request recheck")!);
    await waitFor(() => expect(rechecks).toHaveLength(1));
    // The page goes (a reload) while the core works on the re-check.
    cleanup();
    renderResults(state);
    await waitFor(() => expect(rechecks).toHaveLength(2));
    expect(rechecks[1].args.request).toMatchObject({ attemptId: id, questionId: open.id, learnerNote: "Two causes." });
    expect(queryButton("Rechecking...")!.disabled).toBe(true);
    // The first lands in storage; the second, which waited for it, is refused.
    stored.set(id, gradedAttempt(id, { recheck: true }));
    await act(async () => rechecks[1].reject("recheck_already_used"));
    await waitFor(() => expect(sidebar().headline).toBe("80%"));
    expect([queryButton("Recheck used")!.disabled, document.querySelector(".open-evaluation [role=alert]")]).toEqual([true, null]);
    // Settled: a later visit asks nothing more.
    cleanup();
    renderResults(state);
    await opened();
    await settled();
    expect(rechecks).toHaveLength(2);
  });

  it("a failed re-check says why under the evaluation and lets the learner try again", async () => {
    renderResults(fromTaking(nextAttemptId()));
    await finishGrading();
    fireEvent.click(queryButton("Request recheck")!);
    await waitFor(() => expect(rechecks).toHaveLength(1));
    await act(async () => rechecks[0].reject("recheck_already_used"));
    // Storage is read again first: it holds no re-check of this answer, so the refusal stands.
    await waitFor(() =>
      expect(within(document.querySelector(".open-evaluation")!).getByRole("alert").textContent).toBe("This answer has already been rechecked."),
    );
    expect(queryButton("Request recheck")!.disabled).toBe(false);
    // A model's failure reads as a sentence, its technical text folded beside it.
    fireEvent.click(queryButton("Request recheck")!);
    await waitFor(() => expect(rechecks).toHaveLength(2));
    await act(async () => rechecks[1].reject("model_not_found: The model server answered with HTTP status 400: Model unloaded."));
    const alert = await waitFor(() => within(document.querySelector(".open-evaluation")!).getByRole("alert"));
    expect([alert.querySelector("p")!.textContent, alert.querySelector("details code")!.textContent]).toEqual([
      "The model server does not have the chosen model, or has not loaded it. Load or download the model in the server, or choose another one in Settings.",
      "The model server answered with HTTP status 400: Model unloaded.",
    ]);
  });

  it("retakes as is and in a new order through the review, with the exam's rules", async () => {
    const rules = { mode: "flexible", navigation: "no_backtracking" as const, totalMinutes: 15 };
    const draft = { ...examOf([section("First", "multiple_choice", 3)]), rules };
    for (const [label, sameOrder] of [["Retake as is", true], ["Retake in a new order", false]] as const) {
      cleanup();
      renderResults({ accountId: ACCOUNT, status: "graded", draft, answers: {} });
      fireEvent.click(queryButton(label)!);
      const { path, state } = await leftTo();
      const handed = state as ReviewRouteState;
      expect([path, handed.accountId, handed.retake, handed.takeRules]).toEqual(["/exam/new/review", ACCOUNT, true, rules]);
      expect(handed.draft.id).not.toBe(draft.id);
      const ids = handed.draft.questions.map((q) => q.id);
      expect([...ids].sort()).toEqual(draft.questions.map((q) => q.id).sort());
      if (sameOrder) expect(ids).toEqual(draft.questions.map((q) => q.id));
    }
  });

  it("a partial adaptive exam is labelled so, offers no new order, and is retaken as the blocks that were taken", async () => {
    const sections = [section("A", "multiple_choice", 3), section("B", "multiple_choice", 3)];
    const full = examOf(sections, { adaptivePlan: buildAdaptivePlan(sections) });
    const partial = { ...full, questions: full.questions.slice(0, 3) };
    renderResults({ accountId: ACCOUNT, status: "graded", draft: partial, answers: {}, adaptiveState: { hiddenLevel: 45, blockIndex: 1, pausedForGeneration: false } });
    expect([text(".exam-hero .review-badge"), queryButton("Retake in a new order")]).toEqual(["Partial adaptive exam", null]);
    fireEvent.click(queryButton("Retake as is")!);
    const { draft } = (await leftTo()).state as ReviewRouteState;
    expect([draft.adaptivePlan, draft.questionCount, draft.totalPoints]).toEqual([{ mode: "section", blocks: [{ sectionIndex: 0, questionCount: 3 }] }, 3, 6]);
  });

  it("a whole adaptive exam shows its mode", async () => {
    const sections = [section("A", "multiple_choice", 3)];
    const whole = examOf(sections, { adaptivePlan: buildAdaptivePlan(sections) });
    renderResults({ accountId: ACCOUNT, status: "graded", draft: whole, answers: {}, adaptiveState: { hiddenLevel: 55, blockIndex: 1, pausedForGeneration: false } });
    expect(text(".exam-hero .review-badge")).toBe("Adaptive · Section boundaries");
  });
});

describe("with the hosted choice in a build without the hosted service", () => {
  const NO_SOURCE = "No AI provider is set up. Open Settings, then try again.";
  beforeEach(() => bridge.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} })));
  const asked = () => bridge.calls.map((call) => call.command).filter((command) => /grade|recheck/.test(command));

  it("a pending grading says no source is set up, leads to Billing and offers no retry", async () => {
    renderResults(fromTaking(nextAttemptId()));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(NO_SOURCE));
    expect([queryButton("Open Billing") !== null, queryButton("Retry grading")!.disabled, asked()]).toEqual([true, true, []]);
  });

  it("a graded answer offers no re-check and says what to set up instead", async () => {
    const id = nextAttemptId();
    stored.set(id, gradedAttempt(id));
    renderResults({ accountId: ACCOUNT, attemptId: id, status: "graded" });
    await waitFor(() => expect(document.querySelector(".open-evaluation")).not.toBeNull());
    const evaluation = within(document.querySelector(".open-evaluation") as HTMLElement);
    await waitFor(() => expect(evaluation.getByText(NO_SOURCE)).toBeTruthy());
    expect([(evaluation.getByRole("button", { name: "Request recheck" }) as HTMLButtonElement).disabled, evaluation.queryByRole("button", { name: "Open Billing" }) !== null]).toEqual([true, true]);
    fireEvent.click(evaluation.getByRole("button", { name: "Request recheck" }));
    await settled();
    expect(asked()).toEqual([]);
  });
});

describe("the copy control", () => {
  it.each<[string, () => Promise<void>, string]>([
    ["a copy that lands says so", () => Promise.resolve(), "Copied"],
    ["a copy the clipboard refuses changes nothing", () => Promise.reject(new Error("denied")), "Copy"],
  ])("%s", async (_, writeText, label) => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (value: string) => (written.push(value), writeText()) },
    });
    renderResults(fromTaking(nextAttemptId()));
    await finishGrading();
    const [feedbackCopy] = screen.getAllByRole("button", { name: "Copy" });
    await act(async () => fireEvent.click(feedbackCopy));
    expect([written, feedbackCopy.getAttribute("aria-label")]).toEqual([["A sound answer."], label]);
    delete (navigator as { clipboard?: unknown }).clipboard;
  });
});
