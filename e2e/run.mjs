// End-to-end tests of the real application window, driven through WebKitWebDriver. Run under an X server
// (run.sh starts Xvfb). An argument (a regular expression) runs only the tests whose names match it.
import { leftoverProcesses, removeHomes } from "./app.mjs";
import { runAll } from "./harness.mjs";
import "./tests/cleanup.mjs";
import { stopDriver as stopWindowDriver } from "./tests/window.mjs";
import { stopDriver as stopBridgeDriver } from "./tests/bridge.mjs";
import { stopDriver as stopSignInDrivers } from "./tests/signin.mjs";
import { stopDriver as stopSettingsDrivers } from "./tests/settings.mjs";
import { stopDriver as stopAuthoringDriver } from "./tests/authoring.mjs";
import { stopDriver as stopUpdaterDrivers } from "./tests/updater.mjs";
import { stopDriver as stopReviewDriver } from "./tests/review.mjs";
import { stopDriver as stopGenerationDriver } from "./tests/generation.mjs";

// Every process of the run is ended and waited for before the home folders go; one still running then is
// a failure that names it.
async function cleanUp() {
  const errors = [];
  for (const stop of [stopWindowDriver, stopBridgeDriver, stopSignInDrivers, stopSettingsDrivers, stopAuthoringDriver, stopUpdaterDrivers, stopReviewDriver, stopGenerationDriver]) await stop().catch((e) => errors.push(e.message));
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
