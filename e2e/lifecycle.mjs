// The run as a whole. Before its tests: what an earlier run of the same build left running (it was killed
// before it could end its processes) is ended by pid and its homes removed, so no later run meets its
// processes or the ports they hold. During the run: a record in the build folder names the run and its homes
// for such a later run. If the run stops early (a signal, a crash), every process of its homes is killed by
// pid before the runner goes.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { forgetRecord, recordHomesIn, removeHomes, runHomes } from "./app.mjs";
import { alive, describe, endProcesses, killNow, processesOf, startTimeOf } from "./processes.mjs";

const recordsDir = (buildDir) => path.join(buildDir, "e2e-runs");

// Ends what earlier runs of this build left; names what it ended ("" for nothing). A run still going is no
// leftover: this one cannot share the build's ports with it, and says so.
export async function endEarlierRuns(buildDir) {
  const dir = recordsDir(buildDir);
  fs.mkdirSync(dir, { recursive: true });
  const ended = [];
  for (const name of fs.readdirSync(dir)) {
    const file = path.join(dir, name);
    let run;
    try {
      run = JSON.parse(fs.readFileSync(file, "utf8"));
    } catch {
      fs.rmSync(file, { force: true });
      continue;
    }
    if (startTimeOf(run.pid) === run.started)
      throw new Error(`another run of the tests of ${buildDir} is still going (pid ${run.pid}); end it first`);
    const left = processesOf(run.homes, { spare: "none" });
    const stuck = await endProcesses(left);
    if (stuck.length) throw new Error(`processes of an earlier run would not end: ${describe(stuck)}`);
    for (const home of run.homes) fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(file, { force: true });
    ended.push(...left);
  }
  return describe(ended);
}

// A synchronous pause, for the exit handler, which cannot wait for a timer.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

let finished = false;

// Kills every process of the run's homes, waits (a little) until /proc shows them gone, then removes the homes
// and the record; a home that stays keeps the record, for the next run to clear.
function endAtOnce() {
  const procs = processesOf(runHomes(), { spare: "none" });
  killNow(procs);
  const limit = Date.now() + 5000;
  while (procs.some(alive) && Date.now() < limit) pause(20);
  try {
    removeHomes();
    forgetRecord();
  } catch (e) {
    process.stderr.write(`e2e: ${e.message}\n`);
  }
}

// Writes this run's record and makes sure that its processes end with it, however it ends.
export function beginRun(buildDir) {
  recordHomesIn(path.join(recordsDir(buildDir), `${process.pid}.json`), { pid: process.pid, started: startTimeOf(process.pid) });
  // A crash (an exception or a rejection nobody handled) exits through here as well.
  process.on("exit", () => {
    if (!finished) endAtOnce();
  });
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => {
      process.stderr.write(`e2e: ${signal}: ending the run's processes\n`);
      process.exit(128 + os.constants.signals[signal]);
    });
  }
}

// The run's own ending has ended its processes and removed its homes.
export function endRun() {
  finished = true;
  forgetRecord();
}
