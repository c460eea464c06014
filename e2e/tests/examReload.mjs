// An exam's work against what the window can do to its page, local profile: a reload of the page, the web
// process ending under it, and a reload while an adaptive exam's next section is being written. The taking
// screen starts again from the stored attempt each time, and the stored attempt, read with nolvex-dev from the
// window's own database file, never goes back.
import path from "node:path";
import { appEnv, binary, dataDir, makeHome, realWorkerBinary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { processesOf } from "../processes.mjs";
import { identityService, where, handOver, called, signUpAndIn, openSession, startModelServer, press, answerBlock, devTool } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

const PASSAGE = {
  id: "harbour-passage",
  text: "The ferry left the harbour at dawn, while the fishing boats were still coming back with the night's catch.\n\n" +
    "By noon the wind had turned, and the captain kept the ferry close to the coast until the sea was calm again.",
};
const choices = ["rain", "wind", "snow", "fog"];
const question = (n, sectionIndex, extra = {}) =>
  ({ id: `e2e-reload:q${n}`, tag: "vocabulary", type: "multiple_choice", prompt: `Question about the sea ${n + 1}`, points: 1,
    sectionIndex, choices, correctChoiceIndex: 0, ...extra });
const TIMED = {
  id: "e2e-reload", templateId: "generic-mixed-practice", templateName: "Harbour check", timing: "10 minutes", durationMinutes: 10,
  questionCount: 4, totalPoints: 4, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Sea", structureSource: "Mixed practice", contentSource: "Sea", contentLanguage: "en",
  sections: [
    { title: "Reading", type: "reading_comprehension", itemCount: 1, pointsPerQuestion: 1, focus: "Reading", pointsLabel: "1 pt", passage: PASSAGE },
    { title: "Words", type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, focus: "Words", pointsLabel: "1 pt" },
  ],
  questions: [question(0, 0, { passageId: PASSAGE.id }), question(1, 1), question(2, 1), question(3, 1)],
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation: "free", totalMinutes: 10 },
};

const progress = (s) => s.execute("return document.querySelector('.question-meta span')?.textContent ?? null");
const chosen = (s) => s.execute(`return [...document.querySelectorAll(".answer-option[aria-pressed=true]")].map((b) => b.textContent)`);
const timeLeft = (s) => s.execute(`return [...document.querySelectorAll(".exam-timer")]
  .find((t) => t.textContent.startsWith("Time left"))?.querySelector("strong")?.textContent ?? null`);
const seconds = (clock) => Number(clock.split(":")[0]) * 60 + Number(clock.split(":")[1]);
const work = (a) => ({ answers: a.answers_json, flags: a.question_flags_json, marks: Object.keys(a.passage_marks_json) });

// What the screen shows of the learner's work, question by question from the first, through the question list.
async function shownWork(s) {
  const shown = [];
  for (let i = 0; i < 3; i++) {
    await s.click(".exam-progress-jump");
    await s.execute("document.querySelectorAll('#question-jump-list button')[arguments[0]].click()", i);
    await waitFor(`question ${i + 1}`, async () => (await progress(s)) === `Question ${i + 1} of 4`);
    shown.push({
      chosen: await chosen(s),
      flagged: await s.execute("return document.querySelector('.question-flag-button').getAttribute('aria-pressed')"),
      note: await s.execute("return document.querySelector('.question-flag-note')?.value ?? null"),
      marks: await s.execute("return [...document.querySelectorAll('.take-question-panel .passage-mark')].map((m) => m.textContent)"),
    });
  }
  return shown;
}

const SHOWN = [
  { chosen: ["A rain"], flagged: "false", note: null, marks: ["ferry"] },
  { chosen: ["B wind"], flagged: "true", note: "Ask about the wind", marks: [] },
  { chosen: ["C snow"], flagged: "false", note: null, marks: [] },
];

// Back on the taking screen at the third question, after the page was loaded anew.
async function backAtThirdQuestion(s, what) {
  await waitFor(what, async () => (await where(s)) === "/exam/new/take" && (await progress(s)) === "Question 3 of 4", 60000);
}

