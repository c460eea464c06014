// The exam dashboard in the real window, local profile: after two finished exams of one test and one paused
// exam, with another exam saved for later, the exam home lists the paused and the ready test, the progress
// panel shows both results and the change between them, and previous tests groups the attempts by test; in
// English and light, then in Hebrew and dark. The exams are stored through the page's own bridge, as the
// review and taking screens store them. Screenshots go to the build's e2e-artifacts/.
import { appEnv, binary, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, arriveAt, called, signUpAndIn, clickText, pageIsReady, resizeWindow, keepScreenshot } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}



// A fixed exam of five choice questions in two sections, two points each, as a generator returns it.
function exam(id, { templateId = "math-practice", templateName = "Math practice", topic = "Percentages" } = {}) {
  const sections = [
    { title: "Math questions and problems", type: "multiple_choice", itemCount: 3, pointsPerQuestion: 2,
      focus: `${topic} · Math questions and problems`, pointsLabel: "2 pts" },
    { title: "Data interpretation", type: "multiple_choice", itemCount: 2, pointsPerQuestion: 2,
      focus: `${topic} · Data interpretation`, pointsLabel: "2 pts" },
  ];
  const questions = [];
  sections.forEach((section, s) => {
    for (let n = 0; n < section.itemCount; n++) {
      const q = questions.length;
      questions.push({ id: `${id}:q${q}`, tag: "math", type: "multiple_choice", sectionIndex: s, points: 2,
        prompt: `What is ${(q + 1) * 5}% of 200?`, choices: ["10", "20", "30", "40"], correctChoiceIndex: q % 4 });
    }
  });
  return { id, templateId, templateName, timing: "15 minutes", durationMinutes: 15, questionCount: 5, totalPoints: 10,
    difficultyLabel: "Difficulty target 50/100", difficulty: "medium", topic, structureSource: templateName, contentSource: topic,
    contentLanguage: "en", gradeScale: [55, 70, 80, 90, 95], sections, questions, validation: [], draftMode: "ai", model: "e2e",
    rules: { mode: "flexible", navigation: "free", totalMinutes: 15 } };
}

const startPayload = (accountId, draft) => ({
  payload: { account_id: accountId, template_id: draft.templateId, topic: draft.topic, language: "en", content_json: draft,
    duration_seconds: 900 },
});

// Started and handed in with `right` of its five questions answered correctly, the others wrongly.
async function finishedExam(s, accountId, draft, right, elapsedSeconds) {
  const { attempt_id: attemptId } = await called(s, "start_attempt", startPayload(accountId, draft));
  const results = draft.questions.map((question, i) => ({ question, correct: i < right, chosenChoiceIndex: i < right ? question.correctChoiceIndex : (question.correctChoiceIndex + 1) % 4 }));
  const answers = Object.fromEntries(results.map((r) => [r.question.id, r.chosenChoiceIndex]));
  const objective = { earnedPoints: right * 2, possiblePoints: 10, sections: [], questions: results };
  await called(s, "submit_attempt", { attemptId, accountId, answersJson: answers, questionFlagsJson: {}, gradingJson: { objective },
    score: right * 2, totalPoints: 10, elapsedSeconds });
}

const dashboardFacts = (s, [resumeLabel, readyLabel]) =>
  s.execute(`const text = (css) => document.querySelector(css)?.textContent ?? null;
    const rows = (label) => [...document.querySelectorAll('.exam-resume-block[aria-label="' + label + '"] .exam-resume-row')]
      .map((row) => [row.querySelector("strong").textContent, row.querySelector("small").textContent.split(" · ")[0]]);
    return { heading: text("main h1"), resume: rows(arguments[0]), ready: rows(arguments[1]), latest: text(".local-progress-score strong"),
      trail: document.querySelector(".local-progress-trail svg")?.getAttribute("aria-label") ?? null, change: text(".local-progress-delta strong"),
      cohort: text(".local-progress-cohort"), previous: [...document.querySelectorAll(".exam-primary-actions small")].map((e) => e.textContent)[1] };`,
  resumeLabel, readyLabel);

