// Taking an exam in the real window, local profile: a saved 3-question exam with a 1-minute limit is started
// from the review, two questions are answered and saved in the background, the window is closed mid-exam,
// and after a restart the attempt is resumed with its answers and its time, which then runs out and submits
// the exam by itself. The exam home and the results screen hand over and take over in the navigation state;
// until they exist the test hands the attempt over as the exam home will, and watches the hand-over to the
// results.
import { appEnv, binary, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, handOver, keepScreenshot, called, signUpAndIn, openSession, resizeWindow } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

// Notes every history entry the page replaces, with its state, before the router moves on from it.
const watchReplacements = (s) =>
  s.execute(`window.__replaced = [];
    const replace = history.replaceState.bind(history);
    history.replaceState = (state, unused, url) => { window.__replaced.push({ url: String(url), state }); replace(state, unused, url); };`);

// Uses the first button whose text holds the given text, as a learner picks a control by what it says.
async function press(s, text) {
  const found = await s.execute(
    `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(arguments[0]) && !b.disabled);
     if (b) b.click();
     return !!b;`,
    text);
  assert(found, `a button reading "${text}"`);
}

const RULES = { mode: "flexible", navigation: "free", totalMinutes: 1 };

const section = (title, type, itemCount) => ({ title, type, itemCount, pointsPerQuestion: 1, focus: `Weather · ${title}`, pointsLabel: "1 pt" });
const choiceQuestion = (n, prompt, choices, correctChoiceIndex) =>
  ({ id: `e2e-weather:q${n}`, tag: "vocabulary", type: "multiple_choice", prompt, points: 1, sectionIndex: 0, choices, correctChoiceIndex });
const DRAFT = {
  id: "e2e-weather", templateId: "generic-mixed-practice", templateName: "Weather check", timing: "1 minute", durationMinutes: 1,
  questionCount: 3, totalPoints: 3, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: "en",
  sections: [section("Weather words", "multiple_choice", 2), section("Spelling", "short_answer", 1)],
  questions: [
    choiceQuestion(0, "Which word names falling water?", ["rain", "sun", "wind", "fog"], 0),
    choiceQuestion(1, "Which word names moving air?", ["snow", "wind", "heat", "hail"], 1),
    { id: "e2e-weather:q2", tag: "vocabulary", type: "short_answer", prompt: "Name frozen rain.", points: 1, sectionIndex: 1, acceptedAnswers: ["hail", "sleet"] },
  ],
  validation: [], draftMode: "manual", rules: RULES,
};

// The window at a new size, once the page has it.

// The header's title, timers and controls stand apart and nothing scrolls sideways.
const headerFacts = (s) => s.execute(`
  const parts = [...document.querySelectorAll("header.exam-top-bar > :not(.sr-only)")].map((e) => e.getBoundingClientRect());
  return { sideways: document.scrollingElement.scrollWidth > innerWidth,
    apart: parts.every((a, i) => parts.slice(i + 1).every((b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top)) };`);

const attemptOf = (s, uid, attemptId) => called(s, "get_attempt", { attemptId, accountId: uid });
const timeLeft = (s) => s.execute(`return [...document.querySelectorAll(".exam-timer")]
  .find((t) => t.textContent.startsWith("Time left"))?.querySelector("strong")?.textContent ?? null`);
const seconds = (clock) => Number(clock.split(":")[0]) * 60 + Number(clock.split(":")[1]);