test("a timed exam keeps its answers, flag, note, mark, place and time over a reload and over a web process that ends", async () => {
  const home = makeHome("exam-reload");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  let log = "";
  await identityService("exam-reload");
  driver = await Driver.start({ env: appEnv(home), log: (text) => (log += text) });
  const s = await openSession(driver, binary);
  try {
    // What the page logs (a screen that failed, say) reaches standard error as one line.
    await s.execute("window.nolvex.log('a line\\nof the page')");
    await waitFor("the page's line on standard error", () => log.includes("[page] a line | of the page\n"));
    const uid = await signUpAndIn(s, "exam-reload");
    // Started from the review, as a learner starts an exam: the hand-over carries no answers.
    await handOver(s, "/exam/new/review", { accountId: uid, draft: TIMED, takeRules: TIMED.rules });
    await waitFor("the review", () => s.execute("return document.querySelector('input[name=totalMinutes]')?.value === '10'"));
    await s.click(".exam-header-actions button.primary");
    await waitFor("the taking screen", async () => (await progress(s)) === "Question 1 of 4");
    const [{ id: attemptId }] = await called(s, "list_attempts", { accountId: uid });
    const stored = () => devTool(database, "get_attempt", { attemptId, accountId: uid });

    await press(s, "rain");
    await s.execute(`const p = document.querySelector('.take-question-panel [data-paragraph="0"]');
      const range = document.createRange(); range.setStart(p.firstChild, 4); range.setEnd(p.firstChild, 9);
      getSelection().removeAllRanges(); getSelection().addRange(range);
      p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));`);
    await waitFor("the mark action", () => s.execute("return !!document.querySelector('.passage-mark-action')"));
    await s.click(".passage-mark-action");
    await press(s, "Next");
    await press(s, "wind");
    await s.click(".question-flag-button");
    await s.type(".question-flag-note", "Ask about the wind");
    await press(s, "Next");
    await press(s, "snow");
    // Stored, the time used included: the 5-second save carries it.
    const before = await waitFor("the work and the time in the database", async () => {
      const a = await stored();
      const saved = Object.keys(a.answers_json).length === 3 && a.question_flags_json["e2e-reload:q1"]?.note === "Ask about the wind" &&
        Object.keys(a.passage_marks_json).length === 1 && a.timer_state_json?.currentIndex === 2 && a.elapsed_seconds > 0;
      return saved ? a : null;
    }, 15000);

    // A reload, as the web view's own menu offered it: the same question, work and time.
    await s.execute("location.reload()");
    await backAtThirdQuestion(s, "the taking screen after the reload");
    const left = seconds(await timeLeft(s));
    assert(left <= 600 - before.elapsed_seconds, `time left after the reload: ${left} s, ${before.elapsed_seconds} s used before it`);
    assertEqual(await shownWork(s), SHOWN, "the work on screen after the reload");
    // A save after the reload carries more time used, and none of the work went back.
    const after = await waitFor("a save after the reload", async () => {
      const a = await stored();
      return a.elapsed_seconds > before.elapsed_seconds ? a : null;
    }, 15000);
    assertEqual(work(after), work(before), "the stored work after the reload");

    // The web process ends under the page. The driver's session ends with it, so the store tells the rest:
    // the window loads the page again, the screen resumes from the stored attempt and saves on from there,
    // its work whole and its time going on.
    const webProcesses = processesOf([home]).filter((p) => p.name === "WebKitWebProcess");
    assert(webProcesses.length > 0, "a web process of the window");
    const atEnd = await stored();
    for (const p of webProcesses) process.kill(p.pid, "SIGKILL");
    await waitFor("the reason on standard error", () => /web process of window main crashed; loading its page again/.test(log));
    // More than one save on from the last the ended page could have made.
    const resumed = await waitFor("saves of the page loaded again", async () => {
      const a = await stored();
      return a.elapsed_seconds > atEnd.elapsed_seconds + 5 ? a : null;
    }, 60000);
    assertEqual(work(resumed), work(before), "the stored work after the web process ended");
    assertEqual(resumed.timer_state_json.currentIndex, 2, "the place after the web process ended");
  } finally {
    // The session may have ended with the web process.
    await s.close().catch(() => {});
    await driver.stop();
    driver = null;
  }
});

// ---- An adaptive exam reloaded while its next section is written ----

