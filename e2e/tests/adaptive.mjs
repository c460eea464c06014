// An adaptive exam in the real window, local profile, with the real worker and the scripted model server:
// three sections, the first written at the start and the next two written while the exam is taken. The
// first section is answered right, the second wrong, the third right, and the hidden level that each new
// section is written at moves with them (50, then 60, then 50); the results receive all nine questions.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { called, keepScreenshot, signUpAndIn, startModelServer, resizeWindow, press, answerBlock } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

const section = (title) => ({ title, type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, focus: `Weather · ${title}`, pointsLabel: "1 pt" });
const SECTIONS = [section("Words"), section("Meanings"), section("Usage")];
const choices = ["rain", "wind", "snow", "fog"];
const DRAFT = {
  id: "e2e-adaptive", templateId: "generic-mixed-practice", templateName: "Adaptive weather", timing: "30 minutes", durationMinutes: 30,
  questionCount: 9, totalPoints: 9, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Weather", structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: "en", sections: SECTIONS,
  questions: [0, 1, 2].map((n) => ({ id: `e2e-adaptive:q${n}`, tag: "vocabulary", type: "multiple_choice", sectionIndex: 0, points: 1,
    prompt: `Opening question ${n + 1}`, choices, correctChoiceIndex: 0 })),
  adaptivePlan: { mode: "section", blocks: [0, 1, 2].map((sectionIndex) => ({ sectionIndex, questionCount: 3 })) },
  validation: [], draftMode: "ai", model: "m", rules: { mode: "flexible", navigation: "free", totalMinutes: 30 },
};

// A block written at a level: its right choice tells the level it was asked for.
const blockAt = (level, right) => ({
  match: { path: "/v1/chat/completions", schema: "exam_section", contains: `Difficulty target ${level}/100` },
  reply: { content: JSON.stringify({ questions: [1, 2, 3].map((n) => ({ prompt: `Level ${level} question ${n}`, choices, correctChoiceIndex: right })) }) },
});

// The window at a new size, once the page has it.

// The phase panel at the window's size: nothing scrolls sideways and a click lands on each of its buttons.
const panelFacts = (s) => s.execute(`
  const reached = (e) => { const r = e.getBoundingClientRect(); return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); };
  return { sideways: document.scrollingElement.scrollWidth > innerWidth,
    buttonsReached: [...document.querySelectorAll(".adaptive-phase-panel button")].every(reached) };`);

test("an adaptive exam of three sections is written as it is taken, each section at the level the last one left", async () => {
  const model = await startModelServer("adaptive-model", { rules: [blockAt(60, 1), blockAt(50, 2)] });
  try {
    driver = await Driver.start({ env: appEnv(makeHome("adaptive")) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", async () => (await s.url()).startsWith("nolvex://localhost/"));
      const uid = await signUpAndIn(s, "adaptive");
      await called(s, "set_provider_settings", { accountId: uid, settings: { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } } });
      const started = await called(s, "start_attempt", {
        payload: { account_id: uid, template_id: DRAFT.templateId, topic: DRAFT.topic, language: "en", content_json: DRAFT,
          duration_seconds: 1800, adaptive_state_json: { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false } },
      });
      await s.execute(`window.__replaced = [];
        const replace = history.replaceState.bind(history);
        history.replaceState = (state, unused, url) => { window.__replaced.push({ url: String(url), state }); replace(state, unused, url); };`);
      // The exam home's hand-over of a started attempt.
      await s.execute(
        `const [path, state] = arguments;
         history.pushState({ usr: state, key: "e2e" + Date.now(), idx: (history.state?.idx ?? 0) + 1 }, "", path);
         dispatchEvent(new PopStateEvent("popstate", { state: history.state }));`,
        "/exam/new/take",
        { accountId: uid, attemptId: started.attempt_id });

      const levels = [];
      for (const [block, choice] of [[0, 0], [1, 0], [2, 2]]) {
        await answerBlock(s, choice);
        if (block === 2) break;
        await press(s, "Submit section");
        const panel = await waitFor("the next section written", () =>
          s.execute(`return document.querySelector(".adaptive-phase-panel[aria-busy=false]")?.textContent ?? null`), 60000);
        assert(panel.includes("Continue exam"), `the panel after the section: ${panel}`);
        if (block === 0) {
          for (const [width, height] of [[1160, 780], [1024, 700]]) {
            await resizeWindow(s, { width, height });
            assertEqual(await panelFacts(s), { sideways: false, buttonsReached: true }, `the ready panel at ${width} x ${height}`);
            await keepScreenshot(s, `adaptive-ready-${width}x${height}.png`);
          }
        }
        await press(s, "Continue exam");
        const attempt = await called(s, "get_attempt", { attemptId: started.attempt_id, accountId: uid });
        levels.push(attempt.adaptive_state_json.hiddenLevel);
        assertEqual(attempt.exam.content_json.questions.length, 3 * (block + 2), `questions after section ${block + 1}`);
      }
      assertEqual(levels, [60, 50], "the hidden level after each written section");
      const prompts = (await model.requests()).filter((r) => r.path === "/v1/chat/completions").map((r) => JSON.stringify(r.body).match(/Difficulty target \d+\/100/)?.[0]);
      assertEqual(prompts, ["Difficulty target 60/100", "Difficulty target 50/100"], "the levels the sections were written at");

      await press(s, "Submit exam");
      const handed = await waitFor("the hand-over to the results",
        () => s.execute(`return window.__replaced.find((r) => r.url.includes("/results")) ?? null`), 30000);
      const result = handed.state.usr;
      assertEqual(
        [result.draft.questions.length, result.grading.objective.earnedPoints, result.grading.objective.possiblePoints, result.adaptiveState.blockIndex],
        [9, 6, 9, 3],
        "the results receive every section",
      );
      const graded = await called(s, "get_attempt", { attemptId: started.attempt_id, accountId: uid });
      assertEqual([graded.status, graded.score, graded.total_points], ["graded", 6, 9], "the attempt in the database");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});
