// What a learner reads when the local model fails them, in the real window with the real worker and the
// scripted model server: the next block of an adaptive exam that the model cuts off, and the AI grading of an
// open answer whose model the server has unloaded. Each failure reads as a sentence in the interface's
// language, English and Hebrew, with the server's own words folded away under "Technical details"; once the
// server answers again, Retry finishes the work.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import {
  answerBlock, called, clickText, handOver, identityService, keepScreenshot, press, signUpAndIn, startModelServer, switchLook,
  riversExam, submitRiversForGrading, takeAttempt, waitForPage, windowAndModel,
} from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const kept = windowAndModel();

export async function stopDriver() {
  await kept.stop();
}

// A window signed in with the scripted model server as its local AI, then `body(s, uid, model)`; the window
// and the model server end by pid however the test goes, even when the window never opened.
async function withLocalModel(label, script, body) {
  try {
    kept.model = await startModelServer(`${label}-model`, script);
    await identityService(label);
    kept.driver = await Driver.start({ env: appEnv(makeHome(label)) });
    const s = await kept.driver.session(binary);
    await waitForPage(s);
    const uid = await signUpAndIn(s, label);
    await called(s, "set_provider_settings", { accountId: uid, settings: { active: "ollama", providers: { ollama: { base_url: kept.model.baseUrl, model: "m" } } } });
    await body(s, uid, kept.model);
  } finally {
    await kept.stop();
  }
}

const chats = async (model) => (await model.requests()).filter((r) => r.path === "/v1/chat/completions");

// The failure shown in `css`: its sentence and direction, and its folded details.
const failureIn = (s, css) => s.execute(`const line = document.querySelector(arguments[0] + " .task-error");
  if (!line) return null;
  const p = line.querySelector("p"), details = line.querySelector("details");
  return { text: p.textContent, dir: p.getAttribute("dir"), folded: details ? !details.open : null,
    summary: details?.querySelector("summary").textContent ?? null, detail: details?.querySelector("code").textContent ?? null,
    copy: details?.querySelector("button").textContent ?? null };`, css);

const CUT_EN = "The model's answer was cut off before it was complete. Raise the context or output length limit in the model server, ask for less (fewer questions or shorter material), or use a larger model.";
const CUT_HE = "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.";

const choices = ["rain", "wind", "snow", "fog"];
const section = (title) => ({ title, type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, focus: `Weather · ${title}`, pointsLabel: "1 pt" });
const ADAPTIVE = {
  id: "e2e-ai-failure-adaptive", templateId: "generic-mixed-practice", templateName: "Adaptive weather", timing: "30 minutes", durationMinutes: 30,
  questionCount: 6, totalPoints: 6, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: "en", sections: [section("Words"), section("Usage")],
  questions: [0, 1, 2].map((n) => ({ id: `e2e-ai-failure-adaptive:q${n}`, tag: "vocabulary", type: "multiple_choice", sectionIndex: 0, points: 1,
    prompt: `Opening question ${n + 1}`, choices, correctChoiceIndex: 0 })),
  adaptivePlan: { mode: "section", blocks: [0, 1].map((sectionIndex) => ({ sectionIndex, questionCount: 3 })) },
  validation: [], draftMode: "ai", model: "m", rules: { mode: "flexible", navigation: "free", totalMinutes: 30 },
};
const BLOCK = { questions: [1, 2, 3].map((n) => ({ prompt: `Written question ${n}`, choices, correctChoiceIndex: 1 })) };
const sectionRule = (reply) => ({ match: { path: "/v1/chat/completions", schema: "exam_section" }, reply });

