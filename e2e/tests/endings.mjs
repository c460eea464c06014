// How the program ends under a learner's work, in the real window: SIGTERM (a session logging out), SIGHUP and
// SIGINT end it as closing the window does, the page saving what it holds first, also behind a long write;
// a move that closes a question is stored before anything can reopen it; and results loaded anew while a
// re-check runs show the re-check once it lands. The stored attempt is read with nolvex-dev from the window's
// own database file.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appEnv, binary, buildDir, dataDir, makeHome, realWorkerBinary, x11Windows } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { endProcesses, processesOf } from "../processes.mjs";
import {
  called, clickText, devTool, handOver, identityService, openSession, press, signUpAndIn, startModelServer, takeAttempt, textOf,
  riversExam, submitRiversForGrading, windowAndModel,
} from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const kept = windowAndModel();

export async function stopDriver() {
  await kept.stop();
}

const choices = ["rain", "wind", "snow", "fog"];
const examOf = (id, navigation) => ({
  id, templateId: "generic-mixed-practice", templateName: "Harbour check", timing: "10 minutes", durationMinutes: 10,
  questionCount: 4, totalPoints: 4, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Sea", structureSource: "Mixed practice", contentSource: "Sea", contentLanguage: "en",
  sections: [{ title: "Words", type: "multiple_choice", itemCount: 4, pointsPerQuestion: 1, focus: "Words", pointsLabel: "1 pt" }],
  questions: [0, 1, 2, 3].map((n) => ({ id: `${id}:q${n}`, tag: "vocabulary", type: "multiple_choice", prompt: `Question about the sea ${n + 1}`,
    points: 1, sectionIndex: 0, choices, correctChoiceIndex: 0 })),
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation, totalMinutes: 10 },
});

const progress = (s) => s.execute("return document.querySelector('.question-meta span')?.textContent ?? null");

// The program as the driver starts it, through a shell that writes its exit status into the home folder: the
// driver, not the test, is its parent.
function recordingProgram(home, program) {
  const wrapper = path.join(home, "nolvex-recording-status");
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${program}" "$@"\necho $? > "${path.join(home, "exit-status")}"\n`, { mode: 0o755 });
  return wrapper;
}

// Ends the window's program with `how`, a signal or "close" (the close button of its window, the one window on
// the display whose title ends with the product's name), and waits until it has ended; its exit status.
async function endWith(home, how) {
  const statusFile = path.join(home, "exit-status");
  fs.rmSync(statusFile, { force: true });
  const programs = processesOf([home]).filter((p) => p.name === "nolvex");
  assertEqual(programs.length, 1, `the window's program among ${JSON.stringify(processesOf([home]).map((p) => p.name))}`);
  if (how === "close") {
    // GTK's own helper window carries the title too, at a size of 10 x 10.
    const windows = x11Windows(/Nolvex$/).filter((w) => w.width > 100);
    assertEqual(windows.length, 1, `windows of the program: ${JSON.stringify(x11Windows(/Nolvex$/))}`);
    execFileSync(path.join(buildDir, "close-window"), [windows[0].id]);
  } else {
    process.kill(programs[0].pid, how);
  }
  await waitFor(`the program to end on ${how}`, () => fs.existsSync(statusFile) && fs.readFileSync(statusFile, "utf8").endsWith("\n"), 60000);
  return Number(fs.readFileSync(statusFile, "utf8").trim());
}

// A window on `home`, signed in (a new account the first time; the next start finds the account in the page's
// storage).
async function openOn(home, program, { label, uid = null, log } = {}) {
  await identityService(label);
  kept.driver ??= await Driver.start({ env: appEnv(home), log });
  const s = await openSession(kept.driver, program);
  if (uid !== null) {
    await waitFor("the signed-in start", async () => (await s.execute("return location.pathname")) === "/modules", 60000);
    return { s, uid };
  }
  return { s, uid: await signUpAndIn(s, label) };
}

async function startAttempt(s, uid, exam) {
  const { attempt_id: attemptId } = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: exam.templateId, topic: exam.topic, language: "en", content_json: exam, duration_seconds: 600 },
  });
  await takeAttempt(s, uid, attemptId);
  await waitFor("the first question", async () => (await progress(s)) === "Question 1 of 4");
  return attemptId;
}