const section = (title) => ({ title, type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, focus: `Sea · ${title}`, pointsLabel: "1 pt" });
const ADAPTIVE = {
  id: "e2e-adaptive-reload", templateId: "generic-mixed-practice", templateName: "Adaptive sea", timing: "30 minutes", durationMinutes: 30,
  questionCount: 9, totalPoints: 9, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Sea", structureSource: "Mixed practice", contentSource: "Sea", contentLanguage: "en",
  sections: [section("Words"), section("Meanings"), section("Usage")],
  questions: [0, 1, 2].map((n) => ({ id: `e2e-adaptive-reload:q${n}`, tag: "vocabulary", type: "multiple_choice", sectionIndex: 0, points: 1,
    prompt: `Opening question ${n + 1}`, choices, correctChoiceIndex: 0 })),
  adaptivePlan: { mode: "section", blocks: [0, 1, 2].map((sectionIndex) => ({ sectionIndex, questionCount: 3 })) },
  validation: [], draftMode: "ai", model: "m", rules: { mode: "flexible", navigation: "free", totalMinutes: 30 },
};
const block = (contains, gate) => ({
  match: { path: "/v1/chat/completions", schema: "exam_section", contains },
  reply: { content: JSON.stringify({ questions: [1, 2, 3].map((n) => ({ prompt: `Written question ${n}`, choices, correctChoiceIndex: 0 })) }),
    ...(gate ? { holdUntil: gate } : {}) },
});

test("an adaptive exam reloaded while its next section is written keeps the sections handed in and takes the new one", async () => {
  // The second section is written at once; the third waits at the model until the test lets it go.
  const model = await startModelServer("reload-adaptive-model", { rules: [block("section 1 of 1", null)] });
  const home = makeHome("adaptive-reload");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  try {
    await identityService("adaptive-reload");
    driver = await Driver.start({ env: appEnv(home) });
    const s = await openSession(driver, realWorkerBinary);
    try {
      const uid = await signUpAndIn(s, "adaptive-reload");
      await called(s, "set_provider_settings", { accountId: uid, settings: { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } } });
      await handOver(s, "/exam/new/review", { accountId: uid, draft: ADAPTIVE, takeRules: ADAPTIVE.rules });
      await waitFor("the review", () => s.execute("return !!document.querySelector('input[name=totalMinutes]')"));
      await s.click(".exam-header-actions button.primary");
      await waitFor("the taking screen", async () => (await progress(s)) === "Question 1 of 3");
      const [{ id: attemptId }] = await called(s, "list_attempts", { accountId: uid });
      const stored = () => devTool(database, "get_attempt", { attemptId, accountId: uid });

      await answerBlock(s, 0);
      await press(s, "Submit section");
      await press(s, "Continue exam");
      await waitFor("the second section", async () => (await progress(s)) === "Question 4 of 6");
      await model.script({ rules: [block("section 1 of 1", "third")] });
      await answerBlock(s, 1);
      await press(s, "Submit section");
      await waitFor("the third section asked of the model", async () => (await model.requests()).length > 0);
      const handedIn = await stored();
      assertEqual([Object.keys(handedIn.answers_json).length, handedIn.adaptive_state_json?.blockIndex, handedIn.adaptive_state_json?.pausedForGeneration],
        [6, 2, true], "the attempt while the third section is written");

      await s.execute("location.reload()");
      await waitFor("the screen waiting for the section after the reload", () =>
        s.execute("return document.querySelector('.adaptive-phase-panel')?.getAttribute('aria-busy') === 'true'"));
      await model.control("open", { gate: "third" });
      await press(s, "Continue exam");
      await waitFor("the third section in the active position", async () => (await progress(s)) === "Question 7 of 9");
      assertEqual(await s.execute("return document.querySelector('.answer-option')?.textContent ?? null"), "A rain", "a written question on screen");
      await s.click(".exam-progress-jump");
      const list = await s.execute(`return [...document.querySelectorAll('#question-jump-list button')].map((b) => [b.textContent.replace(/\\D/g, ""), b.disabled])`);
      assertEqual(list.slice(0, 6).every(([, disabled]) => disabled), true, `the sections handed in stay closed: ${JSON.stringify(list)}`);
      await s.click(".exam-progress-jump");
      assertEqual(work(await stored()).answers, handedIn.answers_json, "the answers handed in, stored");

      await answerBlock(s, 0);
      await press(s, "Submit exam");
      await waitFor("the results", async () => (await where(s)) === "/exam/new/results", 30000);
      const graded = await stored();
      assertEqual([graded.status, Object.keys(graded.answers_json).length, graded.adaptive_state_json.blockIndex], ["graded", 9, 3], "the attempt handed in");
      assertEqual(await model.requests().then((r) => r.filter((q) => q.path === "/v1/chat/completions").length), 1, "the third section asked for once");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});
