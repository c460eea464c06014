// The question view in the real window, local profile: a reading passage with its measured line numbers and
// the line a question cites; a passage mark and a flag with a note that survive closing the window; read-aloud
// with the web view's own voices; an exam without going back; Hebrew questions right to left beside an English
// passage left to right. Screenshots of a choice, a reading and an open question in both themes.
import { appEnv, binary, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, keepScreenshot, called, signUpAndIn, openSession, handOver, clickText, resizeWindow, seeThroughFindings, takeAttempt } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

async function press(s, text) {
  const found = await s.execute(
    `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(arguments[0]) && !b.disabled);
     if (b) b.click();
     return !!b;`, text);
  assert(found, `a button reading "${text}"`);
}

// The window at a new size, once the page has it.

// Through the question list to the question at `index`.
async function goTo(s, index) {
  await s.click(".exam-progress-jump");
  await s.execute("document.querySelectorAll('#question-jump-list button')[arguments[0]].click()", index);
  await waitFor(`question ${index + 1}`, () => s.execute("return !document.querySelector('#question-jump-list')"));
}

// The taking screen at the window's size: nothing scrolls sideways, the header's parts stand apart, a column
// that scrolls keeps room of its own for its scrollbar (a bar drawn over the column's edge covers its
// controls), and a click lands on every footer button and, with the question scrolled to its end, on its last
// `last`.
const layoutFacts = (s, last) => s.execute(`
  const reached = (e) => { const r = e.getBoundingClientRect(); return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); };
  const content = document.querySelector(".take-question-content");
  content.scrollTop = content.scrollHeight;
  const parts = [...document.querySelectorAll("header.exam-top-bar > :not(.sr-only)")].map((e) => e.getBoundingClientRect());
  const apart = parts.every((a, i) => parts.slice(i + 1).every((b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top));
  const barRoom = [content, document.querySelector(".passage-panel")].filter(Boolean)
    .every((e) => { const c = getComputedStyle(e);
      return e.scrollHeight <= e.clientHeight || e.offsetWidth - e.clientWidth - parseFloat(c.borderLeftWidth) - parseFloat(c.borderRightWidth) > 0; });
  return { sideways: document.scrollingElement.scrollWidth > innerWidth, headerApart: apart, barRoom,
    lastReached: reached([...content.querySelectorAll(arguments[0])].at(-1)),
    footerReached: [...document.querySelectorAll("nav.exam-top-bar button")].every(reached) };`, last);

async function checkLayout(s, name, last) {
  assertEqual(await layoutFacts(s, last), { sideways: false, headerApart: true, barRoom: true, lastReached: true, footerReached: true }, name);
  await keepScreenshot(s, `${name}.png`);
}

const progress = (s) => s.execute("return document.querySelector('.question-meta span')?.textContent ?? null");

const PASSAGE = {
  id: "storm-passage",
  text: "The storm reached the valley late in the afternoon, long after the farmers had brought their cattle down from the high pastures and shut the barn doors against the wind.\n\n" +
    "By evening the river had risen over the lower road, and the village school stayed closed for three days while the water slowly drained back into its banks.",
};
const section = (title, type, extra = {}) => ({ title, type, itemCount: 1, pointsPerQuestion: 1, focus: title, pointsLabel: "1 pt", ...extra });
const choice = (id, sectionIndex, prompt, choices, extra = {}) =>
  ({ id, tag: "reading", type: "multiple_choice", prompt, points: 1, sectionIndex, choices, correctChoiceIndex: 0, ...extra });

function draftOf(id, { language, navigation, sections, questions }) {
  return {
    id, templateId: "generic-mixed-practice", templateName: "Storm reading", timing: "untimed", durationMinutes: 0,
    questionCount: questions.length, totalPoints: questions.length, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50,
    difficulty: "medium", topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: language,
    sections, questions, validation: [], draftMode: "manual", rules: { mode: "flexible", navigation, totalMinutes: null },
  };
}

const ENGLISH = draftOf("e2e-storm", {
  language: "en",
  navigation: "free",
  sections: [section("Reading", "reading_comprehension", { passage: PASSAGE }), section("Vocabulary", "multiple_choice"), section("Writing", "open_response")],
  questions: [
    choice("e2e-storm:q0", 0, "What did the farmers do before the storm?", ["Brought the cattle down", "Left the valley", "Opened the barn", "Crossed the river"],
      { passageId: PASSAGE.id, passageAnchor: { paragraph: 2, startWord: 5, endWord: 8 } }),
    choice("e2e-storm:q1", 1, "A storm is a kind of ___ .", ["weather", "animal", "food", "tool"]),
    { id: "e2e-storm:q2", tag: "writing", type: "open_response", prompt: "Describe a storm you remember.", points: 1, sectionIndex: 2,
      rubric: [{ criterion: "Detail", points: 1 }], modelAnswer: "A storm." },
  ],
});

