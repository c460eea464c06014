// The window, its page on our own scheme, the page's security policy, persistent web data and start-up
// failures.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { appEnv, artifactsDir, binary, dataDir, makeHome, runApp, x11Windows } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { endProcessesOf } from "../processes.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

// A server on loopback that answers anything with CORS allowed and remembers what it was asked.
async function recordingServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/javascript" });
    res.end("window.__e2eRemote = true;");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { requests, origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

async function openApp(driver) {
  const s = await driver.session(binary);
  try {
    await waitFor("the page to load", async () => {
      // The app has rendered: until its script has run, the page shows only its static first frame.
      const state = { url: await s.url(), ready: await s.execute("return document.readyState"),
        app: await s.execute("return document.querySelector('.desktop-app') !== null") };
      return state.url.startsWith("nolvex://localhost/") && state.ready === "complete" && state.app ? state : JSON.stringify(state) && false;
    });
  } catch (e) {
    const state = { url: await s.url().catch(String), ready: await s.execute("return document.readyState").catch(String) };
    await s.close().catch(() => {});
    throw new Error(`${e.message}; page: ${JSON.stringify(state)}`);
  }
  return s;
}

let driver;
const home = makeHome("window");

async function withDriver() {
  driver ??= await Driver.start({ env: appEnv(home) });
  return driver;
}

test("the window opens titled Nolvex at 1160 x 780 on the page of nolvex://localhost/", async () => {
  const s = await openApp(await withDriver());
  try {
    // A newcomer's start: "/" leads to the sign-in screen, which names itself in the page title.
    await waitFor("the sign-in screen", async () => (await s.url()) === "nolvex://localhost/auth");
    await waitFor("the page title", async () => (await s.title()) === "Sign in · Nolvex");
    const page = await s.execute(
      "return {secure: window.isSecureContext, origin: location.origin, uuid: typeof crypto.randomUUID}");
    assertEqual(page, { secure: true, origin: "nolvex://localhost", uuid: "function" }, "page context");
    const windows = x11Windows("Nolvex").filter((w) => w.width > 100);
    assertEqual(windows.map((w) => [w.width, w.height]), [[1160, 780]], "X11 window titled Nolvex");
    const rect = await s.windowRect();
    assertEqual([rect.width, rect.height], [1160, 780], "window size");
    assertEqual((await s.windowHandles()).length, 1, "window count");
  } finally {
    await s.close();
  }
});

test("the window cannot be made smaller than 1024 x 700", async () => {
  const s = await openApp(await withDriver());
  try {
    await s.setWindowRect({ width: 600, height: 400 });
    const rect = await waitFor("the resize to settle", async () => {
      const r = await s.windowRect();
      return r.width !== 1160 || r.height !== 780 ? r : null;
    }).catch(async () => s.windowRect());
    assert(rect.width >= 1024 && rect.height >= 700, `window shrank to ${rect.width} x ${rect.height}`);
  } finally {
    await s.close();
  }
});

test("the policy blocks an inline script, a script and a fetch from an unlisted origin", async () => {
  const server = await recordingServer();
  const s = await openApp(await withDriver());
  try {
    const result = await s.executeAsync(
      `const [origin, done] = arguments;
       const violations = [];
       document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
       const inline = document.createElement("script");
       inline.textContent = "window.__e2eInline = true";
       document.head.appendChild(inline);
       const remote = document.createElement("script");
       remote.src = origin + "/remote.js";
       document.head.appendChild(remote);
       const fetched = fetch(origin + "/model").then(() => "answered", (e) => "refused: " + e.name);
       fetched.then((outcome) => {
         const poll = () => violations.length >= 3
           ? done({ outcome, violations: violations.sort(), inline: !!window.__e2eInline, remote: !!window.__e2eRemote })
           : setTimeout(poll, 20);
         poll();
       });`,
      server.origin,
    );
    assertEqual(result.outcome, "refused: TypeError", "fetch to an unlisted origin");
    assertEqual(result.inline, false, "inline script ran");
    assertEqual(result.remote, false, "remote script ran");
    assertEqual(result.violations.map((v) => v.split("-")[0]), ["connect", "script", "script"], "violations");
    assertEqual(server.requests, [], "requests that reached the unlisted origin");
  } finally {
    await s.close();
    server.close();
  }
});

test("navigation away from our pages and new windows are refused", async () => {
  const server = await recordingServer();
  const s = await openApp(await withDriver());
  try {
    await s.execute(`window.open(arguments[0] + "/popup"); location.href = arguments[0] + "/away";`, server.origin);
    // A later navigation to our own page is decided after the refused one.
    await s.execute(`location.href = "nolvex://localhost/auth#after"`);
    await waitFor("the later navigation", async () => (await s.url()) === "nolvex://localhost/auth#after");
    assertEqual(server.requests, [], "requests that left the application");
    assertEqual((await s.windowHandles()).length, 1, "window count");
  } finally {
    await s.close();
    server.close();
  }
});

test("local storage and IndexedDB survive a restart of the application", async () => {
  const token = `t-${process.pid}-${Date.now()}`;
  const d = await withDriver();
  const first = await openApp(d);
  try {
    await first.execute("localStorage.setItem('nolvex.e2e', arguments[0])", token);
    const stored = await first.executeAsync(
      `const [token, done] = arguments;
       const open = indexedDB.open("nolvex-e2e", 1);
       open.onupgradeneeded = () => open.result.createObjectStore("kv");
       open.onerror = () => done("open failed");
       open.onsuccess = () => {
         const tx = open.result.transaction("kv", "readwrite");
         tx.objectStore("kv").put(token, "token");
         tx.oncomplete = () => { open.result.close(); done("stored"); };
         tx.onerror = () => done("put failed");
       };`,
      token,
    );
    assertEqual(stored, "stored", "IndexedDB write");
  } finally {
    await first.close();
  }
  const second = await openApp(d);
  try {
    assertEqual(await second.execute("return localStorage.getItem('nolvex.e2e')"), token, "localStorage after restart");
    const read = await second.executeAsync(
      `const done = arguments[0];
       const open = indexedDB.open("nolvex-e2e", 1);
       open.onerror = () => done("open failed");
       open.onsuccess = () => {
         const get = open.result.transaction("kv").objectStore("kv").get("token");
         get.onsuccess = () => done(get.result ?? null);
         get.onerror = () => done("get failed");
       };`,
    );
    assertEqual(read, token, "IndexedDB after restart");
    assert(fs.existsSync(path.join(dataDir(home), "webview")), "web data inside the application's data folder");
    assert(fs.existsSync(path.join(dataDir(home), "nolvex.sqlite3")), "database file");
  } finally {
    await second.close();
  }
});

test("a screenshot of the window is kept with the build", async () => {
  const s = await openApp(await withDriver());
  try {
    const png = await s.screenshot();
    assertEqual([...png.subarray(1, 4)].map((c) => String.fromCharCode(c)).join(""), "PNG", "image format");
    assertEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1160, 780], "image size");
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, "window.png"), png);
  } finally {
    await s.close();
  }
});

