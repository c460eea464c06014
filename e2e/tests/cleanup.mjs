// The runner's own promise: a process a test leaves running fails that test by name and is ended, by pid,
// before the home folders are removed.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { leftoverProcesses, makeHome } from "../app.mjs";
import { assert, assertEqual, runTests, test } from "../harness.mjs";
import { processesOf } from "../processes.mjs";

// Like the program after a restart: in a session of its own, its parent gone.
function startOrphan(home) {
  return new Promise((resolve, reject) => {
    const sh = spawn("sh", ["-c", "sleep 600 >/dev/null 2>&1 & echo $!"],
      { env: { ...process.env, HOME: home }, detached: true, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    sh.stdout.on("data", (d) => (out += d));
    sh.once("error", reject);
    sh.once("exit", () => resolve(Number(out.trim())));
  });
}

// The orphan as the checks see it: a process in the middle of its exec shows no environment for a moment.
async function startVisibleOrphan(home) {
  const pid = await startOrphan(home);
  const limit = Date.now() + 5000;
  while (!processesOf([home]).some((p) => p.pid === pid) && Date.now() < limit) await new Promise((r) => setTimeout(r, 10));
  return pid;
}

test("a process left running fails its test by name and is ended before its home folder goes", async () => {
  const home = makeHome("leftover");
  let orphan;
  const lines = [];
  const outcome = await runTests(
    [{ name: "leaves a process", fn: async () => (orphan = await startVisibleOrphan(home)) },
      { name: "leaves nothing", fn: async () => {} }],
    { afterEach: () => leftoverProcesses({ of: [home] }), log: (line) => lines.push(line) });
  assertEqual(outcome, { passed: 1, failed: 1 }, `outcome (${lines.join(" | ")})`);
  assert(Number.isInteger(orphan) && orphan > 0, `orphan pid ${orphan}`);
  assertEqual(lines[0], `not ok - leaves a process\n  left running after the test: sleep (pid ${orphan})`, "report");
  assertEqual(processesOf([home]), [], "processes of the home");
  fs.rmSync(home, { recursive: true });
});
