// How soon the first screens are usable, and the exam home over many attempts. A measurement, not a test: it
// prints medians and asserts nothing. Run through first_screens.sh (under Xvfb) against a build with test hooks.
//   first screens: the sign-in form of a new learner and the module chooser of a returning one, each timed to
//                  the frame that first shows it usable (shown and enabled), from the program's start and
//                  from the page's own first contentful paint; beside them, a minimal WebKitGTK window's
//                  first paint, as measure.sh times it.
//   exam home:     a signed-in learner with ATTEMPTS finished attempts (planted through the page's bridge),
//                  one open attempt and SAVED saved exams: from the press of "Open Exam Studio" to the
//                  home showing its lists (open attempts, ready-to-take exams, progress), and the answer
//                  time of a small command sent as the home starts loading. The page is reloaded before each
//                  run, so no list is cached.
import path from "node:path";
import { appEnv, binary, buildDir, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { createAccount, openSession, signIn, stopIdentityService } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";
import { median, SAVE_EXAMS, SEED_ATTEMPTS, timeToReports } from "./shared.mjs";

const app = process.env.NOLVEX_BENCH_APP ? path.resolve(process.env.NOLVEX_BENCH_APP) : binary;
// Another build's program (a copy of its e2e-app/ folder), measured in turn with this one for a before/after pair.
const other = process.env.NOLVEX_BENCH_OTHER_APP ? path.resolve(process.env.NOLVEX_BENCH_OTHER_APP) : null;
const runs = Number(process.env.RUNS ?? 11);
const homeRuns = Number(process.env.HOME_RUNS ?? 5);
const attempts = Number(process.env.ATTEMPTS ?? 10_000);
const savedExams = Number(process.env.SAVED ?? 500);
const staticPage = path.join(import.meta.dirname, "static-page", "index.html");

const SIGN_IN_FORM = "#auth-email";
const MODULE_CHOOSER = ".module-hero .actions button.primary";
const fmt = (x) => x.toFixed(1);
const list = (xs) => xs.map(fmt).join(", ");

// A home whose learner signed in once: the next starts open the stored session.
async function returningLearnerHome(program) {
  const home = makeHome("bench-returning");
  const driver = await Driver.start({ env: appEnv(home) });
  try {
    const s = await openSession(driver, program);
    try {
      await signIn(s, await createAccount("bench-returning"));
    } finally {
      await s.close();
    }
  } finally {
    await driver.stop();
  }
  return home;
}

async function screenStarts(program, label) {
  return [
    { name: `${label}sign-in form (new learner)`, program, args: [],
      env: appEnv(makeHome("bench-new"), { NOLVEX_TEST_REPORT_PAINT: "1", NOLVEX_TEST_REPORT_READY: SIGN_IN_FORM }),
      until: ["nolvex:first-paint", "nolvex:ready"] },
    { name: `${label}module chooser (returning learner)`, program, args: [],
      env: appEnv(await returningLearnerHome(program), { NOLVEX_TEST_REPORT_PAINT: "1", NOLVEX_TEST_REPORT_READY: MODULE_CHOOSER }),
      until: ["nolvex:first-paint", "nolvex:ready"] },
  ];
}

async function firstScreens() {
  const starts = [
    { name: "minimal WebKitGTK window, first paint", program: path.join(buildDir, "minimal-webkit-window"), args: [staticPage],
      env: appEnv(makeHome("bench-base")), until: ["nolvex:first-paint"] },
    ...(await screenStarts(app, other ? `${app}: ` : "")),
    ...(other ? await screenStarts(other, `${other}: `) : []),
  ];
  // One unmeasured start each: the database is created and seeded, caches are filled.
  for (const p of starts) await timeToReports(p.program, p.args, p.env, p.until);
  const times = new Map(starts.map((p) => [p, []]));
  for (let i = 0; i < runs; i++) for (const p of starts) times.get(p).push(await timeToReports(p.program, p.args, p.env, p.until));

  const [bare, ...screens] = starts;
  const bareMedian = median(times.get(bare).map((t) => t["nolvex:first-paint"].ms));
  console.log(`Start-up, ${runs} runs each (milliseconds, medians):`);
  console.log(`  ${bare.name}: ${fmt(bareMedian)} (runs: ${list(times.get(bare).map((t) => t["nolvex:first-paint"].ms))})`);
  for (const p of screens) {
    const t = times.get(p);
    const paint = t.map((x) => x["nolvex:first-paint"].ms);
    const ready = t.map((x) => x["nolvex:ready"].ms);
    const afterPaint = t.map((x) => x["nolvex:ready"].data.ready - x["nolvex:ready"].data.fcp);
    const paths = [...new Set(t.map((x) => x["nolvex:ready"].data.path))].join(", ");
    console.log(`  ${p.name} (at ${paths}):`);
    console.log(`    first paint ${fmt(median(paint))} (${fmt(median(paint) / bareMedian)}x the minimal window); usable ${fmt(median(ready))} from the start`);
    console.log(`    usable after the page's own first paint: ${fmt(median(afterPaint))} (runs: ${list(afterPaint)})`);
    console.log(`    usable after the minimal window's first paint: ${fmt(median(ready) - bareMedian)}`);
  }
}

// Runs in the page, on the module chooser: presses "Open Exam Studio" and times the exam home.
const OPEN_EXAM_HOME = `
const [accountId, done] = arguments;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const until = async (check) => { while (!check()) await frame(); };
const listsShown = () => {
  const home = document.querySelector("main.exam-home");
  if (!home) return false;
  const blocks = home.querySelectorAll(".exam-resume-block");
  // The open attempt's block, the ready-to-take block with its row, and the progress panel.
  return blocks.length >= 2 && blocks[blocks.length - 1].querySelector(".exam-resume-row") !== null
    && home.querySelector('[aria-labelledby="local-progress-heading"]') !== null;
};
(async () => {
  const t0 = performance.now();
  document.querySelector(${JSON.stringify(MODULE_CHOOSER)}).click();
  await until(() => document.querySelector("main.exam-home") !== null);
  const sent = performance.now();
  const answered = window.nolvex.invoke("get_account_prefs", { accountId }).then(() => performance.now() - sent);
  await until(listsShown);
  done({ shown: performance.now() - t0, homeAt: sent - t0, command: await answered });
})().catch((e) => done("failed: " + e));`;

async function examHome(program) {
  const driver = await Driver.start({ env: appEnv(makeHome("bench-exam-home")) });
  try {
    const s = await openSession(driver, program);
    try {
      await s.cmd("POST", "/timeouts", { script: 600_000 });
      const learner = await createAccount("bench-exam-home");
      await signIn(s, learner);
      for (let from = 0; from < attempts; from += 100) {
        const seeded = await s.executeAsync(SEED_ATTEMPTS, learner.uid, from, Math.min(attempts, from + 100));
        if (seeded !== "ok") throw new Error(`planting attempts: ${seeded}`);
      }
      const saved = await s.executeAsync(SAVE_EXAMS, learner.uid, savedExams);
      if (saved !== "ok") throw new Error(`saving exams: ${saved}`);

      const results = [];
      for (let i = 0; i <= homeRuns; i++) {
        await s.execute("history.replaceState(null, \"\", \"/modules\"); location.reload();");
        await waitFor("the module chooser", () =>
          s.execute("return location.pathname === '/modules' && !!document.querySelector(arguments[0])", MODULE_CHOOSER).catch(() => false));
        const result = await s.executeAsync(OPEN_EXAM_HOME, learner.uid);
        if (typeof result === "string") throw new Error(result);
        // The first run is not counted: the database's pages come into the cache.
        if (i > 0) results.push(result);
      }
      console.log(`${program}: exam home, ${attempts} finished attempts, 1 open, ${savedExams} saved exams (${homeRuns} runs, milliseconds, medians):`);
      const shown = results.map((r) => r.shown);
      const command = results.map((r) => r.command);
      console.log(`  press to lists shown: ${fmt(median(shown))} (runs: ${list(shown)})`);
      console.log(`  a command sent as the home starts loading answers in: ${fmt(median(command))} (runs: ${list(command)});` +
        ` sent ${fmt(median(results.map((r) => r.homeAt)))} after the press`);
    } finally {
      await s.close();
    }
  } finally {
    await driver.stop();
  }
}

try {
  const parts = (process.argv[2] ?? "first-screens,exam-home").split(",");
  if (parts.includes("first-screens")) await firstScreens();
  if (parts.includes("exam-home")) for (const program of other ? [app, other] : [app]) await examHome(program);
} finally {
  await stopIdentityService();
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
