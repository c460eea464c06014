// Screens with a side bar or a selection bar in the real window, in English with the light theme and in Hebrew
// with the dark one, at the smallest window and the usual one: only one area scrolls (the word bank with a
// selection, the learning result with its follow-up box, the taking screen with the question list open);
// every answer's text stays inside its button; "Mark selection" stands beside the selected words, never over
// them, and leaves when the selection empties; the skip link is readable and covers none of the header's
// buttons; the export's file-name field shows the whole proposed name.
import path from "node:path";
import { appEnv, binary, makeHome, realWorkerBinary } from "../app.mjs";
import { assert, test } from "../harness.mjs";
import { arriveAt, called, clickText, createAccount, identityService, keepScreenshot, openSession, resizeWindow, signIn, startModelServer, STUDY_BUNDLE, takeAttempt, WINDOW_SIZES } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;
let model = null;

export async function stopDriver() {
  const running = [driver, model];
  driver = null;
  model = null;
  await running[0]?.stop();
  await running[1]?.stop();
}

const go = (s, pathname) => s.execute("window.__nolvexTest.navigate(arguments[0]); return true;", pathname).then(() => arriveAt(s, pathname));
const present = (s, css, limitMs) => waitFor(css, () => s.execute("return !!document.querySelector(arguments[0])", css), limitMs);

// Every area that scrolls now: the page itself, and each shown box that may scroll and holds more than it shows.
const SCROLLERS = `
  const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\\s+/).join(".") : "");
  const scrolls = (v) => v === "auto" || v === "scroll";
  const found = [];
  const root = document.scrollingElement;
  if (root.scrollHeight > root.clientHeight + 1) found.push("the page");
  for (const el of document.querySelectorAll("body *")) {
    if (el.getClientRects().length === 0) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === "hidden") continue;
    if (scrolls(cs.overflowY) && el.scrollHeight > el.clientHeight + 1) found.push(describe(el) + " (" + el.clientHeight + " of " + el.scrollHeight + " px)");
  }
  return found;`;

async function oneScroller(s, what, findings) {
  const found = await s.execute(SCROLLERS);
  if (found.length > 1) findings.push(`${what}: ${found.length} areas scroll: ${found.join(", ")}`);
}

// Each answer's text, as drawn, inside its button.
const ANSWERS_OUTSIDE = `
  return [...document.querySelectorAll(".answer-option")].flatMap((button) => {
    const box = button.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(button);
    return [...range.getClientRects()].some((r) => r.width > 0 && (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5))
      ? [button.textContent.trim() + " (button " + Math.round(box.top) + "-" + Math.round(box.bottom) + ", text to " + Math.round(Math.max(...[...range.getClientRects()].map((r) => r.bottom))) + ")"] : [];
  });`;

// Selects characters of a paragraph of the passage as a pointer would; the mark button's rectangle and the
// selection's line boxes, once the button is shown.
async function selectAndMeasure(s, paragraph, from, to) {
  await s.execute(`const p = document.querySelector('.take-question-panel [data-paragraph="' + arguments[0] + '"]');
    const range = document.createRange(); range.setStart(p.firstChild, arguments[1]); range.setEnd(p.firstChild, arguments[2]);
    getSelection().removeAllRanges(); getSelection().addRange(range);
    p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));`, paragraph, from, to);
  await present(s, ".passage-mark-action");
  return s.execute(`const b = document.querySelector(".passage-mark-action").getBoundingClientRect();
    const lines = [...getSelection().getRangeAt(0).getClientRects()].filter((r) => r.width > 0);
    return { overlaps: lines.some((r) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom),
      button: [b.left, b.top, b.right, b.bottom].map(Math.round), selection: lines.map((r) => [r.left, r.top, r.right, r.bottom].map(Math.round)) };`);
}

