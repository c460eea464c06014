// Where the keyboard learner's focus lands in the real window, at the smallest window, in English with the light
// theme and in Hebrew with the dark one: after each action that loads a new screen or takes away the control
// that was used, focus stands on the new screen's main region, on what the action brought (the question, the
// cost review, the failure's report) or back on the control that opened a popover; never on the page's body,
// from where a keyboard learner starts again at the top. Each action is taken with the keyboard: the control
// takes the focus and Enter (or Escape) is pressed on it.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, test } from "../harness.mjs";
import { arriveAt, called, clickText, createAccount, handOver, identityService, keepScreenshot, openSession, resizeWindow, signIn, startModelServer, STUDY_BUNDLE, STUDY_BUNDLE_HE } from "../session.mjs";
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

const ENTER = "\uE007";
const ESCAPE = "\uE00C";

const BUNDLE_HE = STUDY_BUNDLE_HE;

const OUTLINE = {
  title: "Photosynthesis in brief",
  slides: [
    { slideTitle: "What it is", bullets: ["Light becomes chemical energy"] },
    { slideTitle: "Where", bullets: ["Chloroplasts in leaf cells"] },
  ],
};

const OUTLINE_HE = {
  title: "פוטוסינתזה בקצרה",
  slides: [
    { slideTitle: "מה זה", bullets: ["אור הופך לאנרגיה כימית"] },
    { slideTitle: "איפה", bullets: ["בכלורופלסטים שבתאי העלה"] },
  ],
};

const choice = (n, prompt) =>
  ({ id: `focus:q${n}`, tag: "vocabulary", type: "multiple_choice", prompt, points: 1, sectionIndex: 0, choices: ["rain", "wind", "snow", "hail"], correctChoiceIndex: 0 });
const DRAFT = {
  id: "focus", templateId: "generic-mixed-practice", templateName: "Weather words", timing: "untimed", durationMinutes: 0,
  questionCount: 2, totalPoints: 2, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: "en",
  sections: [{ title: "Weather words", type: "multiple_choice", itemCount: 2, pointsPerQuestion: 1, focus: "Weather", pointsLabel: "1 pt" }],
  questions: [choice(0, "Which word names water falling from clouds?"), choice(1, "Which word names moving air?")],
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation: "free", totalMinutes: null },
};

const go = (s, pathname) => s.execute("window.__nolvexTest.navigate(arguments[0]); return true;", pathname).then(() => arriveAt(s, pathname));
const present = (s, css, limitMs) => waitFor(css, () => s.execute("return !!document.querySelector(arguments[0])", css), limitMs);

// The focused element, described for a failure's message, and whether it matches what the action should leave.
const FOCUSED = `
  const a = document.activeElement;
  const name = !a || a === document.body ? "the page's body" : a.tagName.toLowerCase() + (a.className ? "." + String(a.className).trim().split(/\\s+/).join(".") : "");
  return { name, matches: !!a && a !== document.body && a.matches(arguments[0]) };`;

// Waits until focus has settled where `expected` (a selector) says, naming where it is when it never gets there.
async function focusLands(s, action, expected, failures) {
  let last = null;
  try {
    await waitFor(`focus after ${action}`, async () => {
      last = await s.execute(FOCUSED, expected);
      return last.matches;
    }, 15000);
  } catch {
    failures.push(`${action}: focus is on ${last?.name}, not on ${expected}`);
    return;
  }
  console.log(`  ${action}: focus on ${last.name}`);
}

const MAIN = "main, main h1";