test("a timed exam saves as it goes, survives a closed window, resumes with its time, and submits itself when the time is up", async () => {
  const home = makeHome("taking");
  await identityService("taking");
  driver = await Driver.start({ env: appEnv(home) });
  let s = await openSession(driver, binary);
  let uid;
  let attemptId;
  let leftAt;
  try {
    uid = await signUpAndIn(s, "taking");
    const saved = await called(s, "save_exam", {
      payload: { account_id: uid, template_id: DRAFT.templateId, topic: DRAFT.topic, language: "en", content_json: DRAFT },
    });

    // The exam home hands the saved exam to the review, which starts it with its 1-minute limit.
    await handOver(s, "/exam/new/review", { accountId: uid, draft: saved.content_json, savedExamId: saved.id });
    await waitFor("the review of the saved exam", () => s.execute("return document.querySelector('input[name=totalMinutes]')?.value === '1'"));
    await s.click(".exam-header-actions button.primary");
    await waitFor("the taking screen", async () => (await where(s)) === "/exam/new/take" && (await timeLeft(s)) !== null);
    [{ id: attemptId }] = await called(s, "list_attempts", { accountId: uid });
    assertEqual((await attemptOf(s, uid, attemptId)).duration_seconds, 60, "the attempt's limit");

    await press(s, "rain");
    await press(s, "Next");
    await press(s, "wind");
    await waitFor("both answers in the database", async () => Object.keys((await attemptOf(s, uid, attemptId)).answers_json).length === 2, 6000);
    await keepScreenshot(s, "taking-en.png");
    await resizeWindow(s, { width: 1024, height: 700 });
    assertEqual(await headerFacts(s), { sideways: false, apart: true }, "the header at the smallest window");
    await keepScreenshot(s, "taking-en-1024x700.png");
    const stored = await attemptOf(s, uid, attemptId);
    assertEqual(stored.answers_json, { "e2e-weather:q0": 0, "e2e-weather:q1": 1 }, "the answers saved");

    // The 5-second save carries the time used; the window closes just after one lands.
    const before = stored.elapsed_seconds;
    const landed = await waitFor("a save of the time used", async () => {
      const elapsed = (await attemptOf(s, uid, attemptId)).elapsed_seconds;
      return elapsed > before ? elapsed : 0;
    }, 6000);
    leftAt = seconds(await timeLeft(s));
    assert(Math.abs(leftAt - (60 - landed)) <= 2, `time left ${leftAt} s beside ${landed} s saved as used`);
  } finally {
    await s.close();
  }

  s = await openSession(driver, binary);
  try {
    await waitFor("the modules after the restart", async () => (await where(s)) === "/modules");
    // The exam home resumes the attempt and opens the taking screen on it, which reads it as stored.
    await called(s, "resume_attempt", { attemptId, accountId: uid });
    const attempt = await attemptOf(s, uid, attemptId);
    assertEqual(attempt.status, "in_progress", "the attempt after the restart");
    await watchReplacements(s);
    await handOver(s, "/exam/new/take", { accountId: uid, attemptId });
    await waitFor("the taking screen again", async () => (await timeLeft(s)) !== null);
    const resumed = seconds(await timeLeft(s));
    assert(Math.abs(resumed - leftAt) <= 2, `time left after resuming: ${resumed} s, before closing: ${leftAt} s`);
    const chosen = () => s.execute(`return [...document.querySelectorAll(".answer-option[aria-pressed=true]")].map((b) => b.textContent)`);
    assert((await chosen()).some((text) => text.includes("wind")), "the answer on screen kept");
    await press(s, "Previous");
    assert((await chosen()).some((text) => text.includes("rain")), "the first answer kept");

    // The time runs out: the exam submits itself and hands its result to the results screen.
    const handed = await waitFor("the hand-over to the results",
      () => s.execute(`return window.__replaced.find((r) => r.url.endsWith("/exam/new/results")) ?? null`), (resumed + 15) * 1000);
    const result = handed.state.usr;
    assertEqual(
      [result.accountId, result.attemptId, result.status, result.answers, result.grading.objective.earnedPoints, result.grading.objective.possiblePoints],
      [uid, attemptId, "graded", { "e2e-weather:q0": 0, "e2e-weather:q1": 1 }, 2, 3],
      "the results hand-over",
    );
    const graded = await attemptOf(s, uid, attemptId);
    assertEqual([graded.status, graded.score, graded.total_points], ["graded", 2, 3], "the attempt in the database");
    assert(graded.elapsed_seconds >= 60, `time used ${graded.elapsed_seconds} s`);
  } finally {
    await s.close();
    await driver.stop();
    driver = null;
  }
});