const PASSAGE = {
  id: "tides-passage",
  text: "Twice a day the sea climbs the beach and falls back again, pulled by the moon and, more weakly, by the sun. " +
    "Fishermen learned the rhythm long before anyone could explain it, and harbours were built where the water stayed deep at the lowest tide. " +
    "Along some coasts the difference between high and low water is small, while in narrow bays it can reach the height of a house.",
};
const HEBREW_CHOICES = [
  "הירח מושך את מי הים אליו, ולכן המים עולים בצד של כדור הארץ שפונה אליו וגם בצד הנגדי",
  "השמש לבדה גורמת לגאות ולשפל, והירח אינו משפיע כלל על גובה המים בחופים",
  "הרוחות החזקות שנושבות מהים דוחפות את המים אל החוף פעמיים ביום בקביעות",
  "זרמי הנהרות הגדולים ממלאים את הים בשעות הבוקר ומתרוקנים ממנו בשעות הערב",
];
const exam = (id, language) => ({
  id, templateId: "generic-mixed-practice", templateName: "Tides", timing: "untimed", durationMinutes: 0,
  questionCount: 2, totalPoints: 2, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Tides", structureSource: "Mixed practice", contentSource: "Tides", contentLanguage: language,
  sections: [
    { title: "Reading", type: "reading_comprehension", itemCount: 1, pointsPerQuestion: 1, focus: "Tides", pointsLabel: "1 pt", passage: PASSAGE, contentLanguage: "en" },
    { title: language === "he" ? "הבנה" : "Understanding", type: "multiple_choice", itemCount: 1, pointsPerQuestion: 1, focus: "Tides", pointsLabel: "1 pt" },
  ],
  questions: [
    { id: `${id}:q0`, tag: "reading", type: "multiple_choice", prompt: "What pulls the sea up the beach?", points: 1, sectionIndex: 0,
      choices: ["The moon, and more weakly the sun", "The wind", "The rivers", "The fishermen"], correctChoiceIndex: 0, passageId: PASSAGE.id },
    { id: `${id}:q1`, tag: "reading", type: "multiple_choice", prompt: language === "he" ? "מה גורם לגאות ולשפל?" : "What causes the tides?", points: 1, sectionIndex: 1,
      choices: language === "he" ? HEBREW_CHOICES : ["The pull of the moon on the water of the seas, on the near side and on the far side of the earth",
        "The sun alone, with no part played by the moon", "Strong winds from the sea, twice a day", "Great rivers filling the sea every morning"],
      correctChoiceIndex: 0 },
  ],
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation: "free", totalMinutes: null },
});

async function takingScreen(s, uid, variant, findings) {
  const hebrew = variant.startsWith("he");
  const draft = exam(`areas-${variant}`, hebrew ? "he" : "en");
  const started = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: draft.templateId, topic: draft.topic, language: draft.contentLanguage, content_json: draft, duration_seconds: 0 },
  });
  await takeAttempt(s, uid, started.attempt_id);
  await resizeWindow(s, { width: 1024, height: 700 });

  // The mark button beside a selection on the passage's first line and on a later one, and gone once a click
  // outside the passage empties the selection.
  await present(s, ".passage-lines [data-paragraph='0']");
  const lineStarts = await s.execute(`const p = document.querySelector(".take-question-panel [data-paragraph='0']"), text = p.firstChild;
    const range = document.createRange(), starts = []; let top = null;
    for (let i = 0; i < text.length; i++) { range.setStart(text, i); range.setEnd(text, i + 1);
      const r = range.getClientRects()[0]; if (r && r.top !== top && text.data[i] !== " ") { top = r.top; starts.push(i); } }
    return starts;`);
  for (const [line, start] of [[1, lineStarts[0]], [Math.min(5, lineStarts.length), lineStarts[Math.min(5, lineStarts.length) - 1]]]) {
    const measured = await selectAndMeasure(s, 0, start, start + 5);
    if (measured.overlaps) findings.push(`${variant}: the mark button over the selection on line ${line}: ${JSON.stringify(measured)}`);
    await keepScreenshot(s, path.join("scroll-areas", `${variant}-mark-line-${line}.png`));
  }
  // A click on the question's own text, beside the passage, empties the selection.
  await s.click(".question-prompt");
  await waitFor("the selection emptied", () => s.execute("return getSelection().isCollapsed"));
  if (!(await waitFor("the mark button gone", () => s.execute("return !document.querySelector('.passage-mark-action')"), 5000).catch(() => false)))
    findings.push(`${variant}: the mark button stays after a click outside the passage emptied the selection`);

  // Both questions, the one beside the passage and the one with long answers, with the question list closed
  // and open, at both sizes.
  for (const question of [0, 1]) {
    if (question === 1) {
      await s.execute("[...document.querySelectorAll('nav.exam-top-bar button.primary')].at(-1).click()");
      await waitFor("the second question", () => s.execute("return document.querySelectorAll('.answer-option').length === 4 && !document.querySelector('.passage-lines')"));
    }
    await listOpenAtBothSizes(s, `${variant} question ${question + 1}`, findings);
  }
}

