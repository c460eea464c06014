// Every screen in the real window, at the usual 1160 x 780 and at the smallest 1024 x 700, in English with the
// light theme and in Hebrew with the dark one: nothing scrolls sideways, no text is cut off, no two controls
// overlap, every control can be scrolled into view and reached, and nothing that floats over the page (a
// dialog, a popover, a fixed bar) lets the page show through. The learner goes the way a learner goes (real
// worker, scripted model server), so each screen holds what it usually holds, a generation that fails and the
// dialogs and popovers a learner opens among them. Screenshots of every screen go to the build's
// e2e-artifacts/layout/.
import path from "node:path";
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, test } from "../harness.mjs";
import { identityService, arriveAt, called, clickText, createAccount, handOver, layoutFindings, openSession, resizeWindow, seeThroughFindings, signIn, startModelServer, STUDY_BUNDLE, WINDOW_SIZES, keepScreenshot, settled } from "../session.mjs";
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


const STRUCTURE = {
  sections: [
    { title: "Part A: Vocabulary", type: "multiple_choice", count: 6 },
    { title: "Part B: True or false", type: "true_false", count: 4 },
  ],
  answerStyleNotes: "Circle one answer for each question.",
  detectedLanguage: "en",
};

const choice = (n, prompt, choices) =>
  ({ id: `layout:q${n}`, tag: "vocabulary", type: "multiple_choice", prompt, points: 1, sectionIndex: 0, choices, correctChoiceIndex: 0 });
const DRAFT = {
  id: "layout", templateId: "generic-mixed-practice", templateName: "Weather and climate: a longer practice title to wrap",
  timing: "20 minutes", durationMinutes: 20, questionCount: 3, totalPoints: 3, difficultyLabel: "Difficulty target 50/100",
  difficultyTarget: 50, difficulty: "medium", topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather",
  contentLanguage: "en",
  sections: [
    { title: "Weather words", type: "multiple_choice", itemCount: 2, pointsPerQuestion: 1, focus: "Weather · words", pointsLabel: "1 pt" },
    { title: "Spelling", type: "short_answer", itemCount: 1, pointsPerQuestion: 1, focus: "Weather · spelling", pointsLabel: "1 pt" },
  ],
  questions: [
    choice(0, "Which word names the water that falls from clouds when the air cools?", ["rain", "sunshine over the hills", "wind", "fog"]),
    choice(1, "Which word names moving air?", ["snow", "wind", "heat", "hail"]),
    { id: "layout:q2", tag: "vocabulary", type: "short_answer", prompt: "Name frozen rain.", points: 1, sectionIndex: 1, acceptedAnswers: ["hail"] },
  ],
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation: "free", totalMinutes: 20 },
};


// The screen now shown, checked at each size; findings are gathered under the screen's name. With a dialog or
// a popover open, the page beneath it is out of reach by design: only what floats is checked.
async function checkScreen(s, variant, screen, findings, { overlay = false } = {}) {
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
    await keepScreenshot(s, path.join("layout", variant, `${screen}-${size.width}x${size.height}.png`));
    for (const finding of await (overlay ? seeThroughFindings(s) : layoutFindings(s)))
      findings.push(`${variant} ${screen} ${size.width}x${size.height}: ${finding}`);
  }
}

const go = (s, pathname) => s.execute("window.__nolvexTest.navigate(arguments[0]); return true;", pathname).then(() => arriveAt(s, pathname));
const present = (s, css) => waitFor(css, () => s.execute("return !!document.querySelector(arguments[0])", css));
const clickFirst = async (s, css) => {
  await present(s, css);
  await s.click(css);
};

