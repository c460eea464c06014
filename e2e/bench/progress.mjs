// Speed of the dashboard's progress data: the snapshot over 1,000 finished attempts, asked for from the page
// through the bridge, as the exam home asks for it. A measurement, not a test: it prints the median and
// asserts nothing. Run through progress.sh (under Xvfb) against a build with test hooks.
//   Each attempt has an exam of its own: 40 choice questions in four sections, half of them of one test
//   shape, and the objective grading stored as the taking screen stores it. The account studies English,
//   so the word counts run too.
import { appEnv, binary, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const attempts = Number(process.env.ATTEMPTS ?? 1000);
const runs = Number(process.env.RUNS ?? 31);
const ACCOUNT = "bench-learner";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Runs in the page: stores attempts `from` to `to` - 1, each started and handed in.
const SEED = `
const [account, from, to, done] = arguments;
const exam = (n) => {
  const shape = n % 2 === 0 ? [12, 12, 12, 4] : [10, 10, 10, 10];
  const types = ["multiple_choice", "sentence_completion", "restatement", "true_false"];
  const sections = shape.map((itemCount, s) => ({ title: "Section " + (s + 1), type: types[s], itemCount, pointsPerQuestion: 2.5,
    focus: "Practice · Section " + (s + 1), pointsLabel: "2.5 pts" }));
  const questions = [];
  sections.forEach((section, s) => {
    for (let q = 0; q < section.itemCount; q++)
      questions.push({ id: "exam" + n + ":q" + questions.length, tag: "vocabulary", type: "multiple_choice", sectionIndex: s, points: 2.5,
        prompt: "Choose the word that best completes sentence " + questions.length + ": the committee's decision was ____ by every member.",
        choices: s === 3 ? ["True", "False"] : ["endorsed", "abandoned", "concealed", "diminished"], correctChoiceIndex: questions.length % 2 });
  });
  return { id: "exam" + n, templateId: n % 3 === 0 ? "math-practice" : "amirnet-english-practice", templateName: "Practice exam",
    timing: "40 minutes", durationMinutes: 40, questionCount: 40, totalPoints: 100, difficultyLabel: "Difficulty target 50/100",
    difficulty: "medium", topic: "Practice", structureSource: "Practice exam", contentSource: "Practice", contentLanguage: "en",
    gradeScale: [55, 70, 80, 90, 95], sections, questions, validation: [], draftMode: "ai", model: "bench",
    rules: { mode: "flexible", navigation: "free", totalMinutes: 40 } };
};
(async () => {
  for (let n = from; n < to; n++) {
    const draft = exam(n);
    const started = await window.nolvex.invoke("start_attempt", { payload: { account_id: account, template_id: draft.templateId,
      topic: draft.topic, language: "en", content_json: draft, duration_seconds: 2400 } });
    const results = draft.questions.map((question, i) => ({ question, correct: (i + n) % 3 !== 0,
      ...(i % 9 === 0 ? {} : { chosenChoiceIndex: (i + n) % 3 !== 0 ? question.correctChoiceIndex : 1 - question.correctChoiceIndex }) }));
    const earned = results.filter((r) => r.correct).length * 2.5;
    await window.nolvex.invoke("submit_attempt", { attemptId: started.attempt_id, accountId: account, answersJson: {},
      questionFlagsJson: {}, gradingJson: { objective: { earnedPoints: earned, possiblePoints: 100, sections: [], questions: results } },
      score: earned, totalPoints: 100, elapsedSeconds: 600 + n });
  }
  done("ok");
})().catch((e) => done("failed: " + e));`;

const MEASURE = `
const [account, runs, done] = arguments;
(async () => {
  const times = [];
  let snapshot;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    snapshot = await window.nolvex.invoke("get_local_progress", { accountId: account });
    times.push(performance.now() - t0);
  }
  done({ times, completed: snapshot.activity_lifetime.completed_attempts, comparable: snapshot.cohort?.comparable_count ?? 0 });
})().catch((e) => done("failed: " + e));`;

try {
  const driver = await Driver.start({ env: appEnv(makeHome("bench-progress")) });
  try {
    const s = await driver.session(binary);
    try {
      await waitFor("the bridge", async () => (await s.execute("return typeof window.nolvex?.invoke")) === "function");
      await s.executeAsync(
        `const [account, done] = arguments;
         window.nolvex.invoke("set_account_prefs", { accountId: account, json: { englishFocus: true, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false } }).then(() => done("ok"), (e) => done("failed: " + e));`,
        ACCOUNT);
      for (let from = 0; from < attempts; from += 100) {
        const seeded = await s.executeAsync(SEED, ACCOUNT, from, Math.min(attempts, from + 100));
        if (seeded !== "ok") throw new Error(`seeding: ${seeded}`);
      }
      // One unmeasured call: statements are prepared and pages cached.
      await s.executeAsync(MEASURE, ACCOUNT, 1);
      const result = await s.executeAsync(MEASURE, ACCOUNT, runs);
      if (typeof result === "string") throw new Error(result);
      const fmt = (x) => x.toFixed(2);
      console.log(`Progress snapshot of ${result.completed} finished attempts (${result.comparable} comparable with the latest), from the page, ${runs} calls:`);
      console.log(`  median ${fmt(median(result.times))} ms (min ${fmt(Math.min(...result.times))}, max ${fmt(Math.max(...result.times))})`);
    } finally {
      await s.close();
    }
  } finally {
    await driver.stop();
  }
} finally {
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