const HEBREW = draftOf("e2e-storm-he", {
  language: "he",
  navigation: "no_backtracking",
  sections: [section("Reading", "reading_comprehension", { passage: PASSAGE, contentLanguage: "en" }), section("אוצר מילים", "multiple_choice")],
  questions: [
    choice("e2e-storm-he:q0", 0, "When did the storm reach the valley?", ["In the afternoon", "At dawn", "At night", "At noon"], { passageLineNumbers: [1] }),
    choice("e2e-storm-he:q1", 1, "מה פירוש המילה סערה?", ["מזג אוויר קשה", "שיר", "עץ", "בית"]),
    choice("e2e-storm-he:q2", 1, "מה קרה לכביש התחתון?", ["הוצף", "נסלל", "נסגר", "נבנה"]),
  ],
});

async function start(s, uid, draft) {
  const started = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: draft.templateId, topic: draft.topic, language: draft.contentLanguage, content_json: draft, duration_seconds: 0 },
  });
  return started.attempt_id;
}

// Selects characters `from` to `to` of a paragraph of the passage as a pointer would, and waits for the action
// that marks them.
async function selectInPassage(s, paragraph, from, to) {
  await s.execute(`const p = document.querySelector('.take-question-panel [data-paragraph="' + arguments[0] + '"]');
    const range = document.createRange(); range.setStart(p.firstChild, arguments[1]); range.setEnd(p.firstChild, arguments[2]);
    getSelection().removeAllRanges(); getSelection().addRange(range);
    p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));`, paragraph, from, to);
  await waitFor("the mark action", () => s.execute("return document.querySelector('.passage-mark-action')?.textContent === 'Mark selection'"));
}

const lineNumbers = (s) =>
  s.execute("return [...document.querySelectorAll('.take-question-panel .passage-line-number > [aria-hidden]')].map((n) => n.textContent)");