async function listOpenAtBothSizes(s, variant, findings) {
  for (const size of [...WINDOW_SIZES].reverse()) {
    await resizeWindow(s, size);
    const outside = await s.execute(ANSWERS_OUTSIDE);
    for (const answer of outside) findings.push(`${variant} ${size.width}x${size.height}: an answer's text outside its button: ${answer}`);
    await s.click(".exam-progress-jump");
    await present(s, "#question-jump-list");
    for (const answer of await s.execute(ANSWERS_OUTSIDE))
      findings.push(`${variant} ${size.width}x${size.height}: with the question list open, an answer's text outside its button: ${answer}`);
    await oneScroller(s, `${variant} ${size.width}x${size.height} taking screen with the question list open`, findings);
    // The list opens over the foot of the question's panel, which keeps its place and its width.
    const placed = await s.execute(`const main = document.querySelector(".take-main").getBoundingClientRect();
      const panel = document.querySelector(".take-question-panel").getBoundingClientRect();
      const list = document.querySelector("#question-jump-list").getBoundingClientRect();
      return Math.abs(panel.width - main.width) <= 1 && list.left >= main.left - 1 && list.right <= main.right + 1 && list.bottom <= panel.bottom + 1;`);
    if (!placed) findings.push(`${variant} ${size.width}x${size.height}: the question list pushes the question's panel aside`);
    await keepScreenshot(s, path.join("scroll-areas", `${variant.replace(/ /g, "-")}-take-list-${size.width}x${size.height}.png`));
    await s.click(".exam-progress-jump");
    await waitFor("the question list closed", () => s.execute("return !document.querySelector('#question-jump-list')"));
  }
}

test("the taking screen: one area scrolls with the question list open, answers stay in their buttons, and Mark selection stands beside the selection and leaves with it", async () => {
  await identityService("areas");
  driver = await Driver.start({ env: appEnv(makeHome("areas")) });
  const s = await openSession(driver, binary);
  const findings = [];
  try {
    const learner = await createAccount("areas");
    await signIn(s, learner);
    await takingScreen(s, learner.uid, "en-light", findings);
    await go(s, "/settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await waitFor("Hebrew and the dark theme", () => s.execute("return document.documentElement.dir === 'rtl' && document.documentElement.dataset.theme === 'dark'"));
    await takingScreen(s, learner.uid, "he-dark", findings);
  } finally {
    await s.close();
    await driver.stop();
    driver = null;
  }
  assert(findings.length === 0, `findings:\n${findings.join("\n")}`);
});

// WCAG's contrast of two opaque colours given as computed "rgb(...)" texts.
const CONTRAST = `
  const rgb = (text) => text.match(/[\\d.]+/g).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => { const [x, y] = [lum(rgb(a)), lum(rgb(b))].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };`;

async function otherScreens(s, uid, variant, findings) {
  // The skip link, brought in by the keyboard: readable, and over none of the header's buttons.
  await go(s, "/exam");
  await present(s, "main h1");
  await s.execute("document.querySelector('.skip-link').focus(); return true;");
  await waitFor("the skip link shown", () => s.execute("const r = document.querySelector('.skip-link').getBoundingClientRect(); return r.top >= 0;"));
  const skip = await s.execute(`${CONTRAST}
    const link = document.querySelector(".skip-link"), cs = getComputedStyle(link), r = link.getBoundingClientRect();
    const covered = [...document.querySelectorAll(".app-header button")].filter((b) => { const o = b.getBoundingClientRect();
      return o.left < r.right && r.left < o.right && o.top < r.bottom && r.top < o.bottom; }).map((b) => b.textContent.trim());
    // The text's colour laid over the link's own background, as drawn.
    const [fr, fg, fb, fa = 1] = rgb(cs.color), [br, bg, bb] = rgb(cs.backgroundColor);
    const drawn = "rgb(" + [fr * fa + br * (1 - fa), fg * fa + bg * (1 - fa), fb * fa + bb * (1 - fa)].join(",") + ")";
    return { contrast: contrast(drawn, cs.backgroundColor), covered };`);
  if (skip.contrast < 4.5) findings.push(`${variant}: the skip link's text is ${skip.contrast.toFixed(2)}:1 on its background`);
  if (skip.covered.length) findings.push(`${variant}: the skip link covers ${skip.covered.join(", ")}`);
  await keepScreenshot(s, path.join("scroll-areas", `${variant}-skip-link.png`));
  await s.execute("document.activeElement.blur(); return true;");

  // The word bank with a word selected.
  await go(s, "/exam/wordbank");
  await present(s, ".wordbank-word .wordbank-word-main");
  await s.click(".wordbank-word .wordbank-word-main");
  await present(s, ".wordbank-selection-bar");
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
    await oneScroller(s, `${variant} ${size.width}x${size.height} word bank with a selection`, findings);
    await keepScreenshot(s, path.join("scroll-areas", `${variant}-wordbank-${size.width}x${size.height}.png`));
  }
  await s.click(".wordbank-word.selected .wordbank-word-main");

  // The learning result: one area scrolls, and the follow-up box stands in the window.
  await go(s, "/learn");
  await present(s, ".learning-composer textarea");
  await s.type(".learning-composer textarea", "How does photosynthesis work?");
  await s.click(".learning-send-button");
  await present(s, ".learning-answer-panel h1", 60000);
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
    await oneScroller(s, `${variant} ${size.width}x${size.height} learning result`, findings);
    // In sight without scrolling anything: inside the window and inside the answer's visible part.
    const followUp = await s.execute(`const f = document.querySelector(".learning-follow-up-composer input").getBoundingClientRect();
      const body = document.querySelector(".learning-answer-body").getBoundingClientRect();
      return f.bottom <= Math.min(innerHeight, body.bottom) + 0.5;`);
    if (followUp === false) findings.push(`${variant} ${size.width}x${size.height}: the follow-up box is below the window's edge`);
    await keepScreenshot(s, path.join("scroll-areas", `${variant}-learning-${size.width}x${size.height}.png`));
  }

  // The export's file-name field shows the whole proposed name, its extension too.
  await clickText(s, ".learning-result button", hebrew(variant) ? "הורדת PDF" : "Download PDF");
  await present(s, ".learning-export-preview", 60000);
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
    const field = await s.execute(`const f = document.querySelector(".learning-export-settings > label :is(input[type=text], textarea)");
      return { value: f.value, fits: f.scrollWidth <= f.clientWidth && f.scrollHeight <= f.clientHeight };`);
    if (!field.fits) findings.push(`${variant} ${size.width}x${size.height}: the file-name field cuts "${field.value}" off`);
  }
  await s.click(".learning-export-preview header button");
  await present(s, ".learning-answer-panel header button");
  await s.click(".learning-answer-panel header button");
  await present(s, ".learning-composer textarea");
}