// Whether `parts` of an element's text stand in the page's reading order: left to right in English, right to
// left in Hebrew (a line that took its direction from a stored name would reorder them).
const inReadingOrder = (s, css, parts) =>
  s.execute(`const element = document.querySelector(arguments[0]);
    const rtl = getComputedStyle(document.documentElement).direction === "rtl";
    const boxes = arguments[1].map((part) => {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf(part);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + part.length);
        return range.getBoundingClientRect();
      }
      return null;
    });
    return boxes.every(Boolean) && boxes.every((box, i) => i === 0 || (rtl ? box.right <= boxes[i - 1].left + 0.5 : box.left >= boxes[i - 1].right - 0.5));`,
  css, parts);

// The window at a new size, once the page has it.

// The layout at the window's size: nothing scrolls sideways, and with the main region scrolled to its end a
// click at the centre of its last button lands on that button.
const layoutFacts = (s) =>
  s.execute(`const main = document.querySelector("main");
    main.scrollTop = main.scrollHeight;
    const last = [...main.querySelectorAll("button")].at(-1);
    const box = last.getBoundingClientRect();
    return { sideways: document.scrollingElement.scrollWidth > innerWidth,
      lastReached: last.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)) };`);

// The screen at the smallest window, then back at the usual size.
async function smallestWindow(s, name) {
  await resizeWindow(s, { width: 1024, height: 700 });
  await s.execute('document.querySelector("main").scrollTop = 0');
  await keepScreenshot(s, `${name}-1024x700.png`);
  assertEqual(await layoutFacts(s), { sideways: false, lastReached: true }, `${name} at the smallest window`);
  await keepScreenshot(s, `${name}-1024x700-end.png`);
  await resizeWindow(s, { width: 1160, height: 780 });
}

// The date and time of the first attempt, as the last part of its pill's tooltip.
const firstPillDate = (s) => s.execute('return document.querySelector(".history-pill").title.split(" · ").at(-1)');

const historyFacts = (s) =>
  s.execute(`return [...document.querySelectorAll(".history-group")].map((group) => ({
    title: group.querySelector("h2").textContent, count: group.querySelector(".history-group-head p").textContent,
    pills: [...group.querySelectorAll(".history-pill .history-pill-score")].map((p) => p.textContent) }));`);