// Every screen behind sign-in, the way a learner reaches it.
async function tour(s, uid, variant, findings) {
  const check = (screen) => checkScreen(s, variant, screen, findings);
  const checkOverlay = (screen) => checkScreen(s, variant, screen, findings, { overlay: true });
  const hebrew = variant.startsWith("he");
  await go(s, "/modules");
  await present(s, ".module-hero .actions .primary");
  await check("modules");

  await go(s, "/settings");
  await present(s, "main.settings-column h1");
  await check("settings");

  await go(s, "/exam/new");
  await present(s, ".start-cta-button");
  await check("new-exam");

  await go(s, "/exam/new/template");
  await present(s, ".template-card .start-cta-button");
  await check("template-chooser");
  await clickFirst(s, ".template-card-create-action");
  await arriveAt(s, "/exam/new/template/edit");
  await present(s, ".template-editor-actions .primary");
  await check("template-editor");

  await go(s, "/exam/new/sample");
  await present(s, "#sample-exam-text");
  await s.type("#sample-exam-text", "Part A: Vocabulary. Choose the correct word.\n1. The cat sat on the ___.\nPart B: True or false.");
  await check("sample-input");
  await s.click(".sample-input-actions .primary");
  await arriveAt(s, "/exam/new/sample/review");
  await present(s, ".sample-review-actions button");
  await check("sample-review");

  await go(s, "/exam/new/template");
  await clickFirst(s, ".template-card .start-cta-button");
  await arriveAt(s, "/exam/new/builder");
  await check("builder");

  // A generation the model's length limit cuts off: the failure takes the room it needs, its technical
  // details too, and Retry and Back stay in reach. Back to configuration then clears it.
  await present(s, "#topic-focus");
  await s.execute("document.getElementById('topic-focus').select(); return true;");
  await s.type("#topic-focus", "Weather and climate");
  await clickFirst(s, ".builder-action-bar .builder-continue:not(:disabled)");
  await present(s, "#cost-review-heading");
  await clickFirst(s, ".builder-action-bar .builder-continue:not(:disabled)");
  await waitFor("the generation's failure", () => s.execute("return !!document.querySelector('.generation-failure .task-error details')"), 60000);
  await check("builder-failure");
  await s.execute("document.querySelector('.generation-failure details').open = true; return true;");
  await check("builder-failure-details");
  await s.click(".builder-action-bar .actions .secondary");
  await waitFor("the configuration again", () => s.execute("return !document.querySelector('.generation-failure')"));

  const saved = await called(s, "save_exam", {
    payload: { account_id: uid, template_id: DRAFT.templateId, topic: DRAFT.topic, language: "en", content_json: DRAFT },
  });
  await handOver(s, "/exam/new/review", { accountId: uid, draft: saved.content_json, savedExamId: saved.id });
  await present(s, ".exam-header-actions button.primary");
  await check("review");

  await s.click(".exam-header-actions button.primary");
  await waitFor("the taking screen", async () => (await s.execute("return location.pathname")) === "/exam/new/take"
    && (await s.execute("return !!document.querySelector('.take-question-content')")));
  await s.click(".answer-list .answer-choice-row:nth-child(1) .answer-option");
  await check("take");
  await s.click("header .exam-header-actions button.primary");
  await present(s, ".unanswered-submit-confirm button.primary");
  await check("take-submit-confirm");
  await s.click(".unanswered-submit-confirm button.primary");
  await arriveAt(s, "/exam/new/results");
  await present(s, "main h1");
  await settled(s);
  await check("results");

  // Two tests saved for later: the ready block lists them in a dialog.
  for (const topic of ["Rain", "Wind"])
    await called(s, "save_exam", {
      payload: { account_id: uid, template_id: DRAFT.templateId, topic, language: "en", content_json: { ...DRAFT, id: `layout-${topic}`, topic } },
    });
  await go(s, "/exam");
  await present(s, "main h1");
  await check("exam-home");
  await clickText(s, ".exam-resume-block button.primary", hebrew ? "הצגת מבחנים שמורים" : "View saved tests");
  await present(s, ".ready-tests-dialog[open]");
  await checkOverlay("exam-home-saved-tests");
  await s.click(".ready-tests-dialog-shell > header button");
  await waitFor("the dialog closed", () => s.execute("return !document.querySelector('.ready-tests-dialog[open]')"));

  await go(s, "/exam/previous");
  await present(s, "main h1");
  await check("previous-tests");

  await go(s, "/learn");
  await present(s, "main h1");
  await check("learning-workspace");
  // An answer, and the slide count's popover over it; a new topic brings the composer back.
  await present(s, ".learning-composer textarea");
  await s.type(".learning-composer textarea", "How does photosynthesis work?");
  await s.click(".learning-send-button");
  await waitFor("the answer", () => s.execute("return !!document.querySelector('.learning-answer-panel h1')"), 60000);
  await check("learning-answer");
  await clickFirst(s, ".learning-presentation-popover-wrap > button:not(:disabled)");
  await present(s, ".learning-presentation-popover");
  await checkOverlay("learning-slides-popover");
  await s.click(".learning-presentation-popover-wrap > button");
  await waitFor("the popover closed", () => s.execute("return !document.querySelector('.learning-presentation-popover')"));
  await s.click(".learning-answer-panel header button");
  await present(s, ".learning-composer textarea");

  await go(s, "/exam/wordbank");
  await present(s, "main h1");
  await check("word-bank");
  await s.click(".wordbank-hero .actions .primary");
  await present(s, "dialog.wordbank-add-panel[open]");
  await checkOverlay("word-bank-add-panel");
  await s.click(".wordbank-add-head button");
  await waitFor("the add panel closed", () => s.execute("return !document.querySelector('dialog.wordbank-add-panel[open]')"));

  await go(s, "/exam/flashcards");
  await clickFirst(s, ".flashcards-quick-wordbank .chip");
  await present(s, ".flashcards-builder-actions button.primary:not(:disabled)");
  await check("flashcards-setup");
  await s.click(".flashcards-builder-actions button.primary:not(:disabled)");
  await arriveAt(s, "/exam/flashcards/run");
  await present(s, ".flashcards-position");
  await check("flashcards-run");
}