test("an adaptive block the model cuts off: the learner reads why in English and in Hebrew, and Retry writes it once the server answers", async () => {
  await withLocalModel("ai-failure-adaptive",
    { rules: [sectionRule({ content: '{"questions":[{"prompt":"Written question 1","choices":["rain","wi', finishReason: "length" })] }, async (s, uid, model) => {
    const started = await called(s, "start_attempt", {
      payload: { account_id: uid, template_id: ADAPTIVE.templateId, topic: ADAPTIVE.topic, language: "en", content_json: ADAPTIVE,
        duration_seconds: 1800, adaptive_state_json: { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false } },
    });
    const attemptId = started.attempt_id;
    await takeAttempt(s, uid, attemptId);
    await answerBlock(s, 0);
    await press(s, "Submit section");

    const panel = ".adaptive-phase-panel";
    await waitFor("the failure", async () => (await failureIn(s, panel))?.text === CUT_EN, 60000);
    const shown = await failureIn(s, panel);
    assertEqual([shown.dir, shown.folded, shown.summary, shown.copy], ["ltr", true, "Technical details", "Copy"], "the failure's details, folded");
    assert(shown.detail.startsWith("The model's answer was cut off: the model server stopped it at its length limit"), `the details: ${shown.detail}`);
    // No progress code stands in for the failure, and a cut-off answer is not sent back for repair.
    assert(!(await s.execute(`return document.querySelector(arguments[0]).textContent`, panel)).includes("generating_section"), "a progress code shown");
    assertEqual((await chats(model)).length, 1, "chat requests");
    await keepScreenshot(s, "ai-failure-adaptive-en.png");

    // Saved and left; the look switched to Hebrew and dark; the attempt resumed from the exam home, its block
    // still to write.
    await press(s, "Save & Exit");
    await waitFor("the exam taking screen left", async () => !(await s.execute("return location.pathname")).endsWith("/take"));
    await switchLook(s, { hebrew: true });
    await clickText(s, ".exam-resume-actions button", "המשך");
    await waitFor("the resumed attempt's failure", async () => (await failureIn(s, panel)) !== null);
    await press(s, "ניסיון נוסף");
    await waitFor("the Hebrew failure", async () => (await failureIn(s, panel))?.text === CUT_HE, 60000);
    const hebrew = await failureIn(s, panel);
    assertEqual([hebrew.dir, hebrew.folded, hebrew.summary, hebrew.copy], ["rtl", true, "פרטים טכניים", "העתקה"], "the Hebrew failure's details");
    assert(hebrew.detail.startsWith("The model's answer was cut off"), `the Hebrew failure's details: ${hebrew.detail}`);
    await s.execute(`document.querySelector(arguments[0] + " details").open = true; return true;`, panel);
    await keepScreenshot(s, "ai-failure-adaptive-he-dark.png");

    // The server answers again: Retry writes the block, and the exam goes on with it.
    await model.script({ rules: [sectionRule({ content: JSON.stringify(BLOCK) })] });
    await press(s, "ניסיון נוסף");
    await waitFor("the block written", async () =>
      (await s.execute(`return document.querySelector(".adaptive-phase-panel[aria-busy=false]")?.textContent ?? ""`)).includes("הפרק הבא מוכן."), 60000);
    await press(s, "המשך המבחן");
    await waitFor("the written questions", () => s.execute(`return document.querySelector(".take-question-content")?.textContent.includes("Written question 1") ?? false`));
    const grown = await called(s, "get_attempt", { attemptId, accountId: uid });
    assertEqual([grown.exam.content_json.questions.length, grown.adaptive_state_json.pausedForGeneration], [6, false], "the attempt with its second block");
  });
});

const OPEN = riversExam("e2e-ai-failure-grading");
const evaluationRule = (reply) => ({ match: { path: "/v1/chat/completions", schema: "open_evaluation" }, reply });

test("an AI grading whose model the server unloaded: the results say grading stopped and why, in English and in Hebrew, and Retry grading grades once the server answers", async () => {
  await withLocalModel("ai-failure-grading", { rules: [evaluationRule({ status: 400, json: { error: "Model unloaded." } })] }, async (s, uid, model) => {
    const attemptId = await submitRiversForGrading(s, uid, OPEN);

    const banner = ".grading-pending-banner";
    const bannerLine = () => s.execute(`return document.querySelector(arguments[0] + " p")?.textContent ?? null`, banner);
    await waitFor("the grading's failure", async () => (await failureIn(s, banner)) !== null, 60000);
    assertEqual(await bannerLine(), "AI grading of 1 open answer stopped — objective score below; retry grading to finish the totals.", "the banner");
    const shown = await failureIn(s, banner);
    assertEqual(shown, {
      text: "The model server does not have the chosen model, or has not loaded it. Load or download the model in the server, or choose another one in Settings.",
      dir: "ltr", folded: true, summary: "Technical details", detail: "The model server answered with HTTP status 400: Model unloaded.", copy: "Copy",
    }, "the failure");
    assertEqual(await s.execute(`return document.querySelector(arguments[0]).getAttribute("aria-busy")`, banner), "false", "the banner's busy state");
    // An unloaded model is no refusal of the answer's schema: the model server was asked once.
    assertEqual((await chats(model)).length, 1, "chat requests");
    await keepScreenshot(s, "ai-failure-grading-en.png");

    // In Hebrew and dark, the results open again and their grading fails again, in Hebrew.
    await switchLook(s, { hebrew: true });
    await waitFor("the Hebrew failure", async () => (await failureIn(s, banner))?.text?.startsWith("בשרת המודל אין") ?? false, 60000);
    assertEqual(await bannerLine(), "בדיקת ה־AI של 1 תשובות פתוחות נעצרה — הציון האובייקטיבי מוצג למטה; נסו שוב את הבדיקה כדי להשלים את הסכומים.", "the Hebrew banner");
    const hebrew = await failureIn(s, banner);
    assertEqual([hebrew.text, hebrew.dir, hebrew.summary, hebrew.detail], [
      "בשרת המודל אין את המודל שנבחר, או שהמודל לא נטען. טענו או הורידו את המודל בשרת, או בחרו מודל אחר בהגדרות.",
      "rtl", "פרטים טכניים", "The model server answered with HTTP status 400: Model unloaded.",
    ], "the Hebrew failure");
    await s.execute(`document.querySelector(arguments[0] + " details").open = true; return true;`, banner);
    await keepScreenshot(s, "ai-failure-grading-he-dark.png");

    // The model is loaded again: Retry grading grades the answer and the banner goes.
    await model.script({ rules: [evaluationRule({ fromSchema: true })] });
    await clickText(s, `${banner} button`, "לנסות שוב את הבדיקה");
    await waitFor("the graded totals", async () => (await s.execute(`return document.querySelector(arguments[0])`, banner)) === null, 60000);
    const graded = await called(s, "get_attempt", { attemptId, accountId: uid });
    assertEqual([graded.status, graded.score, graded.total_points], ["graded", 7, 7], "the graded attempt");
  });
});
