// The runner's own promises: a process a test leaves running fails that test by name and is ended, by pid,
// before the home folders are removed; and whatever a test started ends, by pid, when the test fails, never
// ends or crashes the runner, or when the runner is signalled (or, killed outright, at the next run's start).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startIdentityEmulator } from "../../testkit/identity/emulator.mjs";
import { leftoverProcesses, makeHome } from "../app.mjs";
import { assert, assertEqual, runTests, test } from "../harness.mjs";
import { alive, describe, endProcesses, processesOf } from "../processes.mjs";
import { freePort, waitFor } from "../webdriver.mjs";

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
  assertEqual(lines[0], `not ok - leaves a process\n  left running after the test: sleep (pid ${orphan}: sleep 600)`, "report");
  assertEqual(processesOf([home]), [], "processes of the home");
  fs.rmSync(home, { recursive: true });
});

// ---- The runner over the fixture's tests (fixtures/runner), in a build folder of its own ----

const RUNNER = path.join(import.meta.dirname, "..", "run.mjs");
const FIXTURE = path.join(import.meta.dirname, "..", "fixtures", "runner");

// A build folder that names an identity emulator on a free port, as a local build does.
async function fixtureBuild() {
  const dir = makeHome("fixture-build");
  fs.writeFileSync(path.join(dir, "identity-emulator.json"), JSON.stringify({ host: "127.0.0.1", port: await freePort(), projectId: "demo-nolvex" }));
  return dir;
}

// The runner, running the case `how` of the fixture; `ended` resolves with its exit and output. Its homes are
// made inside `build`, a home of this run, so that this run's own ending finds their processes too.
function startRunner(build, how) {
  const pids = path.join(build, `${how}-pids.json`);
  const tmp = path.join(build, "tmp");
  fs.mkdirSync(tmp, { recursive: true });
  const child = spawn(process.execPath, [RUNNER], {
    env: { ...process.env, HOME: build, TMPDIR: tmp, NOLVEX_BUILD_DIR: build, NOLVEX_E2E_TESTS: FIXTURE, NOLVEX_E2E_CASE: how, NOLVEX_E2E_PIDS: pids },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal, output })));
  // Every process the fixture's test started (a fake, the identity service) and the runner's display.
  const started = () => waitFor("the fixture's processes", () => fs.existsSync(pids) && JSON.parse(fs.readFileSync(pids, "utf8")).all);
  return { child, ended, started };
}

const CASES = [
  { how: "fails", report: ["not ok - starts a fake and fails", "not ok - cleanup after a-starts.mjs", "left running after its tests: node (pid ",
    "ok - the fake of the module before is gone"], code: 1 },
  { how: "hangs", report: ["not ok - never ends\n  Error: the test did not end within 1 s", "not ok - cleanup after a-starts.mjs"], code: 1 },
  { how: "crashes", report: ["Error: a crash outside any test"], code: 1 },
  { how: "waits", signal: "SIGTERM", report: ["e2e: SIGTERM: ending the run's processes"], code: 143 },
  // Nothing of a killed run can act: the next run of the same build ends what it left before its own tests.
  { how: "waits", signal: "SIGKILL", report: [], code: null, next: "# ended what an earlier run left running: " },
];

for (const c of CASES)
  test(`the runner ends every process a test started when ${c.signal ? `it gets ${c.signal}` : `the test ${c.how.replace(/s$/, "")}s`}`, async () => {
    const build = await fixtureBuild();
    let procs = [];
    try {
      const run = startRunner(build, c.how);
      procs = await run.started();
      assert(procs.some((p) => p.name === "Xvfb") && procs.some((p) => p.name === "node"), `the processes: ${describe(procs)}`);
      if (c.signal) run.child.kill(c.signal);
      const { code, output } = await run.ended;
      for (const line of c.report) assert(output.includes(line), `the runner's report lacks ${JSON.stringify(line)}:\n${output}`);
      assertEqual(code, c.code, `the runner's exit status (${output})`);
      if (c.next) {
        assertEqual(procs.filter(alive).length, procs.length, "the killed run's processes, before the next run");
        const next = await startRunner(build, "none").ended;
        assert(next.output.includes(c.next), `the next run's report:\n${next.output}`);
        assertEqual(next.code, 0, `the next run's exit status (${next.output})`);
      }
      assertEqual(describe(procs.filter(alive)), "", "processes still running");
      assertEqual(fs.readdirSync(path.join(build, "e2e-runs")), [], "records of runs");
    } finally {
      await endProcesses(procs);
    }
  });

test("the identity emulator does not start on a port something else holds, and names the holder", async () => {
  const port = await freePort();
  const holder = spawn(process.execPath, ["-e", `require("http").createServer((q, r) => r.end()).listen(${port}, "127.0.0.1", () => console.log("listening"))`],
    { env: { ...process.env, HOME: makeHome("port-holder") }, stdio: ["ignore", "pipe", "ignore"] });
  const exited = new Promise((resolve) => holder.once("exit", resolve));
  try {
    await new Promise((resolve, reject) => {
      holder.stdout.once("data", resolve);
      holder.once("exit", () => reject(new Error("the holder ended at start")));
    });
    const outcome = await startIdentityEmulator({ port, projectId: "demo-nolvex", workDir: makeHome("refused-identity") }).then(
      async (emulator) => (await emulator.stop(), "started"), (e) => e.message);
    assert(outcome.startsWith(`127.0.0.1:${port} is already taken by ${process.execPath} -e `) &&
      outcome.endsWith(` (pid ${holder.pid}); the identity emulator cannot start there`), `the start: ${outcome}`);
  } finally {
    holder.kill("SIGKILL");
    await exited;
  }
});
