// End-to-end tests of the real application window, driven through WebKitWebDriver, on an X display of the
// run's own. An argument (a regular expression) runs only the tests whose names match it.
import { buildDir, leftoverProcesses, makeHome, removeHomes } from "./app.mjs";
import { startDisplay } from "./display.mjs";
import { beginGroup, runAll } from "./harness.mjs";
import { beginRun, endEarlierRuns, endRun } from "./lifecycle.mjs";
import { releaseKept } from "./processes.mjs";
import { stopIdentityService } from "./session.mjs";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// A run killed outright leaves its processes to this one.
const ended = await endEarlierRuns(buildDir);
if (ended) console.log(`# ended what an earlier run left running: ${ended}`);
beginRun(buildDir);

const display = await startDisplay(makeHome("display"));
process.env.DISPLAY = display.display;
process.env.XAUTHORITY = display.xauthority;

// Every module in the tests folder (NOLVEX_E2E_TESTS names another, for the runner's own tests) registers its
// tests as it loads; a module that keeps a driver or a fake service between its tests exports `stopDriver` to
// end them, which runs after its last test. These come first, in this order (cleanup checks the harness
// itself); the rest follow by name.
const FIRST = ["cleanup.mjs", "window.mjs", "bridge.mjs", "signin.mjs", "settings.mjs", "authoring.mjs", "updater.mjs"];
const testsDir = process.env.NOLVEX_E2E_TESTS ?? path.join(import.meta.dirname, "tests");
const rank = (n) => (FIRST.includes(n) ? FIRST.indexOf(n) : FIRST.length);
const names = fs.readdirSync(testsDir).filter((n) => n.endsWith(".mjs")).sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
for (const name of names) {
  const group = beginGroup(name);
  const module = await import(pathToFileURL(path.join(testsDir, name)).href);
  if (typeof module.stopDriver === "function") group.teardown = module.stopDriver;
}

// What every module shares ends last; then every process of the run must be gone (one still running is a
// failure that names it) before the home folders go.
async function cleanUp() {
  const errors = [];
  for (const stop of [stopIdentityService, display.stop]) await stop().catch((e) => errors.push(e.message));
  const left = await leftoverProcesses({ all: true });
  if (left) errors.push(`left running after the tests: ${left}`);
  try {
    removeHomes();
  } catch (e) {
    errors.push(e.message);
  }
  if (errors.length) throw new Error(errors.join("\n"));
}

const afterGroup = async () => {
  const left = await leftoverProcesses({ spare: "run" });
  releaseKept("module");
  return left;
};
const ok = await runAll(process.argv[2], { afterEach: () => leftoverProcesses(), afterGroup, afterAll: cleanUp });
endRun();
process.exit(ok ? 0 : 1);
