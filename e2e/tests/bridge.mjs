// The page's bridge to the core: command calls with their answers and refusals, job events, the loopback
// OAuth listener, the URL opener and how a page of another origin fares.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { appEnv, binary, buildDir, makeHome, x11Windows } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { endProcesses, endProcessesOf, processesOf } from "../processes.mjs";
import { Driver, waitFor } from "../webdriver.mjs";
import { AUTHORIZATION_PATH, buildOAuthSettings, TOKEN_PATH } from "../../testkit/oauth/provider.mjs";

// Our pages: the application routes itself (to the sign-in screen) as soon as it starts.
const OWN_PAGES = "nolvex://localhost/";
const home = makeHome("bridge");
const openedLog = path.join(home, "opened-urls.txt");
let driver;
let remote;

// A plain web page on loopback: what the window shows when the test navigates it away from our scheme.
async function remoteServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><title>remote</title><p>a page of another origin</p>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// What the driver and the programs it starts write, for the message of a failed test.
let driverLog = "";

async function withDriver() {
  if (!driver) {
    remote = await remoteServer();
    driver = await Driver.start({
      env: appEnv(home, { NOLVEX_TEST_REMOTE_ORIGIN: remote.origin, NOLVEX_TEST_OPENED_URLS: openedLog }),
      log: (text) => { driverLog = (driverLog + text).slice(-4000); },
    });
  }
  return driver;
}

