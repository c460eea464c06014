// A sample exam's structure and the guided builder in the real window, local profile, with the real worker
// program and the scripted model server: the learner pastes a sample exam's text, reviews the inferred
// sections and saves them as a template; then does the same with a small PDF made here; then opens the
// builder on a built-in English template, keeps five words of this week's set and sets the length and the
// difficulty. Screenshots go to the build's e2e-artifacts/.
import fs from "node:fs";
import path from "node:path";
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, clickText, retype, startModelServer, tinyPdf, createAccount, signIn, call, layoutShots, switchLook, actionBarInView, pageIsReady, keepScreenshot, arriveAt } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const SMALLEST = { width: 1024, height: 700 };

let modelServer = null;
let driver = null;
let home = null;
let learner = null;

export async function stopDriver() {
  const running = [driver, modelServer];
  driver = null;
  modelServer = null;
  learner = null;
  await running[0]?.stop();
  await running[1]?.stop();
}

// The scripted model server, as a process of its own until the last test of the file; ended by its pid.
async function startSharedModelServer() {
  modelServer ??= await startModelServer("sample-builder-model");
  return modelServer;
}

// The structure the model answers for any sample.
const STRUCTURE = {
  sections: [
    { title: "Part A: Vocabulary", type: "multiple_choice", count: 6 },
    { title: "Part B: True or false", type: "true_false", count: 4 },
    { title: "Part C: Reading", type: "reading_comprehension", count: 5 },
  ],
  answerStyleNotes: "Circle one answer for each question.",
  detectedLanguage: "en",
};
const SECTION_ROWS = ["1Part A: VocabularyMultiple choice6 items", "2Part B: True or falseTrue / False4 items", "3Part C: ReadingReading comprehension5 items"];


async function go(s, pathname) {
  await s.execute("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return true;", pathname);
  await arriveAt(s, pathname);
}


// The temporary folder of the program and its worker: a sample's private copy lives there while a job runs.
const tmpDir = () => path.join(home, "tmp");
const filesInTmp = () => fs.readdirSync(tmpDir(), { recursive: true }).filter((name) => !fs.statSync(path.join(tmpDir(), name)).isDirectory());

