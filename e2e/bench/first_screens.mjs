// How soon the first screens are usable. A measurement, not a test: it prints medians and asserts nothing.
// Run through first_screens.sh (under Xvfb) against a build with test hooks: the sign-in form of a new learner
// and the module chooser of a returning one, each timed to the frame that first shows it usable (shown and
// enabled), from the program's start and from the page's own first contentful paint; beside them, a minimal
// WebKitGTK window's first paint, as measure.sh times it. The exam home over many attempts is long_lists.sh's.
import path from "node:path";
import { appEnv, binary, buildDir, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { createAccount, openSession, signIn, stopIdentityService } from "../session.mjs";
import { Driver } from "../webdriver.mjs";
import { median, timeToReports } from "./shared.mjs";

const app = process.env.NOLVEX_BENCH_APP ? path.resolve(process.env.NOLVEX_BENCH_APP) : binary;
// Another build's program (a copy of its e2e-app/ folder), measured in turn with this one for a before/after pair.
const other = process.env.NOLVEX_BENCH_OTHER_APP ? path.resolve(process.env.NOLVEX_BENCH_OTHER_APP) : null;
const runs = Number(process.env.RUNS ?? 11);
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

try {
  await firstScreens();
} finally {
  await stopIdentityService();
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