async function openApp() {
  const s = await (await withDriver()).session(binary);
  try {
    await waitFor("the bridge", async () => (await s.url()).startsWith(OWN_PAGES) &&
      (await s.execute("return typeof window.nolvex?.invoke")) === "function");
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}

async function withApp(fn) {
  const s = await openApp();
  try {
    await fn(s);
  } finally {
    await s.close();
  }
}

// One call from the page: {ok, value} or {ok: false, error, type}, type being typeof the rejection.
function call(s, command, args = {}) {
  return s.executeAsync(
    `const [command, args, done] = arguments;
     window.nolvex.invoke(command, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    command, args);
}

// Records every event the shell hands the page, in order, under window.__events.
const recordEvents = `
  window.__events = [];
  window.nolvex.__emit = (event, payload) => window.__events.push({ event, payload });`;

async function listen(s, event) {
  const answer = await call(s, "plugin:event|listen", { event, target: { kind: "Any" }, handler: 1 });
  assert(answer.ok && typeof answer.value === "number", `listen ${event}: ${JSON.stringify(answer)}`);
  return answer.value;
}

const events = (s) => s.execute("return window.__events");

test("the page's calls reach the core and every refusal comes back as plain text", async () => {
  await withApp(async (s) => {
    assertEqual(await call(s, "get_account_prefs", { accountId: "u1" }),
      { ok: true, value: { englishFocus: false, gradeScale: [55.0, 70.0, 80.0, 90.0, 95.0], showGradeDescriptions: false } },
      "default study preferences");
    const refusals = [
      ["nope", {}, "Command nope not found"],
      ["get_account_prefs", { accountId: " " }, "account_id_required"],
      ["get_account_prefs", {}, "invalid args `accountId` for command `get_account_prefs`: command get_account_prefs missing required key accountId"],
      ["plugin:dialog|save", {}, "Command plugin:dialog|save not allowed by ACL"],
      ["plugin:dialog|open", {}, "Command plugin:dialog|open not allowed by ACL"],
      ["plugin:process|exit", {}, "Command plugin:process|exit not allowed by ACL"],
      ["plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"],
      ["plugin:nosuch|thing", {}, "Command plugin:nosuch|thing not allowed by ACL"],
      // Granted, but nothing in this build answers it.
      ["plugin:window|title", {}, "Command plugin:window|title not found"],
    ];
    for (const [command, args, text] of refusals)
      assertEqual(await call(s, command, args), { ok: false, error: text, type: "string" }, command);
    // The study preferences written through the bridge are read back through it.
    const prefs = { englishFocus: true, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: true };
    assertEqual(await call(s, "set_account_prefs", { accountId: "u1", json: prefs }), { ok: true, value: null }, "set");
    assertEqual((await call(s, "get_account_prefs", { accountId: "u1" })).value.englishFocus, true, "read back");
  });
});

test("a job's worker messages reach a listener in order and the call resolves with the final message", async () => {
  await withApp(async (s) => {
    await s.execute(recordEvents);
    const id = await listen(s, "ai-generation-job");
    const request = { jobId: "job-1", kind: "test", payload: { action: "progress", count: 3 } };
    const outcome = await s.executeAsync(
      `const [request, done] = arguments;
       window.nolvex.invoke("run_job", { request }).then(
         (value) => done({ value, seen: window.__events.length }),
         (error) => done({ error }));`,
      request);
    assert(outcome.value, `run_job: ${JSON.stringify(outcome)}`);
    const pid = outcome.value.payload?.pid;
    assertEqual(outcome.value, { jobId: "job-1", type: "result", payload: { pid } }, "final message");
    const expected = [
      ...[1, 2, 3].map((n) => ({ jobId: "job-1", type: "progress", message: `step ${n}` })),
      { jobId: "job-1", type: "result", payload: { pid } },
    ].map((payload) => ({ event: "ai-generation-job", payload }));
    assertEqual(await events(s), expected, "events");
    assertEqual(outcome.seen, expected.length, "events delivered before the answer");

    // After unlisten the page gets nothing more.
    assertEqual(await call(s, "plugin:event|unlisten", { event: "ai-generation-job", eventId: id }),
      { ok: true, value: null }, "unlisten");
    await s.execute("window.__events = []");
    const again = await call(s, "run_job", { request: { ...request, jobId: "job-2" } });
    assert(again.ok, `second job: ${JSON.stringify(again)}`);
    assertEqual(await events(s), [], "events after unlisten");
  });
});

// What the core writes for `calls` made in turn on a fresh database: each answer and every job event, as
// texts, from the developer tool run with the fake worker beside it (where it looks for the worker).
async function coreTexts(calls) {
  const dir = makeHome("core");
  fs.copyFileSync(path.join(buildDir, "nolvex-dev"), path.join(dir, "nolvex-dev"));
  fs.copyFileSync(path.join(buildDir, "e2e-app", "nolvex-worker"), path.join(dir, "nolvex-worker"));
  const texts = { answers: [], events: [] };
  try {
    for (const [command, args] of calls) {
      const { stdout, stderr } = await new Promise((resolve, reject) =>
        execFile(path.join(dir, "nolvex-dev"), ["--db", path.join(dir, "nolvex.sqlite3"), "invoke", command,
          JSON.stringify(args)], { env: appEnv(dir) },
        (error, stdout, stderr) => (error ? reject(new Error(`${command}: ${error.message}`)) : resolve({ stdout, stderr }))));
      texts.answers.push(stdout.replace(/\n$/, ""));
      for (const line of stderr.split("\n"))
        if (line.startsWith("ai-generation-job ")) texts.events.push(line.slice("ai-generation-job ".length));
    }
  } finally {
    await endProcessesOf([dir]);
  }
  return texts;
}

test("answers and events reach the page exactly as the core wrote them, keys in the core's order", async () => {
  // Numbers with a fraction: the page cannot tell 70.0, which the core writes, from 70.
  const prefs = { showGradeDescriptions: true, gradeScale: [50.5, 60.25, 70.75, 80.5, 90.125], englishFocus: true };
  const calls = [
    ["get_provider_settings", { accountId: "u-order" }],
    ["set_account_prefs", { accountId: "u-order", json: prefs }],
    ["get_account_prefs", { accountId: "u-order" }],
    ["run_job", { request: { jobId: "job-o", kind: "test", payload: { note: "é ✓ \u2028", action: "echo" } } }],
  ];
  const core = await coreTexts(calls);
  await withApp(async (s) => {
    await s.execute(`window.__texts = [];
      window.nolvex.__emit = (event, payload) => window.__texts.push(JSON.stringify(payload));`);
    await listen(s, "ai-generation-job");
    const page = await s.executeAsync(
      `const [calls, done] = arguments;
       (async () => {
         const texts = [];
         for (const [command, args] of calls) texts.push(JSON.stringify(await window.nolvex.invoke(command, args)));
         return texts;
       })().then(done, (error) => done("rejected: " + error));`,
      calls);
    // The fake worker's pid is the only part that differs between the two runs.
    const samePid = (texts) => Array.isArray(texts) ? texts.map((t) => t.replace(/"pid":\d+/g, '"pid":1')) : texts;
    assertEqual(samePid(page), samePid(core.answers), "answers");
    assertEqual(samePid(await s.execute("return window.__texts")), samePid(core.events), "events");
  });
});

test("an answer of several megabytes reaches the page whole, its Hebrew cut nowhere, while a small one overtakes it", async () => {
  await withApp(async (s) => {
    const outcome = await s.executeAsync(
      `const done = arguments[0];
       // A saved exam whose one question carries some 3 MB of mostly Hebrew text: its answer crosses in parts.
       const prompt = Array.from({ length: 150000 }, (_, i) => "שאלה " + i + " · ").join("");
       const content = { id: "big", templateName: "גדול", questionCount: 1, validation: [],
         sections: [{ title: "A", type: "multiple_choice", itemCount: 1 }],
         questions: [{ id: "q", type: "multiple_choice", sectionIndex: 0, points: 1, prompt, choices: ["כן", "לא"], correctChoiceIndex: 0 }] };
       const order = [];
       (async () => {
         await window.nolvex.invoke("save_exam", { payload: { account_id: "u-big", template_id: "t", topic: "t", language: "he", content_json: content } });
         const big = window.nolvex.invoke("list_unstarted_exams", { accountId: "u-big" }).then((list) => (order.push("list"), list));
         const small = window.nolvex.invoke("get_account_prefs", { accountId: "u-big" }).then(() => order.push("prefs"));
         const [list] = await Promise.all([big, small]);
         return { order, count: list.length, same: list[0].content_json.questions[0].prompt === prompt,
           bytes: new TextEncoder().encode(prompt).length };
       })().then(done, (error) => done("rejected: " + error));`);
    assertEqual(outcome, { order: ["prefs", "list"], count: 1, same: true, bytes: outcome.bytes }, "the large answer");
    assert(outcome.bytes > 2 * 1024 * 1024, `the prompt is large enough to cross in parts: ${outcome.bytes} bytes`);
  });
});

test("cancel_job makes a running job reject with cancelled", async () => {
  await withApp(async (s) => {
    await s.execute(recordEvents);
    await listen(s, "ai-generation-job");
    await s.execute(
      `window.__job = window.nolvex.invoke("run_job", { request: { jobId: "job-c", kind: "test", payload: { action: "silent" } } })
         .then((value) => ({ value }), (error) => ({ error }));`);
    await waitFor("the job's first message", async () => (await events(s)).length > 0);
    assertEqual(await call(s, "cancel_job", { request: { jobId: "job-c" } }), { ok: true, value: null }, "cancel_job");
    const outcome = await s.executeAsync("window.__job.then(arguments[0])");
    assertEqual(outcome, { error: "cancelled" }, "run_job after cancel_job");
  });
});

test("an answer to a command that outlives its page is dropped, and the new page is answered", async () => {
  await withApp(async (s) => {
    const gate = path.join(home, `gate-${process.hrtime.bigint()}`);
    await s.execute(recordEvents);
    await listen(s, "ai-generation-job");
    // A job that runs until the test lets it end.
    await s.execute(
      `window.nolvex.invoke("run_job", { request: { jobId: "job-r", kind: "test", payload: { action: "wait_file", path: arguments[0] } } });
       return true;`,
      gate);
    await waitFor("the job to run", async () => (await events(s)).length > 0);
    await s.execute("window.__old = true; location.reload(); return true;");
    await waitFor("the new page", async () => (await s.url()).startsWith(OWN_PAGES) &&
      (await s.execute("return typeof window.nolvex?.invoke === 'function' && window.__old === undefined")));
    // The job ends with nobody left to hear its answer. The worker is the next job's only once the first has
    // answered, so the next job's answer comes after it.
    fs.writeFileSync(gate, "");
    const next = await call(s, "run_job", { request: { jobId: "job-n", kind: "test", payload: { action: "progress", count: 1 } } });
    assertEqual(next.value?.type, "result", `the new page's job: ${JSON.stringify(next)}`);
    assert((await call(s, "get_account_prefs", { accountId: "u1" })).ok, "a command from the new page");
    assertEqual(await s.execute("return window.__old ?? null"), null, "the page is the new one");
  });
});

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"], body }));
    }).on("error", reject);
  });
}

