// The identity-service emulator (the Auth emulator of firebase-tools) on loopback, for the local build and
// for the tests that sign in. It is pure Node (no Java) and, started with CI=true and NO_UPDATE_NOTIFIER=1,
// looks nothing up outside this machine.
//
// As a module: startIdentityEmulator() starts one and hands back a handle that stops it by pid.
// As a program (scripts/run): node emulator.mjs --build DIR -- PROGRAM ARGS... starts the emulator of the
// build in DIR with its accounts kept in the application's data folder, and beside it the build's fake
// Google OAuth provider (testkit/oauth), runs PROGRAM, and stops both (the emulator writes its accounts out)
// when PROGRAM ends.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { buildOAuthSettings, startOAuthProvider } from "../oauth/provider.mjs";

const HERE = import.meta.dirname;
const CLI = path.join(HERE, "node_modules", "firebase-tools", "lib", "bin", "firebase.js");
const BASE_CONFIG = path.join(HERE, "firebase.json");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A port on 127.0.0.1 that nothing listens on at this moment. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** What answers on the port: "emulator" (a ready Auth emulator), "other" or "nothing". */
export async function probe(host, port) {
  try {
    const res = await fetch(`http://${host}:${port}/`, { signal: AbortSignal.timeout(1500) });
    const body = await res.json().catch(() => null);
    return body?.authEmulator?.ready === true ? "emulator" : "other";
  } catch (e) {
    return e?.cause?.code === "ECONNREFUSED" ? "nothing" : "other";
  }
}

// The process listening on 127.0.0.1:port (from /proc/net/tcp and the processes' open sockets), as
// "NAME (pid N)"; null when it cannot be told (another user's, or nothing).
export function holderOf(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let rows = [];
    try {
      rows = fs.readFileSync(table, "utf8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      // local address, state 0A (listening), inode
      if (f.length > 9 && f[1].endsWith(`:${hex}`) && f[3] === "0A") inodes.add(`socket:[${f[9]}]`);
    }
  }
  if (inodes.size === 0) return null;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      for (const fd of fs.readdirSync(`/proc/${entry}/fd`)) {
        if (!inodes.has(fs.readlinkSync(`/proc/${entry}/fd/${fd}`))) continue;
        const args = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean);
        return `${args.slice(0, 3).join(" ")} (pid ${entry})`;
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

function descendantsOf(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      found.push(c);
      walk(c);
    }
  };
  walk(pid);
  return found;
}

function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const state = stat.slice(stat.lastIndexOf(")") + 2)[0];
    return state !== "Z" && state !== "X";
  } catch {
    return false;
  }
}

/**
 * Starts the Auth emulator on host:port for projectId and resolves once it answers as ready.
 * dataDir, when given, holds its accounts: read at start when an earlier run wrote them, written back when
 * it is stopped. env is merged over this process's environment (a test passes its private HOME); its
 * working files go in a new folder in workDir (default: the system's temporary folder).
 * The handle's stop() ends it by pid, with whatever it started, and waits until all of them are gone.
 */
