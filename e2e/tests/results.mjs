// The results screen in the real window, local profile, with the real worker program and the scripted model
// server: a learner sets a local model server in Settings, has an exam written from the built-in "Generic
// Reading Comprehension Exam" (shortened: two reading passages and one written analysis), starts it from the
// review, takes and submits it, sees the objective score at once and the AI grade of the open answer when
// the model answers, asks for a re-check with a note and sees the grade change, reloads the page and finds
// the results as stored, comes back to the results after switching to Hebrew and the dark theme, and retakes
// the exam. The builder's generation is asked through the page's bridge and handed to the review as the
// builder hands it; the exam is taken in the taking screen, which hands its result to the results screen itself.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, windowAndModel, where, textOf, arriveAt, clickText, retype, handOver, called, signUpAndIn, startModelServer, pageIsReady, resizeWindow, keepScreenshot } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const kept = windowAndModel();

export async function stopDriver() {
  await kept.stop();
}

const textsOf = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);


async function openSettings(s, label) {
  await clickText(s, "button.chip", label);
  await arriveAt(s, "/settings");
  await waitFor("the settings heading", () => s.execute("return !!document.querySelector('main.settings-column h1')"));
}

// The built-in "Generic Reading Comprehension Exam" at its shortened length, as the builder sends it for the
// focus "Rivers": two reading sections of 4 and 3 questions (2 points each) and one written analysis (6).
const TOPIC = "Rivers";
const EXAM_ID = "generic-reading-comprehension:rivers";
const readingSection = (title, itemCount, index, styleHint) => ({
  title, type: "reading_comprehension", itemCount, pointsPerQuestion: 2, focus: `${TOPIC} · ${title}`, pointsLabel: "2 pts", styleHint,
  passage: { id: `${EXAM_ID}:passage:${index}`, text: `${TOPIC} · ${title}. This practice passage provides the context for the questions in this section.` },
});
const SKELETON = {
  id: EXAM_ID, templateId: "generic-reading-comprehension", templateName: "Generic Reading Comprehension Exam", timing: "20 minutes",
  durationMinutes: 20, questionCount: 8, totalPoints: 20, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50,
  difficulty: "medium", topic: TOPIC, structureSource: "Generic Reading Comprehension Exam", contentSource: TOPIC,
  contentLanguage: "en", gradeScale: [55, 70, 80, 90, 95],
  sections: [
    readingSection("Reading passage I", 4, 0, "Use a fresh academic-style passage. Mix main idea, detail, vocabulary-in-context, and inference questions in passage order."),
    readingSection("Reading passage II", 3, 1, "Use a contrasting subject, genre, or viewpoint from the first passage, with evidence-based questions in passage order."),
    { title: "Written analysis", type: "open_response", itemCount: 1, pointsPerQuestion: 6, focus: `${TOPIC} · Written analysis`, pointsLabel: "6 pts",
      styleHint: "Require an evidence-based interpretation of the passage or comparison of both passages; assess reasoning and textual support." },
  ],
};
const TEMPLATE = { id: "generic-reading-comprehension", name: "Generic Reading Comprehension Exam", contentLanguage: "en" };

const passage = (topic) => ({ text: `${topic} shape the towns that grow beside them.\n\nFloods bring soil, and trade follows the water.` });
const readingQuestions = (count, start) => Array.from({ length: count }, (_, i) => ({
  prompt: `What does paragraph ${(i % 2) + 1} say about point ${start + i}?`,
  choices: [`Answer ${start + i}a`, `Answer ${start + i}b`, `Answer ${start + i}c`, `Answer ${start + i}d`],
  correctChoiceIndex: 0,
}));
const ANALYSIS = {
  prompt: "Using both passages, explain how rivers shape the places around them.",
  rubric: [{ criterion: "Accuracy", points: 3 }, { criterion: "Evidence", points: 3 }],
  modelAnswer: "Rivers bring soil and trade, so towns grow along them; both passages show this with floods and ports.",
};
const evaluationOf = (accuracy, evidence, feedback) => ({
  criteria: [
    { criterion: "Accuracy", points: accuracy, comment: "The main effect of rivers is explained." },
    { criterion: "Evidence", points: evidence, comment: evidence === 3 ? "Both passages are cited." : "Only one passage is cited." },
  ],
  overallFeedback: feedback,
  improvementAdvice: "Quote a line from each passage.",
  confidence: "med",
});
const answer = (schema, contains, value, extra = {}) =>
  ({ match: { path: "/v1/chat/completions", schema, contains }, reply: { content: JSON.stringify(value), ...extra } });