function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.end(text));
    let answer = "";
    socket.on("data", (d) => (answer += d));
    socket.on("end", () => resolve(answer));
    socket.on("error", reject);
  });
}

function connectOutcome(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.destroy();
      resolve("connected");
    });
    socket.on("error", (e) => resolve(e.code));
  });
}

test("the loopback OAuth listener reports the browser's request as oauth://url and closes on cancel", async () => {
  await withApp(async (s) => {
    await s.execute(recordEvents);
    await listen(s, "oauth://url");
    await listen(s, "oauth://invalid-url");
    const started = await call(s, "plugin:oauth|start", { config: { response: "Nolvex sign-in complete. You can close this window." } });
    assert(started.ok && Number.isInteger(started.value) && started.value > 0, `start: ${JSON.stringify(started)}`);
    const port = started.value;

    const page = await get(`http://127.0.0.1:${port}/?code=c-1&state=s%2F1`);
    assertEqual([page.status, page.body], [200, "Nolvex sign-in complete. You can close this window."], "browser page");
    assert(page.type.startsWith("text/plain"), `content type ${page.type}`);
    assert((await rawRequest(port, "NONSENSE\r\n\r\n")).startsWith("HTTP/1.1 400"), "answer to an unreadable request");
    const expected = [
      { event: "oauth://url", payload: `http://127.0.0.1:${port}/?code=c-1&state=s%2F1` },
      { event: "oauth://invalid-url", payload: "invalid HTTP request line" },
    ];
    await waitFor("both events", async () => (await events(s)).length >= 2);
    assertEqual(await events(s), expected, "events");

    assertEqual(await call(s, "plugin:oauth|cancel", { port }), { ok: true, value: null }, "cancel");
    assertEqual(await connectOutcome(port), "ECONNREFUSED", "connecting after cancel");
  });
});

