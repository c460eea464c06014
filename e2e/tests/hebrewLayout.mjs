// Hebrew in the dark theme, in the real window (local profile): the results' elapsed time reads "3:16 מתוך
// 10:00" with only the clocks left to right; a word card cuts a long translation and a long English word at
// their ends, keeping their first words; the word bank's search follows what is typed; the question list of an
// exam without going back draws its lock in the page. Screenshots of each go to the build's e2e-artifacts/.
import { appEnv, binary, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import {
  identityService, called, signUpAndIn, openSession, handOver, clickText, keepScreenshot, takeAttempt,
  clickEnabledText, resizeWindow, WINDOW_SIZES, arriveAt,
} from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

const choice = (id, prompt, choices) => ({ id, tag: "vocabulary", type: "multiple_choice", prompt, points: 1, sectionIndex: 0, choices, correctChoiceIndex: 0 });
const QUESTIONS = [
  choice("e2e-he-layout:q0", "מה פירוש המילה סערה?", ["מזג אוויר קשה", "שיר", "עץ", "בית"]),
  choice("e2e-he-layout:q1", "מה קרה לכביש התחתון?", ["הוצף", "נסלל", "נסגר", "נבנה"]),
  choice("e2e-he-layout:q2", "מי כתב את האמנה החברתית?", ["Rousseau", "Voltaire", "Locke", "Hume"]),
];
const draft = (navigation, minutes) => ({
  id: `e2e-he-layout-${navigation}`, templateId: "generic-mixed-practice", templateName: "תרגול אוצר מילים", timing: minutes ? `${minutes} minutes` : "untimed",
  durationMinutes: minutes, questionCount: 3, totalPoints: 3, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50,
  difficulty: "medium", topic: "סערה", structureSource: "Mixed practice", contentSource: "סערה", contentLanguage: "he",
  sections: [{ title: "אוצר מילים", type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, focus: "סערה", pointsLabel: "1 pt" }],
  questions: QUESTIONS, validation: [], draftMode: "manual", rules: { mode: "flexible", navigation, totalMinutes: minutes || null },
});

async function started(s, uid, exam) {
  const { attempt_id: attemptId } = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: exam.templateId, topic: exam.topic, language: "he", content_json: exam, duration_seconds: exam.durationMinutes * 60 },
  });
  return attemptId;
}

// Entrance animations done (the endless ones aside), then the two frames that paint them.
async function shot(s, name) {
  await waitFor("the animations to end", () =>
    s.execute("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)"));
  await keepScreenshot(s, name);
}

// Whether the first `length` characters of an element's text stand inside its box (not cut away).
const startShown = (s, css, length) => s.execute(`
  const el = document.querySelector(arguments[0]);
  const node = el.firstChild;
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, arguments[1]);
  const [box, start] = [el.getBoundingClientRect(), range.getBoundingClientRect()];
  return start.width > 0 && start.left >= box.left - 0.5 && start.right <= box.right + 0.5;`, css, length);

