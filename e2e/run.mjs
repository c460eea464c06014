// End-to-end tests of the real application window, driven through WebKitWebDriver. Run under an X server
// (run.sh starts Xvfb).
import { removeHomes } from "./app.mjs";
import { runAll } from "./harness.mjs";
import { stopDriver } from "./tests/window.mjs";

let ok = false;
try {
  ok = await runAll();
} finally {
  await stopDriver();
  removeHomes();
}
process.exit(ok ? 0 : 1);