test("the exam home lists the paused and the ready test, shows both results and their change, and previous tests groups them", async () => {
  const home = makeHome("dashboard");
  try {
    await identityService("dashboard");
    driver = await Driver.start({ env: appEnv(home) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", () => pageIsReady(s));
      const uid = await signUpAndIn(s, "dashboard");

      await finishedExam(s, uid, exam("percentages-1"), 3, 300);
      // The second is handed in once the clock has moved on a second: attempts are ordered by their
      // submission time, which the store keeps to the second.
      const firstHandedIn = Math.floor(Date.now() / 1000);
      await waitFor("the clock's next second", () => Math.floor(Date.now() / 1000) > firstHandedIn);
      await finishedExam(s, uid, exam("percentages-2"), 4, 240);
      const paused = exam("ratios-1", { templateId: "ratio-drill", templateName: "Ratio drill", topic: "Ratios" });
      const { attempt_id: pausedId } = await called(s, "start_attempt", startPayload(uid, paused));
      await called(s, "pause_attempt", { attemptId: pausedId, accountId: uid, answersJson: { "ratios-1:q0": 0 }, questionFlagsJson: {}, elapsedSeconds: 45 });
      const ready = exam("geometry-1", { templateId: "geometry-set", templateName: "Geometry set", topic: "Angles" });
      await called(s, "save_exam", { payload: { account_id: uid, template_id: ready.templateId, topic: ready.topic, language: "en", content_json: ready } });

      await clickText(s, "button", "Open Exam Studio");
      await arriveAt(s, "/exam");
      await waitFor("the progress panel and both lists", () =>
        s.execute("return !!document.querySelector('.local-progress-delta') && document.querySelectorAll('.exam-resume-row').length === 2"));
      assertEqual(await dashboardFacts(s, ["Resume", "Ready to take"]), {
        heading: "Build, practice, review.",
        resume: [["Ratio drill", "Paused"]],
        ready: [["Geometry set", "5 questions"]],
        latest: "80%",
        trail: "Scores: 60, 80 percent",
        change: "+20",
        cohort: "Math practice · 5 questions 2 comparable tests",
        previous: "2 completed",
      }, "the exam home");
      assertEqual(await inReadingOrder(s, ".local-progress-cohort", ["Math practice", "5 questions", "2 comparable tests"]), true, "the cohort chip's parts");
      await keepScreenshot(s, "dashboard-home-en-light.png");
      await s.execute("document.querySelector('.local-progress-ledger').scrollIntoView({ block: 'end' })");
      await keepScreenshot(s, "dashboard-progress-en-light.png");
      await smallestWindow(s, "dashboard-home-en-light");

      await clickText(s, ".exam-action-card strong", "Previous tests");
      await arriveAt(s, "/exam/previous");
      await waitFor("the groups", () => s.execute("return document.querySelectorAll('.history-pill').length === 2"));
      assertEqual(await historyFacts(s), [{ title: "Math practice", count: "2 completed · best 80%", pills: ["60%", "80%+20"] }], "previous tests");
      // An attempt's time as written in the United States (the usage history and a quote keep the day first).
      const shown = await firstPillDate(s);
      assert(/^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d\d:\d\d\s[AP]M$/.test(shown), `the attempt's date: ${shown}`);
      await keepScreenshot(s, "dashboard-previous-en-light.png");
      await smallestWindow(s, "dashboard-previous-en-light");

      // Hebrew and dark, through the settings, then back to the exam module.
      await clickText(s, "button.chip", "Settings");
      await arriveAt(s, "/settings");
      await clickText(s, ".settings-segment .chip", "Dark");
      await clickText(s, ".settings-segment .chip", "עברית");
      await clickText(s, ".module-switch .chip", "סטודיו מבחנים");
      await arriveAt(s, "/exam");
      // The cached figures show at once; the attempts arrive with the new load.
      await waitFor("the panel and both lists in Hebrew", () =>
        s.execute("return !!document.querySelector('.local-progress-delta') && document.querySelectorAll('.exam-resume-row').length === 2"));
      assertEqual(await dashboardFacts(s, ["המשך מבחן", "מוכנים לביצוע"]), {
        heading: "לבנות, לתרגל, לסקור.",
        resume: [["Ratio drill", "מושהה"]],
        ready: [["Geometry set", "5 שאלות"]],
        latest: "80%",
        trail: "ציונים: 60, 80 אחוזים",
        change: "+20",
        cohort: "Math practice · 5 שאלות 2 מבחנים בני השוואה",
        previous: "2 הושלמו",
      }, "the exam home in Hebrew");
      assertEqual(await inReadingOrder(s, ".local-progress-cohort", ["Math practice", "5 שאלות", "2 מבחנים בני השוואה"]), true,
        "the cohort chip's parts, right to left around the English name");
      assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "the page");
      await keepScreenshot(s, "dashboard-home-he-dark.png");
      await s.execute("document.querySelector('.local-progress-ledger').scrollIntoView({ block: 'end' })");
      await keepScreenshot(s, "dashboard-progress-he-dark.png");
      await smallestWindow(s, "dashboard-home-he-dark");
      await clickText(s, ".exam-action-card strong", "מבחנים קודמים");
      await arriveAt(s, "/exam/previous");
      await waitFor("the groups in Hebrew", () => s.execute("return document.querySelectorAll('.history-pill').length === 2"));
      assertEqual((await historyFacts(s))[0].title, "תרגול מתמטיקה", "the built-in test's Hebrew name");
      const shownInHebrew = await firstPillDate(s);
      assert(/^\d{1,2} ב\S+ \d{4}, \d\d:\d\d$/.test(shownInHebrew), `the attempt's date in Hebrew: ${shownInHebrew}`);
      await keepScreenshot(s, "dashboard-previous-he-dark.png");
      await smallestWindow(s, "dashboard-previous-he-dark");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
  }
});
