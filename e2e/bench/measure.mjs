// Speed of the bridge and of start-up, as medians of several runs. A measurement, not a test: it prints
// numbers and asserts nothing. Run through measure.sh (under Xvfb) against a build with test hooks.
//   round trip: sequential calls of a small sync command from the page, timed in the page
//   start-up:   process start to the page's first contentful paint reported through a script message,
//               nolvex against a minimal WebKitGTK window showing one static page, measured the same way.
//               With NOLVEX_STATIC_BUILD_DIR (a test-hook build whose embedded front end is
//               e2e/bench/static-page), also nolvex serving that same static page: the shell's own share.
import path from "node:path";
import { appEnv, binary, buildDir, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { Driver, waitFor } from "../webdriver.mjs";
import { median, timeToReports } from "./shared.mjs";

const runs = Number(process.env.RUNS ?? 9);
const staticBuild = process.env.NOLVEX_STATIC_BUILD_DIR;
const staticPage = path.join(import.meta.dirname, "static-page", "index.html");
const callsPerRun = Number(process.env.CALLS ?? 500);

const fmt = (x, digits = 3) => x.toFixed(digits);

async function startup() {
  const paint = { NOLVEX_TEST_REPORT_PAINT: "1" };
  const programs = [
    { name: "nolvex", program: binary, args: [], env: appEnv(makeHome("bench-app"), paint) },
    { name: "minimal WebKitGTK window", program: path.join(buildDir, "minimal-webkit-window"), args: [staticPage],
      env: appEnv(makeHome("bench-base")) },
  ];
  if (staticBuild)
    programs.push({ name: "nolvex serving the static page", program: path.join(staticBuild, "nolvex"), args: [],
      env: appEnv(makeHome("bench-static"), paint) });
  // One unmeasured start each: the database is created and seeded, caches are filled.
  for (const p of programs) await timeToReports(p.program, p.args, p.env);
  const times = Object.fromEntries(programs.map((p) => [p.name, []]));
  for (let i = 0; i < runs; i++)
    for (const p of programs) times[p.name].push((await timeToReports(p.program, p.args, p.env))["nolvex:first-paint"].ms);
  return times;
}

async function roundTrips() {
  const driver = await Driver.start({ env: appEnv(makeHome("bench-bridge")) });
  try {
    const s = await driver.session(binary);
    try {
      await waitFor("the bridge", async () => (await s.execute("return typeof window.nolvex?.invoke")) === "function");
      const commands = [
        ["get_account_prefs", { accountId: "bench" }],
        ["plugin:event|unlisten", { event: "bench", eventId: 0 }],
      ];
      const results = {};
      for (const [command, args] of commands) {
        const perRun = [];
        for (let r = 0; r < runs; r++) {
          perRun.push(await s.executeAsync(
            `const [command, args, n, done] = arguments;
             (async () => {
               for (let i = 0; i < 50; i++) await window.nolvex.invoke(command, args);
               const t0 = performance.now();
               for (let i = 0; i < n; i++) await window.nolvex.invoke(command, args);
               done((performance.now() - t0) / n);
             })().catch((e) => done("failed: " + e));`,
            command, args, callsPerRun));
          if (typeof perRun.at(-1) !== "number") throw new Error(`${command}: ${perRun.at(-1)}`);
        }
        results[command] = perRun;
      }
      return results;
    } finally {
      await s.close();
    }
  } finally {
    await driver.stop();
  }
}

try {
  const trips = await roundTrips();
  console.log(`Round trip of a sync command from the page (mean of ${callsPerRun} sequential calls per run, ${runs} runs):`);
  for (const [command, perRun] of Object.entries(trips))
    console.log(`  ${command}: median ${fmt(median(perRun))} ms (runs: ${perRun.map((x) => fmt(x)).join(", ")})`);

  const starts = await startup();
  console.log(`Process start to first contentful paint reported through a script message (${runs} runs):`);
  for (const [name, times] of Object.entries(starts))
    console.log(`  ${name}: median ${fmt(median(times), 1)} ms (runs: ${times.map((x) => fmt(x, 1)).join(", ")})`);
  const [app, base, shellOnly] = Object.values(starts).map(median);
  console.log(`  ratio nolvex / minimal window: ${fmt(app / base, 2)}`);
  if (shellOnly !== undefined) console.log(`  ratio nolvex serving the static page / minimal window: ${fmt(shellOnly / base, 2)}`);
} finally {
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
