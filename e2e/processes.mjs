// The processes of a test's private home: everything started with HOME set to it, whoever started it (the
// driver, the program, the program anew after a restart in a session of its own, WebKit's helper processes,
// the worker). Found through /proc, ended by pid and waited for until /proc shows them gone.
import fs from "node:fs";
import path from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Pids left alone by the checks between tests, with how long they may live: "module" for a module's drivers
// and fakes, ended by its stopDriver after its last test; "run" for what every module shares (the display, the
// identity service), ended when the run ends.
const kept = new Map();
export const keep = (pid, until = "module") => kept.set(pid, until);
export const release = (pid) => kept.delete(pid);
// Once what was kept until `until` has been ended.
export function releaseKept(until) {
  for (const [pid, u] of kept) if (u === until) kept.delete(pid);
}

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // Field 3 of stat is the state, field 4 the parent, field 22 the start time; `fields` starts at field 3.
  return { state: fields[0], parent: Number(fields[1]), started: fields[19] };
}

function homeOf(pid) {
  const env = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const entry = env.find((e) => e.startsWith("HOME="));
  return entry?.slice(5);
}

// The name it was started under (the kernel's own name for it is cut at 15 characters).
function nameOf(pid) {
  const program = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
  return program ? path.basename(program) : fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
}

// Its command line, cut short: a shell left running says what it runs.
function lineOf(pid) {
  const line = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean).join(" ");
  return line.length > 160 ? `${line.slice(0, 159)}…` : line;
}

// A dead process waiting for its parent to collect it runs no more: it counts as gone.
const running = (state) => state !== "Z" && state !== "X";

// Live processes whose HOME is one of `homes` or inside one. `spare` leaves out every kept one ("kept"), only
// those kept for the run ("run"), or none ("none").
export function processesOf(homes, { spare = "kept" } = {}) {
  const ours = (home) => home !== undefined && homes.some((h) => home === h || home.startsWith(`${h}/`));
  const keptSpared = (pid) => kept.has(pid) && (spare === "kept" || (spare === "run" && kept.get(pid) === "run"));
  // What a process spared for the whole run starts goes with it (the display runs its keymap compiler through a
  // shell now and then); a module's driver is no such process, so a program it started is still checked.
  const spared = (pid) => {
    if (keptSpared(pid)) return true;
    for (let at = pid, steps = 0; at > 1 && steps < 16; steps++) {
      try {
        at = stat(at).parent;
      } catch {
        return false;
      }
      if (kept.get(at) === "run" && keptSpared(at)) return true;
    }
    return false;
  };
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid) continue;
    try {
      const home = homeOf(pid);
      if (!ours(home) || spared(pid)) continue;
      const { state, started } = stat(pid);
      if (running(state)) found.push({ pid, started, home, name: nameOf(pid), line: lineOf(pid) });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// The start time of a running process, which tells it from a later one given the same pid; null when none
// runs under the pid.
export function startTimeOf(pid) {
  try {
    const { state, started } = stat(pid);
    return running(state) ? started : null;
  } catch {
    return null;
  }
}

// Still the same process (not a later one that got its pid), and still running.
export function alive(p) {
  try {
    const { state, started } = stat(p.pid);
    return started === p.started && running(state) && homeOf(p.pid) === p.home;
  } catch {
    return false;
  }
}

export const describe = (procs) =>
  procs.map((p) => `${p.name} (pid ${p.pid}${p.line && p.line !== p.name ? `: ${p.line}` : ""})`).join(", ");

// Gives the processes `patienceMs` to end by themselves, then asks each to end, kills those that do not
// within `graceMs`, and waits until every one is gone. Returns those still running at the limit.
export async function endProcesses(procs, { patienceMs = 0, graceMs = 5000, limitMs = 10000 } = {}) {
  const signal = (sig) => {
    for (const p of procs) {
      if (!alive(p)) continue;
      try {
        process.kill(p.pid, sig);
      } catch {
        // ended meanwhile
      }
    }
  };
  const waitGone = async (ms) => {
    const end = Date.now() + ms;
    while (procs.some(alive) && Date.now() < end) await sleep(25);
    return procs.filter(alive);
  };
  if (patienceMs > 0 && (await waitGone(patienceMs)).length === 0) return [];
  signal("SIGTERM");
  if ((await waitGone(graceMs)).length === 0) return [];
  signal("SIGKILL");
  return waitGone(limitMs - graceMs);
}

// Ends every process of these homes but the kept ones; throws naming any that would not end. WebKit's helper
// processes end by themselves once their program is gone, after writing out what they hold (local storage):
// they get a few seconds for that before they are signalled.
export async function endProcessesOf(homes, { patienceMs = 5000 } = {}) {
  const left = await endProcesses(processesOf(homes), { patienceMs });
  if (left.length) throw new Error(`processes that would not end: ${describe(left)}`);
}

// For a runner that must stop at once (a signal, a crash, its exit): each still running is killed now,
// without waiting.
export function killNow(procs) {
  for (const p of procs) {
    if (!alive(p)) continue;
    try {
      process.kill(p.pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
}