test("an answer and a flag note given just before SIGTERM, SIGHUP, SIGINT or the close button are stored, also behind a long write, and the program exits with 0", async () => {
  const home = makeHome("endings-signal");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  const program = recordingProgram(home, binary);
  let log = "";
  let uid = null;
  try {
    for (const [signal, longWrite] of [["SIGTERM", false], ["SIGTERM", true], ["SIGHUP", false], ["SIGINT", false], ["close", false]]) {
      const what = `${signal}${longWrite ? " behind a long write" : ""}`;
      const opened = await openOn(home, program, { label: "endings-signal", uid, log: (text) => (log += text) });
      uid = opened.uid;
      const { s } = opened;
      const attemptId = await startAttempt(s, uid, examOf(`e2e-endings-${signal}-${longWrite}`, "free"));
      if (longWrite) {
        // Thousands of words in one import: a write the lane runs for a while, ahead of the saves below.
        await s.execute(`const entries = Array.from({ length: 15000 }, (_, i) => ({ english: "harbourword" + i, translations: ["מילה"] }));
          window.nolvex.invoke("import_words", { accountId: arguments[0], entries }); return true;`, uid);
      }
      await press(s, "wind");
      await s.click(".question-flag-button");
      await s.type(".question-flag-note", "Ask about the wind");
      const ending = log.length;
      assertEqual(await endWith(home, signal), 0, `the exit status on ${what}`);
      const why = signal === "close" ? "the window was closed" : signal;
      assert(log.slice(ending).includes(`[shell] ending (${why})`), `the program said why it ends on ${what}: ${log.slice(ending)}`);
      await s.close().catch(() => {});
      const stored = await devTool(database, "get_attempt", { attemptId, accountId: uid });
      const [first] = examOf(`e2e-endings-${signal}-${longWrite}`, "free").questions;
      assertEqual([stored.answers_json, stored.question_flags_json], [{ [first.id]: 1 }, { [first.id]: { note: "Ask about the wind" } }],
        `the stored work after ${what}`);
      if (longWrite) {
        const words = await devTool(database, "list_word_bank", { accountId: uid, filter: "mine", search: "harbourword14999", offset: 0, limit: 5 });
        assertEqual(words.rows?.map((w) => w.english), ["harbourword14999"], `the long write ahead of the saves, stored after ${what}`);
      }
    }
  } finally {
    await kept.stop();
  }
});

test("a page that never reports its work saved does not keep the program from ending", async () => {
  const home = makeHome("endings-stuck");
  const program = recordingProgram(home, binary);
  let log = "";
  try {
    await openOn(home, program, { label: "endings-stuck", log: (text) => (log += text) }).then(({ s }) =>
      s.execute("window.nolvex.beforeExit(() => new Promise(() => {})); return true;"));
    assertEqual(await endWith(home, "SIGTERM"), 0, "the exit status");
    assert(/a page did not report its work saved in \d+ ms; ending without it/.test(log), `the reason on standard error: ${log.slice(-1000)}`);
  } finally {
    await kept.stop();
  }
});

test("a move under no going back is stored before it shows: a web process that ends right after it, or SIGTERM at once, never reopens the question", async () => {
  const home = makeHome("endings-move");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  const program = recordingProgram(home, binary);
  const exam = examOf("e2e-endings-move", "no_backtracking");
  const stored = (uid, attemptId) => devTool(database, "get_attempt", { attemptId, accountId: uid });
  let log = "";
  try {
    let { s, uid } = await openOn(home, program, { label: "endings-move", log: (text) => (log += text) });
    const attemptId = await startAttempt(s, uid, exam);
    await press(s, "rain");
    // The second question on screen, then the web process ends at once: the place is already stored.
    await press(s, "Next");
    await waitFor("the second question", async () => (await progress(s)) === "Question 2 of 4");
    const webProcesses = processesOf([home]).filter((p) => p.name === "WebKitWebProcess");
    assert(webProcesses.length > 0, "a web process of the window");
    for (const p of webProcesses) process.kill(p.pid, "SIGKILL");
    assertEqual((await stored(uid, attemptId)).timer_state_json?.currentIndex, 1, "the stored place when the web process ended");
    await waitFor("the page loaded again", () => /web process of window main crashed; loading its page again/.test(log));
    // The driver's session ended with the web process; the program ends on SIGTERM.
    assertEqual(await endWith(home, "SIGTERM"), 0, "the exit status after the web process ended");
    await s.close().catch(() => {});

    // A new start: the second question, the first closed. Next, and the signal as soon as the click has been
    // handed to the page, before the move shows.
    ({ s } = await openOn(home, program, { label: "endings-move", uid }));
    const closed = async (at) => {
      await takeAttempt(s, uid, attemptId);
      await waitFor(`question ${at + 1}`, async () => (await progress(s)) === `Question ${at + 1} of 4`);
      assertEqual(await s.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Previous")`), false,
        "a way back");
      await s.click(".exam-progress-jump");
      const list = await s.execute(`return [...document.querySelectorAll("#question-jump-list button")].map((b) => b.disabled)`);
      assertEqual(list, [0, 1, 2, 3].map((i) => i < at), `the question list at question ${at + 1}`);
      // A closed question chosen anyway is not reached.
      await s.execute(`document.querySelectorAll("#question-jump-list button")[0].click(); return true;`);
      assertEqual(await progress(s), `Question ${at + 1} of 4`, "the place after choosing a closed question");
    };
    await closed(1);
    await s.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Next")).click(); return true;`);
    assertEqual(await endWith(home, "SIGTERM"), 0, "the exit status");
    await s.close().catch(() => {});
    assertEqual((await stored(uid, attemptId)).timer_state_json?.currentIndex, 2, "the stored place after SIGTERM");

    ({ s } = await openOn(home, program, { label: "endings-move", uid }));
    await closed(2);
    await s.close();
    assertEqual((await stored(uid, attemptId)).answers_json, { [exam.questions[0].id]: 0 }, "the stored answers");
  } finally {
    await kept.stop();
  }
});