const hebrew = (variant) => variant.startsWith("he");

// An answer longer than the window, under a long title (the proposed file name is made of it).
const LONG_SUMMARY = Array.from({ length: 9 }, (_, i) =>
  `Part ${i + 1}. Plants turn light, water and carbon dioxide into sugar and oxygen; the light reactions in the thylakoids make the energy carriers that the Calvin cycle spends in the stroma to fix carbon.`).join("\n\n");
const LONG_SUMMARY_HE = Array.from({ length: 9 }, (_, i) =>
  `חלק ${i + 1}. צמחים הופכים אור, מים ופחמן דו־חמצני לסוכר ולחמצן; תגובות האור בתילקואידים מייצרות את נושאי האנרגיה שמחזור קלווין מנצל בסטרומה לקיבוע פחמן.`).join("\n\n");
const BUNDLE = { ...STUDY_BUNDLE, title: "Photosynthesis: how green plants turn sunlight into sugar", summary: LONG_SUMMARY };
const BUNDLE_HE = {
  ...STUDY_BUNDLE, title: "פוטוסינתזה: איך צמחים ירוקים הופכים אור שמש לסוכר", summary: LONG_SUMMARY_HE,
  concepts: [{ term: "כלורופיל", explanation: "הפיגמנט הירוק שקולט אור." }, { term: "גלוקוז", explanation: "הסוכר שהצמח מייצר." }],
  steps: [{ step: "להכיר את המרכיבים", detail: "אור, מים ופחמן דו־חמצני." }, { step: "לעקוב אחרי השלבים", detail: "תגובות האור ואז מחזור קלווין." }],
};

test("the word bank with a selection and the learning result scroll in one area; the skip link is readable and covers no button; the file name fits its field", async () => {
  model = await startModelServer("areas-model", {
    rules: [
      { match: { path: "/v1/chat/completions", schema: "study_bundle", contains: "in Hebrew" }, reply: { content: JSON.stringify(BUNDLE_HE) } },
      { match: { path: "/v1/chat/completions", schema: "study_bundle" }, reply: { content: JSON.stringify(BUNDLE) } },
    ],
  });
  await identityService("areas");
  driver = await Driver.start({ env: appEnv(makeHome("areas-other")) });
  const s = await openSession(driver, realWorkerBinary);
  const findings = [];
  try {
    const learner = await createAccount("areas");
    await signIn(s, learner);
    await called(s, "set_provider_settings", { accountId: learner.uid, settings: { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } } });
    await otherScreens(s, learner.uid, "en-light", findings);
    await go(s, "/settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await waitFor("Hebrew and the dark theme", () => s.execute("return document.documentElement.dir === 'rtl' && document.documentElement.dataset.theme === 'dark'"));
    await otherScreens(s, learner.uid, "he-dark", findings);
  } finally {
    await s.close();
  }
  assert(findings.length === 0, `findings:\n${findings.join("\n")}`);
});