const SCRIPT = {
  rules: [
    answer("exam_section", "section 1 of 3", { passage: passage("Rivers"), questions: readingQuestions(4, 1) }),
    answer("exam_section", "section 2 of 3", { passage: passage("Canals"), questions: readingQuestions(3, 5) }),
    answer("exam_section", "section 3 of 3", { questions: [ANALYSIS] }),
    // The re-check names the first evaluation; the first grading waits at its gate until the test opens it.
    answer("open_evaluation", "graded before", evaluationOf(3, 3, "With the note, both passages are used well.")),
    answer("open_evaluation", undefined, evaluationOf(3, 1, "A clear answer that leans on one passage."), { holdUntil: "grade" }),
  ],
};

// Time used as the results show it: minutes and two-digit seconds.
const formatClock = (seconds) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;

const sidebar = (s) => s.execute(`return {
  kicker: document.querySelector(".review-sidebar .eyebrow")?.textContent ?? null,
  headline: document.querySelector(".review-sidebar h2")?.textContent ?? null,
  line: document.querySelector(".results-score-line")?.textContent ?? null }`);
const verdicts = (s) => s.execute(`return [...document.querySelectorAll(".results-question-nav button")].map((b) => b.className.replace(" active", ""))`);

// The window at a new size, once the page has it.

// The results at the window's size: nothing scrolls sideways, and with the review and the sidebar each
// scrolled to its end a click lands on the review's last control and on the sidebar's last card.
const layoutFacts = (s) => s.execute(`
  const reached = (e) => { const r = e.getBoundingClientRect(); return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); };
  const panel = document.querySelector(".review-panel");
  const side = document.querySelector(".review-sidebar");
  panel.scrollTop = panel.scrollHeight;
  side.scrollTop = side.scrollHeight;
  return { sideways: document.scrollingElement.scrollWidth > innerWidth,
    reviewEnd: reached([...panel.querySelectorAll("button, textarea")].at(-1)), sidebarEnd: reached([...side.querySelectorAll(".review-side-card")].at(-1)) };`);

// The screen at the smallest window, then back at the usual size.
async function smallestWindow(s, name) {
  await resizeWindow(s, { width: 1024, height: 700 });
  await keepScreenshot(s, `${name}-1024x700.png`);
  assertEqual(await layoutFacts(s), { sideways: false, reviewEnd: true, sidebarEnd: true }, `${name} at the smallest window`);
  await keepScreenshot(s, `${name}-1024x700-end.png`);
  await resizeWindow(s, { width: 1160, height: 780 });
}