test("Hebrew, dark: only the clocks of the elapsed time run left to right, word cards keep their beginnings, the question list draws its lock", async () => {
  await identityService("hebrew-layout");
  driver = await Driver.start({ env: appEnv(makeHome("hebrew-layout")) });
  const s = await openSession(driver, binary);
  try {
    await resizeWindow(s, WINDOW_SIZES[0]);
    const uid = await signUpAndIn(s, "hebrew-layout");
    await handOver(s, "/settings", {});
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "the page");

    // Results of a ten-minute exam handed in after 3:16.
    const done = await started(s, uid, draft("free", 10));
    const results = QUESTIONS.map((question, i) => ({ question, correct: i !== 1, chosenChoiceIndex: i !== 1 ? 0 : 2 }));
    await called(s, "submit_attempt", {
      attemptId: done, accountId: uid, answersJson: Object.fromEntries(results.map((r) => [r.question.id, r.chosenChoiceIndex])),
      questionFlagsJson: {}, gradingJson: { objective: { earnedPoints: 2, possiblePoints: 3, sections: [], questions: results } },
      score: 2, totalPoints: 3, elapsedSeconds: 196,
    });
    await handOver(s, "/exam/new/results", { accountId: uid, attemptId: done, status: "graded" });
    await waitFor("the elapsed time", () => s.execute("return !!document.querySelector('.review-side-card bdi')"));
    const elapsed = await s.execute(`
      const span = document.querySelector(".review-side-card span");
      const [first, second] = [...span.querySelectorAll("bdi")];
      const word = document.createRange();
      word.setStartAfter(first);
      word.setEndBefore(second);
      const [a, w, b] = [first.getBoundingClientRect(), word.getBoundingClientRect(), second.getBoundingClientRect()];
      return { text: span.textContent, clocks: [first.textContent, second.textContent], readRightToLeft: a.left >= w.right - 0.5 && w.left >= b.right - 0.5 };`);
    assertEqual(elapsed, { text: "3:16 מתוך 10:00", clocks: ["3:16", "10:00"], readRightToLeft: true }, "the elapsed time");
    await shot(s, "hebrew-dark-results-elapsed.png");

    // An own word whose English and translation are both longer than a card.
    const english = "Interdisciplinary approaches to comparative constitutional law";
    const translation = "גישות בין-תחומיות למשפט חוקתי השוואתי ולתורת המדינה המודרנית";
    await called(s, "add_word", { accountId: uid, english, translations: [translation] });
    await handOver(s, "/exam/wordbank", {});
    await arriveAt(s, "/exam/wordbank");
    await waitFor("the search field", () => s.execute("return !!document.querySelector('.wordbank-toolbar input[type=search]')"));
    await clickText(s, ".wordbank-toolbar button.chip", "המילים שלי");
    await s.type(".wordbank-toolbar input[type=search]", "גישות");
    assertEqual(await s.execute("return getComputedStyle(document.querySelector('.wordbank-toolbar input[type=search]')).direction"), "rtl",
      "the search field with Hebrew typed");
    await waitFor("the word's card alone", () => s.execute(
      "const cards = document.querySelectorAll('.wordbank-word'); return cards.length === 1 && cards[0].querySelector('.wordbank-english').textContent === arguments[0];", english));
    const line = (css) => s.execute(`const el = document.querySelector(arguments[0]); const style = getComputedStyle(el);
      return { direction: style.direction, align: style.textAlign, overflow: style.textOverflow, cut: el.scrollWidth > el.clientWidth };`, css);
    assertEqual(await line(".wordbank-word .wordbank-translations"), { direction: "rtl", align: "start", overflow: "ellipsis", cut: true }, "the translation line");
    assertEqual(await line(".wordbank-word .wordbank-english"), { direction: "ltr", align: "start", overflow: "ellipsis", cut: true }, "the English line");
    assert(await startShown(s, ".wordbank-word .wordbank-translations", "גישות".length), "the translation's first word is shown");
    assert(await startShown(s, ".wordbank-word .wordbank-english", "Interdisciplinary".length), "the English word's beginning is shown");
    await shot(s, "hebrew-dark-word-card-long.png");

    // An exam without going back, on its second question: the first is locked in the list.
    await takeAttempt(s, uid, await started(s, uid, draft("no_backtracking", 0)));
    await clickEnabledText(s, "button", "הבאה");
    await waitFor("the second question", () => s.execute("return document.querySelector('.exam-progress-count')?.textContent === '2 / 3'"));
    await s.click(".exam-progress-jump");
    const lock = await s.execute(`
      const first = document.querySelector("#question-jump-list button");
      const sign = first.querySelector("svg.lock-sign");
      const [b, l] = [first.getBoundingClientRect(), sign?.getBoundingClientRect()];
      return { text: first.textContent, disabled: first.disabled, title: first.title,
        drawn: !!sign && l.width >= 8 && l.height >= 8 && l.left >= b.left && l.right <= b.right && getComputedStyle(sign).color !== "" };`);
    assertEqual(lock, { text: "1", disabled: true, title: "שאלה 1 נעולה", drawn: true }, "the locked question in the list");
    await shot(s, "hebrew-dark-question-list-lock.png");
  } finally {
    await s.close();
    await driver.stop();
    driver = null;
  }
});