export async function startIdentityEmulator({
  host = "127.0.0.1",
  port,
  projectId,
  dataDir = null,
  env = {},
  workDir = null,
  log = () => {},
  readyLimitMs = 60000,
} = {}) {
  if (!fs.existsSync(CLI))
    throw new Error(`firebase-tools is not installed in ${HERE} (run scripts/setup)`);
  if (!port || !projectId) throw new Error("the emulator needs a port and a project id");
  if ((await probe(host, port)) !== "nothing") {
    const holder = holderOf(port);
    throw new Error(`${host}:${port} is already taken${holder ? ` by ${holder}` : ""}; the identity emulator cannot start there`);
  }

  const work = fs.mkdtempSync(path.join(workDir ?? os.tmpdir(), "nolvex-identity-"));
  const config = JSON.parse(fs.readFileSync(BASE_CONFIG, "utf8"));
  config.emulators.auth = { host, port };
  // The hub and the logging port are the emulator's own: free ones, so two emulators never meet there.
  config.emulators.hub = { host, port: await freePort() };
  config.emulators.logging = { host, port: await freePort() };
  const configFile = path.join(work, "firebase.json");
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));

  const args = [CLI, "emulators:start", "--only", "auth", "--project", projectId, "--config", configFile];
  if (dataDir) {
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    if (fs.existsSync(path.join(dataDir, "firebase-export-metadata.json"))) args.push("--import", dataDir);
    args.push("--export-on-exit", dataDir);
  }
  const child = spawn(process.execPath, args, {
    cwd: work,
    env: {
      ...process.env,
      ...env,
      CI: "true",
      NO_UPDATE_NOTIFIER: "1",
      // The CLI's own settings file stays with this run instead of the user's configuration folder.
      XDG_CONFIG_HOME: path.join(work, "config"),
      // So does its hub's locator file, which it names after the project alone: emulators of one project
      // started side by side (parallel test files) would otherwise read and delete each other's, and one
      // then fails with "An unexpected error has occurred".
      TMPDIR: work,
    },
    stdio: ["ignore", "pipe", "pipe"],
    // A group of its own: a Ctrl-C meant for the window does not cut its shutdown short; stop() ends it.
    detached: true,
  });
  let output = "";
  const keep = (d) => {
    output = (output + d).slice(-8000);
    log(String(d));
  };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let ended = null;
  exited.then((outcome) => (ended = outcome));

  async function stop({ graceMs = 30000 } = {}) {
    if (!ended) {
      const family = [child.pid, ...descendantsOf(child.pid)];
      // SIGTERM lets it write its accounts out before it ends.
      child.kill("SIGTERM");
      let timer;
      const gaveUp = new Promise((resolve) => (timer = setTimeout(() => resolve(false), graceMs)));
      const stopped = await Promise.race([exited.then(() => true), gaveUp]);
      clearTimeout(timer);
      if (!stopped) {
        for (const pid of [child.pid, ...descendantsOf(child.pid)]) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // ended meanwhile
          }
        }
        await exited;
      }
      const limit = Date.now() + 10000;
      while (family.some(running) && Date.now() < limit) await sleep(25);
    }
    fs.rmSync(work, { recursive: true, force: true });
  }

  const deadline = Date.now() + readyLimitMs;
  while ((await probe(host, port)) !== "emulator") {
    if (ended || Date.now() > deadline) {
      await stop();
      throw new Error(`the identity emulator did not start on ${host}:${port}:\n${output.trim()}`);
    }
    await sleep(100);
  }
  return { host, port, origin: `http://${host}:${port}`, projectId, pid: child.pid, stop };
}

/** The identity-service settings of a local build, written by its configure step; null for a release build. */
export function buildIdentitySettings(buildDir) {
  const file = path.join(buildDir, "identity-emulator.json");
  if (!fs.existsSync(file)) return null;
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

// The application's data folder, named as the program names it.
function appDataDir() {
  const xdg = process.env.XDG_CONFIG_HOME;
  const base = xdg && path.isAbsolute(xdg) ? xdg : path.join(os.homedir(), ".config");
  return path.join(base, "com.nolvex.desktop");
}

async function main(argv) {
  const split = argv.indexOf("--");
  const buildAt = argv.indexOf("--build");
  if (split < 0 || buildAt < 0 || buildAt + 1 >= split || split + 1 >= argv.length) {
    console.error("usage: node emulator.mjs --build BUILD_DIR -- PROGRAM [ARGS...]");
    return 2;
  }
  const settings = buildIdentitySettings(argv[buildAt + 1]);
  const oauthSettings = buildOAuthSettings(argv[buildAt + 1]);
  const [program, ...args] = argv.slice(split + 1);

  // In this process: it is small, and it ends with the window like the emulator.
  let oauthProvider = null;
  const oauthStarting = (async () => {
    if (!oauthSettings) return;
    try {
      oauthProvider = await startOAuthProvider(oauthSettings);
      console.error(`OAuth provider: ready on ${oauthProvider.origin}`);
    } catch (e) {
      console.error(`OAuth provider: cannot listen on ${oauthSettings.host}:${oauthSettings.port}: ${e.message}`);
    }
  })();

  let emulator = null;
  const starting = (async () => {
    if (!settings) return;
    const { host, port, projectId } = settings;
    if ((await probe(host, port)) === "emulator") {
      console.error(`identity emulator: using the one already running on ${host}:${port}`);
      return;
    }
    try {
      emulator = await startIdentityEmulator({ host, port, projectId, dataDir: path.join(appDataDir(), "identity-emulator") });
      console.error(`identity emulator: ready on ${emulator.origin}`);
    } catch (e) {
      console.error(`identity emulator: ${e.message}`);
    }
  })();

  // The window starts at once: the sign-in screen needs the emulator only when the learner submits.
  const app = spawn(program, args, { stdio: "inherit" });
  const forward = (signal) => () => app.kill(signal);
  // Ctrl-C reaches the window by itself (same process group); the emulator is stopped once it has ended.
  process.on("SIGINT", () => {});
  process.on("SIGTERM", forward("SIGTERM"));
  process.on("SIGHUP", forward("SIGHUP"));
  const { code, signal } = await new Promise((resolve) =>
    app.once("exit", (c, s) => resolve({ code: c, signal: s })));
  await Promise.all([starting, oauthStarting]);
  if (oauthProvider) await oauthProvider.stop();
  if (emulator) await emulator.stop();
  return code ?? (signal ? 128 + (os.constants.signals[signal] ?? 0) : 1);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  process.exitCode = await main(process.argv.slice(2));
}
