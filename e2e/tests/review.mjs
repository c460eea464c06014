// The review screen in the real window, local profile, with the real worker program and the scripted model
// server: a fixed exam generated from a built-in template is reviewed, given a 10-minute limit and no
// backtracking, saved for later, found again after a restart, and started with those rules; the attempt is
// then read from the window's own database file with nolvex-dev. The builder and the exam home hand their
// exam over in the navigation state; until their screens exist the test hands it over the same way.
import path from "node:path";
import { appEnv, dataDir, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assertEqual, test } from "../harness.mjs";
import { identityService, where, handOver, called, signUpAndIn, openSession, startModelServer, layoutShots, switchLook, devTool } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

// The built-in "Math practice" template at its shortened length, as the builder sends it for the focus
// "Percentages": two multiple-choice sections of 8 and 2 questions.
const SKELETON = {
  id: "math-practice:percentages", templateId: "math-practice", templateName: "Math practice", timing: "15 minutes",
  durationMinutes: 15, questionCount: 10, totalPoints: 10, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50,
  difficulty: "medium", topic: "Percentages", structureSource: "Math practice", contentSource: "Percentages",
  contentLanguage: "en", gradeScale: [55, 70, 80, 90, 95],
  sections: [
    { title: "Math questions and problems", type: "multiple_choice", itemCount: 8, pointsPerQuestion: 1,
      focus: "Percentages · Math questions and problems", pointsLabel: "1 pt",
      styleHint: "Mix algebra, percentages, ratios, geometry, and word problems that reward quantitative reasoning over lengthy calculation. Arrange items from easier to harder." },
    { title: "Data interpretation", type: "multiple_choice", itemCount: 2, pointsPerQuestion: 1,
      focus: "Percentages · Data interpretation", pointsLabel: "1 pt",
      styleHint: "Use a compact self-contained table, data set, or described chart in each prompt and test interpretation rather than arithmetic alone." },
  ],
};
const TEMPLATE = { id: "math-practice", name: "Math practice", contentLanguage: "en" };

const questions = (count, start) => ({
  questions: Array.from({ length: count }, (_, i) => ({
    prompt: `What is ${(start + i) * 5}% of 200?`,
    choices: [`${(start + i) * 10}`, `${(start + i) * 10 + 1}`, `${(start + i) * 10 + 2}`, `${(start + i) * 10 + 3}`],
    correctChoiceIndex: 0,
  })),
});
const sectionReply = (contains, value) =>
  ({ match: { path: "/v1/chat/completions", schema: "exam_section", contains }, reply: { content: JSON.stringify(value) } });

const RULES = { mode: "flexible", navigation: "no_backtracking", totalMinutes: 10 };

test("a generated exam saved for later with 10 minutes and no backtracking is there after a restart and starts with those rules", async () => {
  const model = await startModelServer("review-model", { rules: [sectionReply("section 1 of 2", questions(8, 1)), sectionReply("section 2 of 2", questions(2, 9))] });
  const home = makeHome("review");
  const database = path.join(dataDir(home), "nolvex.sqlite3");
  try {
    await identityService("review");
    driver = await Driver.start({ env: appEnv(home) });
    let s = await openSession(driver, binary);
    let uid;
    try {
      uid = await signUpAndIn(s, "review");
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      await called(s, "set_provider_settings", { accountId: uid, settings });
      const draft = await called(s, "generate_exam", { request: { jobId: "generate-e2e-review", accountId: uid, skeleton: SKELETON } });

      // The builder claims the draft and opens the review with it.
      await handOver(s, "/exam/new/review", { accountId: uid, draft, lengthMode: "shortened", template: TEMPLATE });
      await waitFor("the review", () => s.execute("return document.querySelector('main h1')?.textContent === 'Generated Exam Review'"));
      const shown = await s.execute(`return {
        origin: document.querySelector(".review-metadata").textContent,
        badge: document.querySelector(".review-title-row .review-badge").textContent,
        sections: [...document.querySelectorAll(".review-section-card strong")].map((e) => e.textContent),
        alerts: [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent) }`);
      assertEqual(shown, { origin: "AI draft · m", badge: "Checks passed", sections: ["Math questions and problems", "Data interpretation"], alerts: [] },
        "the review of the generated draft");
      // Mirrored, in the dark theme; then back, before the settings are chosen (the screen keeps them only
      // while it stays open).
      await switchLook(s, { hebrew: true });
      await waitFor("the Hebrew review", () => s.execute("return !!document.querySelector('.take-settings select')"));
      await layoutShots(s, "review-he-dark", { reach: [".take-settings select", ".exam-header-actions .primary"] });
      await switchLook(s, { hebrew: false });
      await waitFor("the review again", () => s.execute("return !!document.querySelector('.take-settings select')"));

      await s.click("input[name=timingMethod][value=total]");
      await s.type("input[name=totalMinutes]", "10");
      await s.click(".take-settings select option[value=no_backtracking]");
      assertEqual(await s.execute("return document.querySelector('.take-settings select').value"), "no_backtracking", "navigation chosen");
      await layoutShots(s, "review-take-settings-en-light", { reach: [".take-settings select", ".exam-header-actions .primary"] });
      await s.click(".exam-header-actions button.secondary:nth-child(2)");
      await waitFor("the review to close after saving", async () => (await where(s)) !== "/exam/new/review");
    } finally {
      await s.close();
    }

    // A restart: the learner is still signed in and the exam waits, with the rules chosen.
    s = await openSession(driver, binary);
    try {
      await waitFor("the modules after the restart", async () => (await where(s)) === "/modules");
      const unstarted = await called(s, "list_unstarted_exams", { accountId: uid });
      assertEqual(unstarted.length, 1, "exams ready to take");
      const saved = unstarted[0];
      assertEqual(saved.content_json.rules, RULES, "the saved exam's rules");

      // The exam home hands the saved exam to the review, which preselects its rules.
      await handOver(s, "/exam/new/review", { accountId: uid, draft: saved.content_json, savedExamId: saved.id });
      await waitFor("the review of the saved exam", () => s.execute("return !!document.querySelector('input[name=totalMinutes]')"));
      const preselected = await s.execute(`return [document.querySelector("input[name=totalMinutes]").value,
        document.querySelector(".take-settings select").value, !!document.querySelector(".exam-header-actions button.primary:disabled")]`);
      assertEqual(preselected, ["10", "no_backtracking", false], "the rules preselected, start enabled");
      await s.click(".exam-header-actions button.primary");
      await waitFor("the review to close after starting", async () => (await where(s)) !== "/exam/new/review");
    } finally {
      await s.close();
    }

    const [listed] = await devTool(database, "list_attempts", { accountId: uid });
    const attempt = await devTool(database, "get_attempt", { attemptId: listed.id, accountId: uid });
    assertEqual(
      [attempt.status, attempt.duration_seconds, attempt.exam.content_json.rules, attempt.exam.content_json.questions.length],
      ["in_progress", 600, RULES, 10],
      "the attempt in the window's database",
    );
    assertEqual(await devTool(database, "list_unstarted_exams", { accountId: uid }), [], "exams left unstarted");
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});