test("the opener opens only the sign-in authorization address, from a call or a clicked link", async () => {
  fs.rmSync(openedLog, { force: true });
  await withApp(async (s) => {
    // The build's authorization endpoint: in a test build, its fake provider's.
    const provider = buildOAuthSettings(buildDir);
    const origin = `http://${provider.host}:${provider.port}`;
    const auth = origin + AUTHORIZATION_PATH;
    const refused = [
      [{ url: "https://example.com" }, "Not allowed to open url https://example.com"],
      [{ url: "mailto:someone@example.com" }, "Not allowed to open url mailto:someone@example.com"],
      [{ url: origin + TOKEN_PATH }, `Not allowed to open url ${origin}${TOKEN_PATH}`],
      [{ url: "https://accounts.google.com/o/oauth2/v2/auth" }, "Not allowed to open url https://accounts.google.com/o/oauth2/v2/auth"],
      [{ url: `${auth}?a=1`, with: "firefox" }, `Not allowed to open url ${auth}?a=1 with firefox`],
    ];
    for (const [args, text] of refused)
      assertEqual(await call(s, "plugin:opener|open_url", args), { ok: false, error: text, type: "string" }, args.url);
    assertEqual(await call(s, "plugin:opener|open_url", { url: `${auth}?client_id=x&state=y` }), { ok: true, value: null }, "allowed");

    // Links that would open a new window go to the opener; the page stays where it is.
    await s.execute(
      `for (const [href, target] of arguments[0]) {
         const a = document.createElement("a");
         a.href = href;
         a.target = target;
         a.textContent = href;
         document.body.appendChild(a);
         a.click();
       }`,
      [[`${auth}?from=link`, "_blank"], ["https://example.com/blank", "_blank"]]);
    await waitFor("the clicked link", () => fs.existsSync(openedLog) && fs.readFileSync(openedLog, "utf8").includes("from=link"));
    assertEqual(fs.readFileSync(openedLog, "utf8").trim().split("\n"), [`${auth}?client_id=x&state=y`, `${auth}?from=link`], "opened");
    assert((await s.url()).startsWith(OWN_PAGES), `page address ${await s.url()}`);
  });
});

