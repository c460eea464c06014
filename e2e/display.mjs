// The run's own X display: Xvfb on a display number it picks itself (it writes the number once it accepts
// clients, so no run waits on a guess or meets another run's display), with a cookie that only the run's
// programs hold. It runs under a home of the run, so the run's checks and its ending find it like any other
// of its processes.
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import path from "node:path";
import { endProcesses, keep, processesOf, release } from "./processes.mjs";

export async function startDisplay(home, { screen = "1600x1200x24", limitMs = 60000 } = {}) {
  const xauthority = path.join(home, "Xauthority");
  const cookie = crypto.randomBytes(16).toString("hex");
  // The server takes every cookie of its file, whichever display the entry names.
  execFileSync("xauth", ["-q", "-f", xauthority, "add", ":0", ".", cookie], { stdio: "pipe" });
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-auth", xauthority], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  keep(child.pid, "run");
  let stderr = "";
  child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const stop = async () => {
    const left = await endProcesses(processesOf([home], { spare: "none" }));
    release(child.pid);
    if (left.length) throw new Error(`the display (Xvfb, pid ${child.pid}) would not end`);
  };
  let timer;
  try {
    const number = await new Promise((resolve, reject) => {
      let out = "";
      child.stdio[3].on("data", (d) => {
        out += d;
        if (out.includes("\n")) resolve(out.trim());
      });
      child.once("error", reject);
      child.once("exit", (code, signal) => reject(new Error(`Xvfb ended at start (${signal ?? code}): ${stderr}`)));
      timer = setTimeout(() => reject(new Error(`Xvfb named no display within ${limitMs / 1000} s: ${stderr}`)), limitMs);
    });
    execFileSync("xauth", ["-q", "-f", xauthority, "add", `:${number}`, ".", cookie], { stdio: "pipe" });
    return { display: `:${number}`, xauthority, pid: child.pid, stop };
  } catch (e) {
    await stop().catch(() => {});
    throw e;
  } finally {
    clearTimeout(timer);
  }
}
