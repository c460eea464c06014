// A small WebDriver client over the driver's HTTP API (W3C protocol), with a time-out on every request: a
// driver whose browser never answers must fail the test, not hang it.
import { spawn } from "node:child_process";
import net from "node:net";
import { endProcessesOf, keep, release } from "./processes.mjs";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls until check() gives a truthy value or the limit passes; the limit guards against hangs only.
// The limit only ends a wait that will never be met: a busy two-core machine can take many seconds for a step.
export async function waitFor(what, check, limitMs = 60000) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`gave up waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Polls read() until it gives `expected` (compared as JSON); a failure names the last value read. For what a
// screen shows just after arriving: the route changes before the screen has drawn and titled itself.
export async function waitForValue(what, read, expected, limitMs = 60000) {
  const want = JSON.stringify(expected);
  let last;
  try {
    await waitFor(what, async () => JSON.stringify((last = await read())) === want, limitMs);
  } catch {
    throw new Error(`${what}: expected ${want}, still ${JSON.stringify(last)} after ${limitMs / 1000} s`);
  }
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status}: ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

async function request(base, method, path, body, timeoutMs = 30000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(method, path, res.status, { message: text });
  }
  if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
  return json.value;
}

// One WebKitWebDriver process; it launches the application for each session. Its environment names a private
// home (env.HOME): whatever runs with that home besides the driver belongs to the current session.
export class Driver {
  static async start({ env, log = () => {} }) {
    if (!env?.HOME) throw new Error("a driver needs a private home (env.HOME)");
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    keep(proc.pid);
    proc.stdout.on("data", (d) => log(String(d)));
    proc.stderr.on("data", (d) => log(String(d)));
    const driver = new Driver(`http://127.0.0.1:${port}`, proc, env.HOME);
    try {
      await waitFor("the driver to listen", async () => (await request(driver.base, "GET", "/status", undefined, 2000)).ready !== undefined);
    } catch (e) {
      await driver.stop();
      throw e;
    }
    return driver;
  }

  constructor(base, proc, home) {
    this.base = base;
    this.proc = proc;
    this.home = home;
  }

  async session(binary, args = ["--automation"]) {
    // Finding an element waits for it to appear (a screen still rendering on a busy machine), up to a
    // generous limit: a missing element still fails, only later.
    const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args }, timeouts: { implicit: 30000 } } } };
    try {
      const value = await request(this.base, "POST", "/session", caps, 60000);
      return new Session(this, value.sessionId);
    } catch (e) {
      await endProcessesOf([this.home]);
      throw e;
    }
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      const exited = new Promise((r) => this.proc.once("exit", r));
      this.proc.kill("SIGTERM");
      if ((await Promise.race([exited.then(() => true), sleep(5000)])) !== true) {
        this.proc.kill("SIGKILL");
        await exited;
      }
    }
    release(this.proc.pid);
    await endProcessesOf([this.home]);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  cmd(method, path, body, timeoutMs) {
    return request(this.driver.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }
  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }
  execute(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // The script calls arguments[arguments.length - 1] with its result.
  executeAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  // Elements, found by CSS selector and used as a person would: clicks and typed keys.
  async find(css) {
    const found = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return Object.values(found)[0];
  }
  async click(css) {
    await this.cmd("POST", `/element/${await this.find(css)}/click`, {});
  }
  async type(css, text) {
    await this.cmd("POST", `/element/${await this.find(css)}/value`, { text });
  }
  async screenshot() {
    return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
  }
  // Ends the session, then every process it left (the program's helpers outlive it for a moment, and a
  // program that restarted itself is beyond the driver's reach), by pid, and waits for them.
  async close() {
    try {
      await this.cmd("DELETE", "", undefined, 30000);
    } finally {
      await endProcessesOf([this.driver.home]);
    }
  }
}