test("a restart runs the lane's writes before the new program starts", async () => {
  const home = makeHome("endings-restart");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  let started = null;
  try {
    const { s, uid } = await openOn(home, binary, { label: "endings-restart" });
    const [old] = processesOf([home]).filter((p) => p.name === "nolvex");
    // A long write, and the restart at once: the page has nothing of its own to save, so only the lane's drain
    // stands between the write and the new program.
    // The restart may take the page away before the driver hears this script's answer: what counts is the new
    // program and the stored write, and a script that never ran shows as no new program.
    let asked = null;
    await s.execute(`const entries = Array.from({ length: 15000 }, (_, i) => ({ english: "restartword" + i, translations: ["מילה"] }));
      window.nolvex.invoke("import_words", { accountId: arguments[0], entries });
      setTimeout(() => window.nolvex.invoke("plugin:process|restart", {}), 0);
      return true;`, uid).catch((e) => { asked = e; });
    try {
      started = await waitFor("the new program", () => processesOf([home]).find((p) => p.name === "nolvex" && p.pid !== old.pid) ?? null, 60000);
    } catch (e) {
      throw new Error(`${e.message}${asked ? `\nthe script's call: ${asked.message}` : ""}`);
    }
    // Read as soon as the new program is seen: the old one's write is stored by then.
    const words = await devTool(database, "list_word_bank", { accountId: uid, filter: "mine", search: "restartword14999", offset: 0, limit: 5 });
    assertEqual(words.rows.map((w) => w.english), ["restartword14999"], "the write stored before the new program started");
    await s.close().catch(() => {});
  } finally {
    // The new program is this test's to end: the driver never knew it.
    if (started) await endProcesses([started]);
    await kept.stop();
  }
});

function threadsOf(pid) {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

test("a web process that ends again before its page has loaded leaves a notice that stored work is safe, not a frozen frame", async () => {
  const home = makeHome("endings-stopped");
  const program = recordingProgram(home, binary);
  let log = "";
  try {
    await identityService("endings-stopped");
    kept.driver = await Driver.start({ env: appEnv(home, { NOLVEX_TEST_REPORT_READY: ".page-stopped button" }), log: (text) => (log += text) });
    await openSession(kept.driver, program);
    const webProcesses = () => processesOf([home]).filter((p) => p.name === "WebKitWebProcess");
    // The first end loads the page again; the second, as soon as the new web process is there, comes before
    // that load has finished. On a machine quick enough to finish the load first, that was one more first end.
    const killed = new Set();
    for (let round = 0; round < 5 && !log.includes("showing a notice"); round++) {
      const reloads = log.split("loading its page again").length;
      for (const p of webProcesses()) {
        killed.add(p.pid);
        process.kill(p.pid, "SIGKILL");
      }
      await waitFor("the page loaded again", () => log.split("loading its page again").length > reloads);
      // Not before it runs threads of its own: a web process that ends while it is being launched takes the
      // window's program down with it (WebKit gives up on reading its pid).
      let next = [];
      for (const end = Date.now() + 30000; next.length === 0 && Date.now() < end; await new Promise((r) => setTimeout(r, 2)))
        next = webProcesses().filter((p) => !killed.has(p.pid) && threadsOf(p.pid) >= 3);
      for (const p of next) {
        killed.add(p.pid);
        process.kill(p.pid, "SIGKILL");
      }
      await waitFor("the second end reported", () => log.split("loading its page again").length > reloads + 1 || log.includes("showing a notice"))
        .catch((e) => {
          throw new Error(`${e.message}; killed ${JSON.stringify([...killed])}, now ${JSON.stringify(webProcesses().map((p) => p.pid))}; log: ${log.slice(-3000)}`);
        });
    }
    assert(log.includes("again before its page had loaded; showing a notice"), `the second end: ${log.slice(-2000)}`);
    const ready = await waitFor("the notice, usable", () => /nolvex:ready (\{.*"path":"\/page-stopped".*\})/.exec(log)?.[1], 60000);
    assertEqual(JSON.parse(ready).path, "/page-stopped", "the page shown");
    // The window still answers: it ends on SIGTERM as ever.
    assertEqual(await endWith(home, "SIGTERM"), 0, "the exit status");
  } finally {
    await kept.stop();
  }
});

const OPEN = riversExam("e2e-endings-recheck");
const evaluation = (evidence) => ({
  criteria: [{ criterion: "Accuracy", points: 3, comment: "Explained." }, { criterion: "Evidence", points: evidence, comment: "Cited." }],
  overallFeedback: "A clear answer.", improvementAdvice: "Quote a line.", confidence: "med",
});
const evaluationRule = (contains, value, extra = {}) =>
  ({ match: { path: "/v1/chat/completions", schema: "open_evaluation", contains }, reply: { content: JSON.stringify(value), ...extra } });
const evaluations = async (model) =>
  (await model.requests()).filter((r) => r.body?.response_format?.json_schema?.name === "open_evaluation").length;

test("results loaded anew while a re-check runs show the re-check when it lands, with no second re-check", async () => {
  kept.model = await startModelServer("endings-recheck-model", {
    // The re-check names the first evaluation and waits at its gate; the first grading answers at once.
    rules: [evaluationRule("graded before", evaluation(3), { holdUntil: "recheck" }), evaluationRule(undefined, evaluation(1))],
  });
  const home = makeHome("endings-recheck");
  try {
    const { s, uid } = await openOn(home, recordingProgram(home, realWorkerBinary), { label: "endings-recheck" });
    await called(s, "set_provider_settings", { accountId: uid, settings: { active: "ollama", providers: { ollama: { base_url: kept.model.baseUrl, model: "m" } } } });
    const attemptId = await submitRiversForGrading(s, uid, OPEN);
    const headline = () => textOf(s, ".review-sidebar h2");
    await waitFor("the graded results", async () => (await textOf(s, ".review-sidebar .eyebrow")) === "Overall score", 60000);
    const graded = await headline();
    await clickText(s, ".results-question-nav button", "◐2");
    await waitFor("the open answer's card", () => s.execute("return !!document.querySelector('.review-target-active .open-evaluation')"));
    await clickText(s, ".open-evaluation button", "Request recheck");
    await waitFor("the re-check at the model", async () => (await evaluations(kept.model)) === 2, 60000);

    // Loaded anew while the model holds the re-check: the screen waits for it instead of offering another.
    await s.execute("window.e2eBeforeReload = true; location.reload()");
    await waitFor("the results after the reload", () => s.execute("return !window.e2eBeforeReload && !!document.querySelector('.review-sidebar h2')"), 30000);
    assertEqual(await headline(), graded, "the score before the re-check lands");
    await clickText(s, ".results-question-nav button", "◐2");
    await waitFor("the re-check waited for", async () => (await textOf(s, ".review-target-active .open-evaluation .exam-header-actions button")) === "Rechecking...");

    await kept.model.control("open", { gate: "recheck" });
    await waitFor("the re-check on screen", async () =>
      (await textOf(s, ".review-target-active .open-evaluation .exam-header-actions button")) === "Recheck used", 60000);
    assert((await headline()) !== graded, `the score after the re-check: ${await headline()}`);
    const stored = await called(s, "get_attempt", { attemptId, accountId: uid });
    assertEqual(await headline(), `${Math.round((stored.score / stored.total_points) * 100)}%`, "the score shown is the stored one");
    assertEqual([await textOf(s, ".open-evaluation [role=alert]"), await evaluations(kept.model)], [null, 2], "no refusal shown, no second re-check asked");

    // SIGTERM ends the program, and the worker program that graded ends with it.
    const workers = processesOf([home]).filter((p) => p.name === "nolvex-worker");
    assertEqual(workers.length, 1, "the worker program that graded");
    assertEqual(await endWith(home, "SIGTERM"), 0, "the exit status");
    await waitFor("the worker to end with the program", () => !processesOf([home]).some((p) => p.pid === workers[0].pid), 30000);
    await s.close().catch(() => {});
  } finally {
    await kept.stop();
  }
});
