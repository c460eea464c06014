// Speed of the dashboard's progress data: the snapshot over 1,000 finished attempts, asked for from the page
// through the bridge, as the exam home asks for it. A measurement, not a test: it prints the median and
// asserts nothing. Run through progress.sh (under Xvfb) against a build with test hooks.
//   Each attempt has an exam of its own: 40 choice questions in four sections, half of them of one test
//   shape, and the objective grading stored as the taking screen stores it. The account studies English,
//   so the word counts run too.
import { appEnv, binary, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { Driver, waitFor } from "../webdriver.mjs";
import { median, SEED_ATTEMPTS } from "./shared.mjs";

const attempts = Number(process.env.ATTEMPTS ?? 1000);
const runs = Number(process.env.RUNS ?? 31);
const ACCOUNT = "bench-learner";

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
        const seeded = await s.executeAsync(SEED_ATTEMPTS, ACCOUNT, from, Math.min(attempts, from + 100));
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
