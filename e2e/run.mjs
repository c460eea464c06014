// End-to-end tests of the real application window, driven through WebKitWebDriver. Run under an X server
// (run.sh starts Xvfb). An argument (a regular expression) runs only the tests whose names match it.
import { removeHomes } from "./app.mjs";
import { runAll } from "./harness.mjs";
import { stopDriver as stopWindowDriver } from "./tests/window.mjs";
import { stopDriver as stopBridgeDriver } from "./tests/bridge.mjs";

let ok = false;
try {
  ok = await runAll(process.argv[2]);
} finally {
  await stopWindowDriver();
  await stopBridgeDriver();
  removeHomes();
}
process.exit(ok ? 0 : 1);