test("every screen fits the usual and the smallest window in English light and Hebrew dark: nothing cut off, overlapping, unreachable or scrolling sideways", async () => {
  model = await startModelServer("layout-model", {
    rules: [
      { match: { path: "/v1/chat/completions", schema: "exam_structure" }, reply: { content: JSON.stringify(STRUCTURE) } },
      { match: { path: "/v1/chat/completions", schema: "study_bundle" }, reply: { content: JSON.stringify(STUDY_BUNDLE) } },
      { match: { path: "/v1/chat/completions", schema: "exam_section" },
        reply: { content: '{"questions":[{"prompt":"What is 2 + 2?","choices":["4","3"', finishReason: "length" } },
    ],
  });
  await identityService("layout");
  driver = await Driver.start({ env: appEnv(makeHome("layout")) });
  const s = await openSession(driver, binary);
  const findings = [];
  try {
    await arriveAt(s, "/auth");
    await present(s, "#auth-email");
    await checkScreen(s, "en-light", "sign-in", findings);
    const learner = await createAccount("layout");
    await signIn(s, learner);
    const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
    await called(s, "set_provider_settings", { accountId: learner.uid, settings });
    await tour(s, learner.uid, "en-light", findings);

    await go(s, "/settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await waitFor("Hebrew and the dark theme", () => s.execute("return document.documentElement.dir === 'rtl' && document.documentElement.dataset.theme === 'dark'"));
    await tour(s, learner.uid, "he-dark", findings);

    await go(s, "/modules");
    await clickFirst(s, ".topbar .controls button.chip:first-child");
    await arriveAt(s, "/auth");
    await present(s, "#auth-email");
    await checkScreen(s, "he-dark", "sign-in", findings);
  } finally {
    await s.close();
  }
  assert(findings.length === 0, `layout findings:\n${findings.join("\n")}`);
});