test("a learner sees the objective score at once, the AI grade when it arrives, a changed grade after a re-check, and retakes the exam", async () => {
  const model = (kept.model = await startModelServer("results-model"));
  await model.script(SCRIPT);
  await identityService("results");
  const driver = (kept.driver = await Driver.start({ env: appEnv(makeHome("results")) }));
  const s = await driver.session(binary);
  try {
    await waitFor("the page", () => pageIsReady(s));
    const uid = await signUpAndIn(s, "results");

    // Settings: the local model server as the account's AI.
    await openSettings(s, "Settings");
    await clickText(s, ".settings-tab", "Billing");
    await clickText(s, ".source-card strong", "Local AI");
    await waitFor("the provider fields", () => s.execute("return !!document.getElementById('provider-base-url')"));
    await retype(s, "#provider-base-url", `${model.origin}/v1`);
    await retype(s, "#provider-model", "m");
    await clickText(s, ".billing-action-footer button", "Save");
    await waitFor("the saved toast", async () => (await textOf(s, ".settings-toast")) === "Saved.");
    await called(s, "set_account_prefs", { accountId: uid, json: { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: true } });

    // The builder's generation, claimed into the review; the review starts the exam.
    const draft = await called(s, "generate_exam", { request: { jobId: "generate-e2e-results", accountId: uid, skeleton: SKELETON } });
    await handOver(s, "/exam/new/review", { accountId: uid, draft, lengthMode: "shortened", template: TEMPLATE });
    await waitFor("the review", async () => (await textOf(s, "main h1")) === "Generated Exam Review");
    await s.click(".exam-header-actions button.primary");
    await waitFor("the taking screen", async () =>
      (await where(s)) === "/exam/new/take" && (await s.execute("return !!document.querySelector('.take-question-content')")));
    const [started] = await called(s, "list_attempts", { accountId: uid });
    const attempt = await called(s, "get_attempt", { attemptId: started.id, accountId: uid });
    const exam = attempt.exam.content_json;
    assertEqual([attempt.status, exam.questions.length], ["in_progress", 8], "the started attempt");
    // The window is titled by the exam's name, which heads the taking screen beside its main region.
    await waitFor("the taking screen's title", async () => (await s.title()) === `${exam.templateName} · Nolvex`);

    // Taking it in the screen: five of the seven choice questions right, a flag with a note on the sixth, and
    // a written analysis; then submitted with the screen's own control.
    const answers = {};
    for (const [i, q] of exam.questions.entries()) {
      await waitFor(`question ${i + 1}`, async () => (await textOf(s, ".question-meta span")) === `Question ${i + 1} of 8`);
      if (q.type === "open_response") {
        answers[q.id] = "Rivers bring soil and trade, so towns grow beside them, as the first passage says.";
        await s.type(".open-response-input", answers[q.id]);
        await waitFor("the analysis in its field", () => s.execute("return document.querySelector('.open-response-input').value === arguments[0]", answers[q.id]));
      } else {
        answers[q.id] = i < 5 ? q.correctChoiceIndex : (q.correctChoiceIndex + 1) % 4;
        const option = `.answer-list .answer-choice-row:nth-child(${answers[q.id] + 1}) .answer-option`;
        await s.click(option);
        await waitFor(`choice ${answers[q.id] + 1} of question ${i + 1}`, () =>
          s.execute("return document.querySelector(arguments[0])?.getAttribute('aria-pressed') === 'true'", option));
      }
      if (i === 5) {
        await s.click(".question-flag-button");
        await waitFor("the flag's note", () => s.execute("return !!document.querySelector('.question-flag-note')"));
        await s.type(".question-flag-note", "Not sure about this one");
      }
      if (i < exam.questions.length - 1) await clickText(s, "nav button", "Next");
    }
    await clickText(s, "header .exam-header-actions button", "Submit exam");
    // Everything is answered, so no confirmation should be needed; if the screen asks anyway, confirm.
    await waitFor("the hand-over to the results", async () => {
      if ((await where(s)) === "/exam/new/results") return true;
      await s.execute(`[...document.querySelectorAll(".unanswered-submit-confirm button")].find((b) => b.textContent.trim() === "Submit anyway")?.click()`);
      return false;
    }, 30000);
    const submitted = await called(s, "get_attempt", { attemptId: started.id, accountId: uid });
    assertEqual([submitted.answers_json, submitted.question_flags_json[exam.questions[5].id]?.note, submitted.score, submitted.total_points],
      [answers, "Not sure about this one", 10, 14], "the submitted attempt");
    const took = formatClock(submitted.elapsed_seconds);

    // At once: the objective score, while the model is asked about the open answer.
    await waitFor("the results", async () => (await textOf(s, "main h1")) === "Generic Reading Comprehension Exam");
    assertEqual(await textOf(s, ".grading-pending-banner p"),
      "AI is grading 1 open answer — objective score below; totals update when it finishes.", "the grading banner");
    assertEqual(await sidebar(s), { kicker: "Objective so far", headline: "71%", line: `10 / 14 · ${took}` }, "the objective score");
    await waitFor("the question progress", async () => (await textOf(s, ".grading-pending-status")) === "Grading response 1 of 1...");
    assertEqual((await verdicts(s)).at(-1), "verdict-awaiting-grade", "the open answer's verdict while it waits");
    assert(!(await textsOf(s, "button")).includes("Retake as is"), "no retake while pending");

    // The model answers: the grade arrives and the totals update.
    await model.control("open", { gate: "grade" });
    await waitFor("the AI grade", async () => (await sidebar(s)).kicker === "Overall score", 60000);
    assertEqual(await sidebar(s), { kicker: "Overall score", headline: "70%", line: `14 / 20 · ${took}` }, "the graded score");
    assertEqual(await textOf(s, ".grade-band-chip"), "Good", "the band");
    assertEqual(await textOf(s, ".grading-pending-banner"), null, "banner after grading");
    assertEqual(await verdicts(s), ["verdict-correct", "verdict-correct", "verdict-correct", "verdict-correct", "verdict-correct",
      "verdict-incorrect", "verdict-incorrect", "verdict-partial"], "the verdicts");

    // The open answer's card: on the last page of four questions each.
    await clickText(s, ".results-question-nav button", "◐8");
    await waitFor("the open answer's card", () => s.execute("return !!document.querySelector('.open-evaluation')"));
    assertEqual(await textsOf(s, ".review-target-active .review-badge"), ["4 / 6"], "the open answer's score");
    await keepScreenshot(s, "results-en-light.png");
    await smallestWindow(s, "results-en-light");

    // A re-check with a note: the model reads the note and grades again.
    await s.type(".recheck-note", "I used the second passage too: canals carry trade.");
    await clickText(s, ".open-evaluation button", "Request recheck");
    await waitFor("the re-check", async () => (await textOf(s, ".open-evaluation .exam-header-actions button")) === "Recheck used", 60000);
    assertEqual(await textsOf(s, ".review-target-active .review-badge"), ["6 / 6"], "the re-checked score");
    assertEqual((await sidebar(s)).headline, "80%", "the score after the re-check");
    assertEqual(await s.execute("return document.querySelector('.recheck-note').disabled"), true, "the note after the re-check");
    const asked = (await model.requests()).filter((r) => r.body?.response_format?.json_schema?.name === "open_evaluation");
    assertEqual(asked.length, 2, "evaluations asked of the model");
    assert(JSON.stringify(asked[1].body.messages).includes("canals carry trade"), "the note reached the model");

    // A reload keeps the taking screen's hand-over in the navigation state; the results come back as stored:
    // graded and re-checked, with nothing graded again.
    await s.execute("window.e2eBeforeReload = true; location.reload()");
    await waitFor("the results after the reload", () =>
      s.execute("return !window.e2eBeforeReload && !!document.querySelector('.review-sidebar h2')"), 30000);
    assertEqual(await sidebar(s), { kicker: "Overall score", headline: "80%", line: `16 / 20 · ${took}` }, "the score after the reload");
    assertEqual([await textOf(s, ".grading-pending-banner"), await textOf(s, "[role=alert]")], [null, null], "banner and alert after the reload");
    await clickText(s, ".results-question-nav button", "✓8");
    await waitFor("the re-checked card", async () => (await textOf(s, ".review-target-active .open-evaluation .exam-header-actions button")) === "Recheck used");
    assertEqual((await model.requests()).filter((r) => r.body?.response_format?.json_schema?.name === "open_evaluation").length, 2,
      "evaluations asked of the model after the reload");

    // Settings in Hebrew and dark, and back: the results read what storage holds.
    await openSettings(s, "Settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await s.execute("history.back()");
    await waitFor("the results again", async () => (await textOf(s, ".review-sidebar .eyebrow")) === "ציון כולל", 30000);
    // Loaded again from storage: the title follows the exam's name once it is known.
    await waitFor("the results' title", async () => (await s.title()) === "Generic Reading Comprehension Exam · Nolvex");
    assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "the document");
    assertEqual((await sidebar(s)).headline, "80%", "the score after coming back");
    assertEqual(await textOf(s, "[role=alert]"), null, "no error after coming back");
    await clickText(s, ".results-question-nav button", "✓8");
    await waitFor("the open answer's card again", () => s.execute("return !!document.querySelector('.review-target-active .open-evaluation')"));
    await keepScreenshot(s, "results-he-dark.png");
    await smallestWindow(s, "results-he-dark");

    // Retake as is: the review opens with a copy of the exam, which starts as a new attempt.
    await clickText(s, ".exam-header-actions button", "לפתור שוב כמו שהוא");
    await arriveAt(s, "/exam/new/review");
    await waitFor("the retake's start", () => s.execute("return !!document.querySelector('.exam-header-actions button.primary:not(:disabled)')"));
    await s.click(".exam-header-actions button.primary");
    await waitFor("the retake to start", async () => (await where(s)) !== "/exam/new/review");
    // Leaving the review comes before the new attempt is stored: wait for the store, not the route.
    let listed = [];
    await waitFor("the retake's attempt stored", async () => {
      listed = await called(s, "list_attempts", { accountId: uid });
      return listed.length > 1;
    });
    assertEqual(listed.map((a) => a.status), ["in_progress", "graded"], "the attempts after the retake");
    const retake = await called(s, "get_attempt", { attemptId: listed[0].id, accountId: uid });
    assert(retake.exam.content_json.id !== exam.id, "the retake is an exam of its own");
    assertEqual(retake.exam.content_json.questions.map((q) => q.prompt), exam.questions.map((q) => q.prompt), "the same questions in the same order");
  } finally {
    await s.close();
    // Its window and model server end with it; the identity emulator stays for the later files.
    await kept.stop();
  }
});