test("a plain start opens the window and the database, ignores broken pipes and starts no worker", async () => {
  const plain = makeHome("plain");
  const child = spawn(binary, [], { env: appEnv(plain), stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  let ended = null;
  const exited = new Promise((r) => child.once("exit", (code, signal) => r((ended = { code, signal }))));
  try {
    // A failure says what was still missing: the window (and what was there instead), the file, or the process.
    let seen = {};
    await waitFor("the window and the database", () => {
      if (ended) throw new Error(`the program ended (${JSON.stringify(ended)}): ${stderr}`);
      seen = { windows: x11Windows("Nolvex"), database: fs.existsSync(path.join(dataDir(plain), "nolvex.sqlite3")) };
      return seen.windows.some((w) => w.width === 1160) && seen.database;
    }).catch((e) => {
      throw new Error(`${e.message}; seen: ${JSON.stringify(seen)}; standard error: ${stderr}`);
    });
    const status = fs.readFileSync(`/proc/${child.pid}/status`, "utf8");
    const ignored = BigInt("0x" + /SigIgn:\s*([0-9a-f]+)/.exec(status)[1]);
    assert((ignored >> 12n) & 1n, "SIGPIPE is not ignored");
    const children = fs.readFileSync(`/proc/${child.pid}/task/${child.pid}/children`, "utf8").trim().split(/\s+/)
      .filter(Boolean).map((pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    assert(!children.includes("nolvex-worker"), `a worker was started: ${children}`);
  } finally {
    child.kill("SIGTERM");
    await exited;
    await endProcessesOf([plain]);
  }
  assert(!stderr.includes("error"), `standard error: ${stderr}`);
});

test("start-up failures end the process with status 101, the cause on standard error and in a message box", async () => {
  const newer = makeHome("newer");
  fs.mkdirSync(dataDir(newer), { recursive: true });
  const dbFile = path.join(dataDir(newer), "nolvex.sqlite3");
  execFileSync("sqlite3", [dbFile, "PRAGMA user_version = 16;"]);
  const before = fs.readFileSync(dbFile);

  // A folder name of 250 characters with nowhere to break a line.
  const long = path.join(makeHome("long"), "x".repeat(250));
  fs.mkdirSync(dataDir(long), { recursive: true });
  const longFile = path.join(dataDir(long), "nolvex.sqlite3");
  execFileSync("sqlite3", [longFile, "PRAGMA user_version = 16;"]);

  const damaged = makeHome("damaged");
  fs.mkdirSync(dataDir(damaged), { recursive: true });
  const damagedFile = path.join(dataDir(damaged), "nolvex.sqlite3");
  fs.writeFileSync(damagedFile, Buffer.alloc(8192, 0x5a));

  const blocked = makeHome("blocked");
  fs.writeFileSync(path.join(blocked, "config-file"), "a file where the configuration folder should be");

  // The message box says what standard error says, and where the database file is, and fits on the screen
  // (so its Close button is there too); without a display there is no box.
  const cases = [
    { what: "database newer than the program", env: appEnv(newer),
      cause: "database schema version 16 is newer than app schema 15",
      box: ["Nolvex cannot open its database", "database schema version 16 is newer than app schema 15",
        `Database file: ${dbFile}`] },
    { what: "database in a folder with a long name", env: appEnv(long),
      cause: "database schema version 16 is newer than app schema 15",
      box: ["Nolvex cannot open its database", `Database file: ${longFile}`] },
    { what: "damaged database", env: appEnv(damaged), cause: "file is not a database",
      box: ["Nolvex cannot open its database", "file is not a database", `Database file: ${damagedFile}`] },
    { what: "configuration folder is a file", env: appEnv(blocked, { XDG_CONFIG_HOME: path.join(blocked, "config-file") }),
      cause: "Not a directory", box: ["Not a directory"] },
    { what: "no display", env: appEnv(makeHome("nodisplay"), { DISPLAY: "", WAYLAND_DISPLAY: "" }),
      cause: "cannot open the display", box: null },
  ];
  for (const c of cases) {
    const shown = path.join(c.env.HOME, "message-box.txt");
    const r = await runApp({ ...c.env, NOLVEX_TEST_MESSAGE_DIALOG: shown });
    assertEqual(r.code, 101, `${c.what}: exit status (stderr: ${r.stderr.trim()})`);
    assert(r.stderr.includes(c.cause), `${c.what}: standard error lacks "${c.cause}": ${r.stderr}`);
    if (c.box === null) {
      assert(!fs.existsSync(shown), `${c.what}: a message box was shown`);
      continue;
    }
    assert(fs.existsSync(shown), `${c.what}: no message box was shown`);
    const text = fs.readFileSync(shown, "utf8");
    for (const part of c.box) assert(text.includes(part), `${c.what}: the message box lacks "${part}": ${text}`);
    const [, width, height, screenWidth, screenHeight] = /box (\d+)x(\d+) on a (\d+)x(\d+) screen/.exec(text).map(Number);
    assert(width <= screenWidth && height <= screenHeight,
      `${c.what}: a box of ${width}x${height} on a screen of ${screenWidth}x${screenHeight}`);
  }
  assert(before.equals(fs.readFileSync(dbFile)), "the newer database file was changed");
  assert(fs.readFileSync(damagedFile).equals(Buffer.alloc(8192, 0x5a)), "the damaged database file was changed");
});

export async function stopDriver() {
  await driver?.stop();
}