// One window for the file, signed in, with the model server as the account's AI and the English focus on.
async function openWindow() {
  const model = await startSharedModelServer();
  await model.script({ rules: [{ match: { path: "/v1/chat/completions", schema: "exam_structure" }, reply: { content: JSON.stringify(STRUCTURE) } }] });
  await identityService("sample-builder");
  if (!driver) {
    home = makeHome("sample-builder");
    fs.mkdirSync(tmpDir(), { mode: 0o700 });
    driver = await Driver.start({ env: appEnv(home, { TMPDIR: tmpDir() }) });
  }
  const s = await driver.session(binary);
  try {
    await waitFor("the page", () => pageIsReady(s));
    await s.setWindowRect(SMALLEST);
    if (!learner) {
      learner = await createAccount("sample-builder");
      await signIn(s, learner);
    }
    await arriveAt(s, "/modules");
    const accountId = learner.uid;
    const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
    assertEqual(await call(s, "set_provider_settings", { accountId, settings }), { ok: true, value: null }, "provider");
    const prefs = { englishFocus: true, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false };
    assertEqual(await call(s, "set_account_prefs", { accountId, json: prefs }), { ok: true, value: null }, "preferences");
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}

const reviewRows = (s) => s.execute(`return [...document.querySelectorAll(".sample-section-row")].map((row) => row.textContent)`);

// From the review, through the editor, to the chooser: the template stored in the core under `name`.
async function saveReviewedAsTemplate(s, name) {
  await clickText(s, ".sample-review-actions button", "Save as template");
  await arriveAt(s, "/exam/new/template/edit");
  await waitFor("the prefilled form", async () => (await s.execute("return document.querySelector('.template-field')?.value")) === "Sample-based template");
  await retype(s, ".template-field", name);
  await clickText(s, ".template-editor-actions .primary", "Save template");
  await arriveAt(s, "/exam/new/template");
  await waitFor(`the card of ${name}`, () =>
    s.execute(`return [...document.querySelectorAll(".template-card h2")].some((h) => h.textContent === arguments[0])`, name));
  const stored = (await call(s, "list_templates", { accountId: learner.uid })).value.templates.find((t) => t.name === name);
  assert(stored, `${name} is stored`);
  const d = stored.definition_json;
  assertEqual([d.sections, d.sectionTypes, d.sectionItemCounts, d.shortened.sectionItemCounts, d.sectionPointsPerQuestion], [
    // Titled by kind: the sample's own titles stay with the sample.
    ["Multiple choice", "True / false", "Reading comprehension"],
    ["multiple_choice", "true_false", "reading_comprehension"],
    [6, 4, 5],
    [3, 2, 3],
    [2, 2, 2],
  ], `${name}'s sections`);
  assertEqual(d.sectionStyleHints, Array(3).fill(STRUCTURE.answerStyleNotes), `${name}'s answer style`);
}

test("a learner pastes a sample exam, reviews its inferred sections and saves them as a template", async () => {
  const s = await openWindow();
  try {
    // The start screen offers samples in hosted mode only; the sample screen itself works in local mode too.
    await go(s, "/exam/new/sample");
    await layoutShots(s, "sample-input-en-light", { reach: [".sample-input-actions .primary"] });
    await switchLook(s, { hebrew: true });
    await layoutShots(s, "sample-input-he-dark", { reach: [".sample-input-actions .primary"] });
    await switchLook(s, { hebrew: false });
    const sample = "Part A: Vocabulary. Choose the correct word.\n1. The cat sat on the ___.\nPart B: True or false.\nPart C: Reading.";
    await s.type("#sample-exam-text", sample);
    await clickText(s, ".sample-input-actions .primary", "Infer structure");
    await arriveAt(s, "/exam/new/sample/review");
    await waitFor("the inferred sections", async () => (await reviewRows(s)).length === 3);
    assertEqual(await reviewRows(s), SECTION_ROWS, "the inferred sections");
    assertEqual(await s.execute("return document.querySelector('.sample-section-heading .status-badge').textContent"), "15 questions", "the question count");
    const actions = await s.execute("return [...document.querySelectorAll('.sample-review-actions button')].map((b) => b.textContent)");
    assertEqual(actions, ["Use once", "Use as structure + material", "Save as template"], "the ways on");
    const [request] = await modelServer.requests();
    assert(JSON.stringify(request.body.messages).includes("The cat sat on the ___."), "the pasted text reached the model");
    await layoutShots(s, "sample-review-en-light", { reach: [".sample-review-actions .primary"] });
    await switchLook(s, { hebrew: true });
    await layoutShots(s, "sample-review-he-dark", { reach: [".sample-review-actions .primary"] });
    await switchLook(s, { hebrew: false });

    await saveReviewedAsTemplate(s, "Sample from text");
  } finally {
    await s.close();
  }
});

test("a learner uploads a PDF sample made here and gets the same structure, saved as another template", async () => {
  const s = await openWindow();
  try {
    const file = path.join(home, "Mock exam.pdf");
    fs.writeFileSync(file, tinyPdf("Part A: Vocabulary. Part B: True or false. Part C: Reading."));
    await go(s, "/exam/new/sample");
    await clickText(s, ".source-mode-row .chip", "Upload file");
    await s.type(".sample-file-input", file);
    await waitFor("the chosen file", async () => (await s.execute("return document.querySelector('.sample-file-name')?.textContent")) === "Mock exam.pdf");
    await keepScreenshot(s, "sample-input-file-en.png");
    await clickText(s, ".sample-input-actions .primary", "Infer structure");
    await arriveAt(s, "/exam/new/sample/review");
    await waitFor("the inferred sections", async () => (await reviewRows(s)).length === 3);
    assertEqual(await reviewRows(s), SECTION_ROWS, "the inferred sections");
    const actions = await s.execute("return [...document.querySelectorAll('.sample-review-actions button')].map((b) => b.textContent)");
    assertEqual(actions, ["Use once", "Save as template"], "a file offers no material road");
    const [request] = await modelServer.requests();
    assert(JSON.stringify(request.body.messages).includes("Part C: Reading."), "the PDF's text reached the model");
    assertEqual(filesInTmp(), [], "files left in the temporary folder");

    await saveReviewedAsTemplate(s, "Sample from PDF");
  } finally {
    await s.close();
  }
});

test("a learner opens the builder on a built-in English template, keeps five words of this week's set and sets length and difficulty", async () => {
  const s = await openWindow();
  try {
    await go(s, "/exam/new/template");
    await waitFor("the Amirnet card", () =>
      s.execute(`document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
        const card = [...document.querySelectorAll(".template-card")].find((c) => c.querySelector("h2")?.textContent === "Amirnet-style English practice");
        card?.querySelector(".start-cta-button")?.setAttribute("data-e2e-target", "");
        return !!card;`));
    await s.click("[data-e2e-target]");
    await arriveAt(s, "/exam/new/builder");
    await waitFor("the word-bank tab", () => s.execute("return !!document.getElementById('builder-wordbank-tab')"));
    await s.click("#builder-wordbank-tab");
    const shownWords = () => s.execute("return [...document.querySelectorAll('.builder-wordbank-row strong')].map((e) => e.textContent)");
    await waitFor("this week's words", async () => (await shownWords()).length > 0);
    const words = await shownWords();

    // The rows are the account's set of this week, as the core keeps it.
    const weekKey = await s.execute(`const d = new Date(); const s = new Date(d.getFullYear(), d.getMonth(), d.getDate() - d.getDay());
      return [s.getFullYear(), s.getMonth() + 1, s.getDate()].map((n, i) => String(n).padStart(i ? 2 : 4, "0")).join("-");`);
    const week = await call(s, "list_word_bank", { accountId: learner.uid, filter: "week", search: "", offset: 0, limit: 50, weekKey });
    assertEqual(words, week.value.rows.map((row) => row.english), "this week's set");
    assert(words.length > 5, `a week's set of ${words.length} words`);

    for (let n = 6; n <= words.length; n++) await s.click(`.builder-wordbank-row:nth-of-type(${n}) input`);
    const checked = await s.execute("return [...document.querySelectorAll('.builder-wordbank-row')].filter((r) => r.querySelector('input').checked).map((r) => r.querySelector('strong').textContent)");
    assertEqual(checked, words.slice(0, 5), "the five words kept");
    await waitFor("the count of words used", async () =>
      (await s.execute("return [...document.querySelectorAll('.builder-wordbank-panel > p.muted')].map((p) => p.textContent)")).includes("This exam will use these 5 words."));

    await clickText(s, "[aria-labelledby='test-length-label'] .chip", "Shortened");
    await clickText(s, "#exam-difficulty .chip", "Hard");
    const pressed = await s.execute(`return [...document.querySelectorAll(".builder-summary .chip[aria-pressed='true']")].map((b) => b.textContent)`);
    assertEqual(pressed, ["Shortened", "Hard", "Fixed difficulty"], "the settings chosen");
    assertEqual(await s.execute("return document.querySelector('.builder-summary-meta').textContent"), "13 questions · English", "the shortened exam");
    await layoutShots(s, "builder-wordbank-en-light", { check: actionBarInView });

    await s.click("#builder-focus-tab");
    await waitFor("the focus panel", () => s.execute("return !!document.getElementById('topic-focus')"));
    await layoutShots(s, "builder-focus-en-light", { check: actionBarInView });

    // The same screen in Hebrew and the dark theme, mirrored.
    await clickText(s, ".app-header-account .chip", "Settings");
    await arriveAt(s, "/settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await s.execute("history.back(); return true;");
    await arriveAt(s, "/exam/new/builder");
    await waitFor("the Hebrew builder", async () => (await s.execute("return document.querySelector('main h1')?.textContent")) === "תהליך בניית מבחן מודרך");
    assertEqual(await s.execute("return document.documentElement.dir"), "rtl", "the direction");
    await layoutShots(s, "builder-focus-he-dark", { check: actionBarInView });
    await s.click("#builder-wordbank-tab");
    await waitFor("the Hebrew word list", () => s.execute("return document.querySelectorAll('.builder-wordbank-row').length > 0"));
    await layoutShots(s, "builder-wordbank-he-dark", { check: actionBarInView });
  } finally {
    await s.close();
  }
});
