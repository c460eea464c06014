// Running the application: where the build put it, a private home folder per run, and the X11 view of its
// windows.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, endProcesses, endProcessesOf, processesOf } from "./processes.mjs";

export const buildDir = process.env.NOLVEX_BUILD_DIR ?? path.resolve(import.meta.dirname, "..", "build");
// A test-hook build copies the program into e2e-app/, beside the scripted fake worker it runs jobs with.
export const binary = path.join(buildDir, "e2e-app", "nolvex");
// The build folder's own program, beside the real worker: for the tests of jobs end to end.
export const realWorkerBinary = path.join(buildDir, "nolvex");
export const artifactsDir = path.join(buildDir, "e2e-artifacts");

const homes = [];
// The run's record (see lifecycle.mjs): every home is written there as it is made, so that a later run can end
// what this one left if it was killed before it could.
let record = null;
export function recordHomesIn(file, fields) {
  record = { file, fields };
  writeRecord();
}
function writeRecord() {
  if (record) fs.writeFileSync(record.file, JSON.stringify({ ...record.fields, homes }));
}
export function forgetRecord() {
  if (record) fs.rmSync(record.file, { force: true });
  record = null;
}
export const runHomes = () => [...homes];

// A fresh home folder; XDG folders point inside it, so nothing of the run lands in the real home.
export function makeHome(label) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `nolvex-e2e-${label}-`));
  homes.push(home);
  writeRecord();
  return home;
}

export function appEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_DATA_HOME: path.join(home, ".local", "share"), NO_AT_BRIDGE: "1", ...extra };
  delete env.XDG_CONFIG_HOME;
  if (extra.XDG_CONFIG_HOME !== undefined) env.XDG_CONFIG_HOME = extra.XDG_CONFIG_HOME;
  // WebKit's compositor stays on, as for a learner: with this set (to any value), WebKitGTK 2.50 never answers
  // WebDriver's screenshot command, and the page loses what only the compositor draws (backdrop blur, 3D
  // perspective).
  if (extra.WEBKIT_DISABLE_COMPOSITING_MODE === undefined) delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  // Under Xvfb, GL is Mesa's software rasteriser, and its two GL threads in the web process (the compositor's and
  // Skia's painting one) now and then fault in it on a busy machine, ending the web process and the WebDriver
  // session with it. Painting on the CPU leaves the compositor the only GL user; what the page shows is the same.
  if (extra.WEBKIT_SKIA_ENABLE_CPU_RENDERING === undefined) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = "1";
  return env;
}

export function dataDir(home) {
  return path.join(home, ".config", "com.nolvex.desktop");
}

// Processes of the run's homes still running (the kept ones aside unless `all`, or only those kept for the
// run when `spare` is "run"), ended by pid and waited for; names them, or "" when there were none.
export async function leftoverProcesses({ all = false, spare = all ? "none" : "kept", of = homes } = {}) {
  const left = processesOf(of, { spare });
  if (left.length === 0) return "";
  const stuck = await endProcesses(left);
  return describe(left) + (stuck.length ? `; still running after SIGKILL: ${describe(stuck)}` : "");
}

// Only once nothing runs in them: a process still writing there would make the removal fail.
// One that cannot be removed stays in the record.
export function removeHomes() {
  const failures = [];
  for (const h of homes.splice(0)) {
    try {
      fs.rmSync(h, { recursive: true, force: true });
    } catch (e) {
      homes.push(h);
      failures.push(e.message);
    }
  }
  writeRecord();
  if (failures.length) throw new Error(`home folders not removed: ${failures.join("; ")}`);
}

// Runs the program without a driver until it exits (or the guard limit kills it), then ends what it left
// behind (WebKit's helper processes outlive it for a moment).
export async function runApp(env, { args = [], limitMs = 30000 } = {}) {
  const outcome = await new Promise((resolve) => {
    const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const guard = setTimeout(() => child.kill("SIGKILL"), limitMs);
    child.on("exit", (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, stdout, stderr });
    });
  });
  await endProcessesOf([env.HOME]);
  return outcome;
}

// Top-level X11 windows titled exactly `title` (or matching it, a regular expression), with their sizes
// (xwininfo, package x11-utils).
export function x11Windows(title) {
  let out;
  try {
    out = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  } catch (e) {
    throw new Error(`xwininfo failed (package x11-utils, installed by scripts/setup): ${e.message}`);
  }
  const found = [];
  for (const line of out.split("\n")) {
    const m = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]/.exec(line);
    if (m && (title instanceof RegExp ? title.test(m[2]) : m[2] === title)) found.push({ id: m[1], width: Number(m[3]), height: Number(m[4]) });
  }
  return found;
}
