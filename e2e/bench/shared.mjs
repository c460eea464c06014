// What the benchmarks share: the median, a program's start timed to the lines it reports, and the planting
// of finished attempts through the page's bridge.
import { spawn } from "node:child_process";
import { endProcessesOf } from "../processes.mjs";

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Milliseconds from spawning the program to each report line on standard error ("nolvex:first-paint", and
// "nolvex:ready" with its JSON when asked for); the program is ended once every line in `until` has come.
export async function timeToReports(program, args, env, until = ["nolvex:first-paint"]) {
  const seen = await new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    const found = {};
    const guard = setTimeout(() => child.kill("SIGKILL"), 60000);
    child.stderr.on("data", (d) => {
      const now = Number(process.hrtime.bigint() - start) / 1e6;
      stderr += d;
      for (const line of stderr.split("\n").slice(0, -1)) {
        const [name, ...rest] = line.split(" ");
        if (!until.includes(name) || name in found) continue;
        found[name] = { ms: now, data: rest.length ? JSON.parse(rest.join(" ")) : null };
      }
      if (until.every((name) => name in found)) child.kill("SIGTERM");
    });
    child.on("exit", () => {
      clearTimeout(guard);
      const missing = until.filter((name) => !(name in found));
      if (missing.length) reject(new Error(`${program}: no ${missing.join(", ")} reported; stderr: ${stderr}`));
      else resolve(found);
    });
  });
  // WebKit's helper processes outlive the program for a moment; the next start should not meet them.
  await endProcessesOf([env.HOME]);
  return seen;
}

// Runs in the page: one exam document of 40 choice questions in four sections, numbered n.
const EXAM = `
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
`;

// Runs in the page: stores attempts `from` to `to` - 1, each started and handed in.
export const SEED_ATTEMPTS = `
const [account, from, to, done] = arguments;
${EXAM}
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


// Runs in the page: saves `count` exams not yet started and starts one more, left open.
export const SAVE_EXAMS = `
const [account, count, done] = arguments;
${EXAM}
(async () => {
  const stored = (n) => { const draft = exam(n);
    return { account_id: account, template_id: draft.templateId, topic: draft.topic, language: "en", content_json: draft }; };
  for (let n = 0; n < count; n++) await window.nolvex.invoke("save_exam", { payload: stored(1000000 + n) });
  await window.nolvex.invoke("start_attempt", { payload: { ...stored(2000000), duration_seconds: 2400 } });
  done("ok");
})().catch((e) => done("failed: " + e));`;
