// End-to-end tests of the real application window, driven through WebKitWebDriver. Run under an X server
// (run.sh starts Xvfb). An argument (a regular expression) runs only the tests whose names match it.
import { leftoverProcesses, removeHomes } from "./app.mjs";
import { runAll } from "./harness.mjs";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// Every module in tests/ registers its tests as it loads; a module that keeps a driver or a fake service
// between its tests exports `stopDriver` to end them. These come first, in this order (cleanup checks the
// harness itself; the sign-in tests start an emulator of their own on the build's port, so they run before any
// module that keeps one running); the rest follow by name.
const FIRST = ["cleanup.mjs", "window.mjs", "bridge.mjs", "signin.mjs", "settings.mjs", "authoring.mjs", "updater.mjs"];
const testsDir = path.join(import.meta.dirname, "tests");
const rank = (n) => (FIRST.includes(n) ? FIRST.indexOf(n) : FIRST.length);
const names = fs.readdirSync(testsDir).filter((n) => n.endsWith(".mjs")).sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
const modules = [];
for (const name of names) modules.push(await import(pathToFileURL(path.join(testsDir, name)).href));
const stoppers = modules.map((m) => m.stopDriver).filter((stop) => typeof stop === "function");

// Every process of the run is ended and waited for before the home folders go; one still running then is
// a failure that names it.
async function cleanUp() {
  const errors = [];
  for (const stop of stoppers) await stop().catch((e) => errors.push(e.message));
  const left = await leftoverProcesses({ all: true });
  if (left) errors.push(`left running after the tests: ${left}`);
  try {
    removeHomes();
  } catch (e) {
    errors.push(e.message);
  }
  if (errors.length) throw new Error(errors.join("\n"));
}

const ok = await runAll(process.argv[2], { afterEach: () => leftoverProcesses(), afterAll: cleanUp });
process.exit(ok ? 0 : 1);