async function tour(s, uid, variant, failures) {
  const lands = (action, expected) => focusLands(s, `${variant}: ${action}`, expected, failures);

  // Resume on the exam home's paused row: the taking screen loads the attempt before it shows.
  const { attempt_id: pausedId } = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: DRAFT.templateId, topic: DRAFT.topic, language: "en", content_json: DRAFT, duration_seconds: 0 },
  });
  await called(s, "pause_attempt", { attemptId: pausedId, accountId: uid, answersJson: {}, questionFlagsJson: {}, elapsedSeconds: 5 });
  await go(s, "/exam");
  await present(s, ".exam-resume-row .exam-resume-actions button.secondary");
  await s.type(".exam-resume-row .exam-resume-actions button.secondary", ENTER);
  await arriveAt(s, "/exam/new/take");
  await present(s, ".take-question-content");
  await lands("Resume on the paused row", MAIN);

  // Next onto the last question: Next goes away; the question takes the focus.
  await s.type("nav.exam-top-bar button.primary", ENTER);
  await waitFor("the last question", () => s.execute("return !document.querySelector('nav.exam-top-bar button.primary')"));
  await lands("Next onto the last question", ".take-question-content");

  // Start exam on the review screen.
  const saved = await called(s, "save_exam", {
    payload: { account_id: uid, template_id: DRAFT.templateId, topic: DRAFT.topic, language: "en", content_json: DRAFT },
  });
  await handOver(s, "/exam/new/review", { accountId: uid, draft: saved.content_json, savedExamId: saved.id });
  await present(s, ".exam-header-actions button.primary");
  await s.type(".exam-header-actions button.primary", ENTER);
  await arriveAt(s, "/exam/new/take");
  await present(s, ".take-question-content");
  await lands("Start exam on the review", MAIN);

  // Review cost in the builder, then a Generate that fails.
  await go(s, "/exam/new/template");
  await present(s, ".template-card .start-cta-button");
  await s.click(".template-card .start-cta-button");
  await arriveAt(s, "/exam/new/builder");
  await present(s, "#topic-focus");
  await s.execute("document.getElementById('topic-focus').select(); return true;");
  await s.type("#topic-focus", "Weather and climate");
  await present(s, ".builder-action-bar .builder-continue:not(:disabled)");
  await s.type(".builder-action-bar .builder-continue", ENTER);
  await present(s, "#cost-review-heading");
  await lands("Review cost", ".builder-cost-review, .builder-cost-review *");
  await present(s, ".builder-action-bar .builder-continue:not(:disabled)");
  await s.type(".builder-action-bar .builder-continue", ENTER);
  await present(s, ".generation-failure .task-error", 60000);
  await lands("a Generate that fails", ".generation-failure, .generation-failure *, .builder-action-bar .builder-continue");
  await s.click(".builder-action-bar .actions .secondary");
  await waitFor("the configuration again", () => s.execute("return !document.querySelector('.generation-failure')"));

  // A learning question sent: the answer comes after a view of its own while the model works.
  await go(s, "/learn");
  await present(s, ".learning-composer textarea");
  await s.type(".learning-composer textarea", "How does photosynthesis work?");
  await present(s, ".learning-send-button:not(:disabled)");
  await s.type(".learning-send-button", ENTER);
  await present(s, ".learning-answer-panel h1", 60000);
  await lands("sending a learning question", MAIN);

  // The slide count's popover: Escape returns to its opener; Create presentation opens the export preview.
  const opener = ".learning-presentation-popover-wrap > button";
  await present(s, `${opener}:not(:disabled)`);
  await s.type(opener, ENTER);
  await present(s, ".learning-presentation-popover");
  await lands("opening the slide count's popover", ".learning-presentation-popover");
  await s.type(".learning-presentation-popover", ESCAPE);
  await waitFor("the popover closed", () => s.execute("return !document.querySelector('.learning-presentation-popover')"));
  await lands("Escape on the slide count's popover", opener);
  await s.type(opener, ENTER);
  await present(s, ".learning-presentation-popover button.primary:not(:disabled)");
  await s.type(".learning-presentation-popover button.primary", ENTER);
  await present(s, ".learning-export-preview", 60000);
  await lands("Create presentation", MAIN);
  // A new topic, for the next round.
  await s.click(".learning-export-preview header button");
  await present(s, ".learning-answer-panel header button");
  await s.click(".learning-answer-panel header button");
  await present(s, ".learning-composer textarea");
}

test("after each action that loads a screen or takes its control away, focus lands on the screen, on what arrived or on the opener, in English and Hebrew", async () => {
  model = await startModelServer("focus-model", {
    rules: [
      { match: { path: "/v1/chat/completions", schema: "study_bundle", contains: "in Hebrew" }, reply: { content: JSON.stringify(BUNDLE_HE) } },
      { match: { path: "/v1/chat/completions", schema: "study_bundle" }, reply: { content: JSON.stringify(STUDY_BUNDLE) } },
      { match: { path: "/v1/chat/completions", schema: "presentation_outline", contains: "in Hebrew" }, reply: { content: JSON.stringify(OUTLINE_HE) } },
      { match: { path: "/v1/chat/completions", schema: "presentation_outline" }, reply: { content: JSON.stringify(OUTLINE) } },
      { match: { path: "/v1/chat/completions", schema: "exam_section" },
        reply: { content: '{"questions":[{"prompt":"What is 2 + 2?","choices":["4","3"', finishReason: "length" } },
    ],
  });
  await identityService("focus");
  driver = await Driver.start({ env: appEnv(makeHome("focus")) });
  const s = await openSession(driver, binary);
  const failures = [];
  try {
    // A learner of their own for each round: the exam home lists one paused test as a row of its own.
    const learnerIn = async () => {
      const learner = await createAccount("focus");
      await signIn(s, learner);
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      await called(s, "set_provider_settings", { accountId: learner.uid, settings });
      return learner.uid;
    };
    await resizeWindow(s, { width: 1024, height: 700 });
    await tour(s, await learnerIn(), "en-light", failures);

    await go(s, "/settings");
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await waitFor("Hebrew and the dark theme", () => s.execute("return document.documentElement.dir === 'rtl' && document.documentElement.dataset.theme === 'dark'"));
    await go(s, "/modules");
    await s.click(".topbar .controls button.chip:first-child");
    await arriveAt(s, "/auth");
    await tour(s, await learnerIn(), "he-dark", failures);
  } catch (e) {
    await keepScreenshot(s, "keyboard-focus-failure.png");
    throw new Error(`${e.message}\n${failures.join("\n")}`);
  } finally {
    await s.close();
  }
  assert(failures.length === 0, `focus fell where it should not:\n${failures.join("\n")}`);
});