test("a page of another origin in the window can call no command", async () => {
  await withApp(async (s) => {
    await s.cmd("POST", "/url", { url: `${remote.origin}/page.html` });
    await waitFor("the remote page", async () => (await s.url()) === `${remote.origin}/page.html`);
    assertEqual(await s.execute("return typeof window.nolvex"), "undefined", "bridge on the remote page");
    // The page speaks to the handler directly, as any script could; answers come as JSON texts, in the
    // message the reply settles with.
    const answers = await s.executeAsync(
      `const done = arguments[0];
       const channel = window.webkit.messageHandlers.nolvexInvoke;
       const names = ["get_account_prefs", "run_job", "plugin:event|listen", "plugin:oauth|start", "plugin:opener|open_url", "nope"];
       Promise.all(names.map((name) => channel.postMessage(JSON.stringify([name, { accountId: "u1" }]))
         .then((a) => "resolved " + a, (e) => JSON.parse(e.message)))).then(done);`);
    assertEqual(answers, ["get_account_prefs", "run_job", "plugin:event|listen", "plugin:oauth|start", "plugin:opener|open_url", "nope"]
      .map((name) => [false, `Command ${name} not allowed by ACL`]), "answers to the remote page");

    // Back on our own page, calls work again.
    await s.cmd("POST", "/url", { url: "nolvex://localhost/" });
    await waitFor("our page", async () => (await s.url()).startsWith(OWN_PAGES) &&
      (await s.execute("return typeof window.nolvex?.invoke")) === "function");
    assert((await call(s, "get_account_prefs", { accountId: "u1" })).ok, "call from our page after returning");
  });
});

// The programs running with this test file's home folder (WebKit's helpers aside).
function programsOfHome() {
  return processesOf([home]).flatMap((p) => {
    try {
      if (fs.readlinkSync(`/proc/${p.pid}/exe`) !== binary) return [];
      const stat = fs.readFileSync(`/proc/${p.pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      return [{ ...p, session: Number(fields[3]),
        args: fs.readFileSync(`/proc/${p.pid}/cmdline`, "utf8").split("\0").filter(Boolean) }];
    } catch {
      return []; // gone meanwhile
    }
  });
}

test("restart ends the program and starts it anew with the same arguments", async () => {
  const s = await openApp();
  let started;
  try {
    const before = programsOfHome();
    assertEqual(before.length, 1, "running programs before the restart");
    // Called a moment later, so this script's own answer still reaches the driver.
    await s.execute(`setTimeout(() => window.nolvex.invoke("plugin:process|restart", {}), 200); return true;`);
    // On a loaded machine the old program's teardown can outlast the new one's start: each is waited for on
    // its own, with room for a slow machine (the limits only guard against a hang).
    driverLog = "";
    try {
      started = await waitFor("the new program", () => programsOfHome().find((p) => p.pid !== before[0].pid) ?? null,
        60000);
      await waitFor("the old program to end", () => !programsOfHome().some((p) => p.pid === before[0].pid), 60000);
    } catch (e) {
      throw new Error(`${e.message}\nprograms now: ${JSON.stringify(programsOfHome())}\ndriver log: ${driverLog}`);
    }
    assertEqual(started.args.slice(1), before[0].args.slice(1), "arguments of the new program");
    assertEqual(started.session, started.pid, "the new program leads its own session");
    // It comes up in full: the old program has gone, so a window of the program now is the new one's.
    try {
      await waitFor("the new program's window", () => x11Windows("Nolvex").some((w) => w.width === 1160));
    } catch (e) {
      throw new Error(`${e.message}\nprograms now: ${JSON.stringify(programsOfHome())}\n` +
        `windows now: ${JSON.stringify(x11Windows(/\S/))}\ndriver log: ${driverLog}`);
    }
  } finally {
    // The new program is this test's to end: the driver never knew it.
    if (started) await endProcesses([started]);
    // The driver's session lost its program with the restart: ending it may be refused. Whatever still runs
    // is named by the check after the test.
    await s.close().catch(() => {});
  }
});

export async function stopDriver() {
  await driver?.stop();
  remote?.close();
}