test("a reading passage shows its lines, keeps a mark and a flagged note over a restart, and reads English aloud", async () => {
  const home = makeHome("question-view");
  await identityService("question-view");
  driver = await Driver.start({ env: appEnv(home) });
  let s = await openSession(driver, binary);
  let uid;
  let attemptId;
  try {
    uid = await signUpAndIn(s, "question-view");
    attemptId = await start(s, uid, ENGLISH);
    await takeAttempt(s, uid, attemptId);

    // Numbered visual lines: more lines than paragraphs (the text wraps), numbered from 1 without gaps.
    const numbers = await waitFor("measured lines", async () => ((await lineNumbers(s)).length > 2 ? lineNumbers(s) : null));
    assertEqual(numbers, numbers.map((_, i) => `${i + 1}`), "line numbers");
    assertEqual(await s.execute("return document.querySelector('.passage-line-number .sr-only').textContent"), "Reading line 1", "a line number's name");
    const location = await s.execute("return document.querySelector('.take-question-panel .passage-location').textContent");
    assert(/^Line \d+ of \d+$/.test(location) && Number(location.split(" ")[1]) > 1, `the cited line: ${location}`);
    assert(await s.execute("return !!document.querySelector('.take-question-panel .passage-line-focus')"), "the cited line's band");

    // Read-aloud: the web view's built-in voices are on the device; a press reads and the end resets it.
    const voices = await s.executeAsync(`const done = arguments[0];
      const read = () => speechSynthesis.getVoices().map((v) => v.lang);
      if (read().length) done(read()); else speechSynthesis.addEventListener("voiceschanged", () => done(read()), { once: true });`);
    console.log(`  speech voices in the web view: ${voices.join(", ") || "none"}`);
    const readAloud = "document.querySelector('.question-prompt-row .speech-control')";
    await waitFor("an enabled read-aloud button", () => s.execute(`return !${readAloud}.disabled`));
    assertEqual(await s.execute(`return ${readAloud}.getAttribute('aria-label')`), "Read aloud: Question 1 of 3", "the read-aloud name");
    await s.click(".question-prompt-row .speech-control");
    await waitFor("the reading to end", () => s.execute(`return ${readAloud}.dataset.speaking === "false"`), 30000);

    // A mark on the second paragraph, made from a selection, and a flag with a note.
    await selectInPassage(s, 1, 3, 10);
    await s.click(".passage-mark-action");
    await s.click(".question-flag-button");
    await s.type(".question-flag-note", "Check the evening line");
    let stored = null;
    await waitFor("the mark and the note in the database", async () => {
      stored = await called(s, "get_attempt", { attemptId, accountId: uid });
      return Object.keys(stored.passage_marks_json).length === 1 && stored.question_flags_json["e2e-storm:q0"]?.note === "Check the evening line";
    }, 8000).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify([stored?.passage_marks_json, stored?.question_flags_json])}`);
    });
    await keepScreenshot(s, "question-view-reading-light.png");
  } catch (e) {
    await s.close();
    await driver.stop();
    driver = null;
    throw e;
  }
  await s.close();

  s = await openSession(driver, binary);
  try {
    await waitFor("the modules after the restart", async () => (await where(s)) === "/modules");
    await takeAttempt(s, uid, attemptId);
    assertEqual(await s.execute("return [...document.querySelectorAll('.take-question-panel .passage-mark')].map((m) => m.textContent)"), ["evening"], "the mark kept");
    assertEqual(await s.execute("return document.querySelector('.question-flag-note')?.value"), "Check the evening line", "the note kept");
    assertEqual(await s.execute("return document.querySelector('.question-flag-button').getAttribute('aria-pressed')"), "true", "the flag kept");

    // Screenshots: reading, choice and open questions in both themes.
    for (const theme of ["light", "dark"]) {
      await s.execute("document.documentElement.dataset.theme = arguments[0]", theme);
      await s.click(".exam-progress-jump");
      await s.execute("document.querySelector('#question-jump-list button').click()");
      await keepScreenshot(s, `question-view-reading-${theme}.png`);
      // The mark action over the passage hides the text under it.
      await selectInPassage(s, 0, 4, 20);
      assertEqual(await seeThroughFindings(s), [], `the mark action in the ${theme} theme`);
      await keepScreenshot(s, `question-view-mark-action-${theme}.png`);
      await s.execute(`getSelection().removeAllRanges();
        document.querySelector(".passage-text").dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));`);
      await waitFor("the mark action gone", () => s.execute("return !document.querySelector('.passage-mark-action')"));
      await press(s, "Next");
      await press(s, "weather");
      await keepScreenshot(s, `question-view-choice-${theme}.png`);
      await press(s, "Next");
      await s.type(".open-response-input", theme === "light" ? "Thunder shook the windows." : " The lights went out.");
      await keepScreenshot(s, `question-view-open-${theme}.png`);
    }

    // The smallest window in English and light, then both sizes in Hebrew and dark.
    await s.execute("document.documentElement.dataset.theme = 'light'");
    await resizeWindow(s, { width: 1024, height: 700 });
    await checkLayout(s, "question-view-open-en-light-1024x700", ".open-response-input");
    await goTo(s, 0);
    await checkLayout(s, "question-view-reading-en-light-1024x700", ".answer-option");
    await handOver(s, "/settings", {});
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await takeAttempt(s, uid, attemptId);
    assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "the page");
    for (const [width, height] of [[1024, 700], [1160, 780]]) {
      await resizeWindow(s, { width, height });
      await goTo(s, 0);
      await checkLayout(s, `question-view-reading-he-dark-${width}x${height}`, ".answer-option");
      await goTo(s, 2);
      await checkLayout(s, `question-view-open-he-dark-${width}x${height}`, ".open-response-input");
    }
  } finally {
    await s.close();
    await driver.stop();
    driver = null;
  }
});

test("without going back there is no Previous and the list stays ahead; Hebrew questions run right to left beside an English passage", async () => {
  const home = makeHome("question-view-he");
  await identityService("question-view");
  driver = await Driver.start({ env: appEnv(home) });
  const s = await openSession(driver, binary);
  try {
    const uid = await signUpAndIn(s, "question-view");
    await takeAttempt(s, uid, await start(s, uid, HEBREW));
    const directions = () => s.execute(`return {
      passage: [...document.querySelectorAll('.take-question-panel [data-paragraph]')].map((p) => getComputedStyle(p).direction),
      prompt: getComputedStyle(document.querySelector('.question-prompt')).direction,
      choices: getComputedStyle(document.querySelector('.answer-list')).direction,
      speech: document.querySelectorAll('.take-question-content .speech-control').length }`);
    assertEqual(await directions(), { passage: ["ltr", "ltr"], prompt: "ltr", choices: "ltr", speech: 5 }, "the English reading question");
    await waitFor("the cited first line", async () =>
      (await s.execute("return document.querySelector('.passage-location').textContent")) === `Line 1 of ${(await lineNumbers(s)).length}`);
    // Without going back, the move shows once it is stored.
    await press(s, "Next");
    await waitFor("the second question", async () => (await progress(s)) === "Question 2 of 3");
    assertEqual(await directions(), { passage: [], prompt: "rtl", choices: "rtl", speech: 0 }, "the Hebrew question");
    await keepScreenshot(s, "question-view-hebrew.png");

    assertEqual(await s.execute("return [...document.querySelectorAll('nav button')].map((b) => b.textContent).some((t) => t.includes('Previous'))"), false, "no Previous");
    await s.click(".exam-progress-jump");
    assertEqual(await s.execute("return [...document.querySelectorAll('#question-jump-list button')].map((b) => [b.textContent, b.disabled])"),
      [["1", true], ["2", false], ["3", false]], "the question list");
    assertEqual(await s.execute("return [...document.querySelectorAll('#question-jump-list button')].map((b) => !!b.querySelector('svg.lock-sign'))"),
      [true, false, false], "the lock drawn before the locked number");
    await s.execute("document.querySelector('#question-jump-list button').click()");
    assertEqual(await progress(s), "Question 2 of 3", "still on the second question");
    await s.execute("[...document.querySelectorAll('#question-jump-list button')].at(-1).click()");
    await waitFor("forward through the list", async () => (await progress(s)) === "Question 3 of 3");
  } finally {
    await s.close();
    await driver.stop();
    driver = null;
  }
});
