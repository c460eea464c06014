// Helpers the window tests share: the build's identity emulator and the test kit's fake services, signing a
// learner up and in, reading and driving the page through a WebDriver session, and the page's own bridge.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { buildIdentitySettings, probe, startIdentityEmulator } from "../testkit/identity/emulator.mjs";
import { artifactsDir, buildDir, makeHome } from "./app.mjs";
import { assert, assertEqual } from "./harness.mjs";
import { keep, release } from "./processes.mjs";
import { sleep, waitFor } from "./webdriver.mjs";

const TESTKIT = path.resolve(import.meta.dirname, "..", "testkit");
export const MODEL_SERVER = path.join(TESTKIT, "model-server", "server.mjs");
export const ACCOUNT_SERVICE = path.join(TESTKIT, "account-service", "server.mjs");

let emulator = null;

// The build's identity emulator, started on first use and kept until stopIdentityService; one already
// running on the build's port (started elsewhere) serves as well.
export async function identityService(label) {
  if (emulator) return emulator;
  const settings = buildIdentitySettings(buildDir);
  if (!settings) throw new Error(`${buildDir} names no identity emulator: the tests need a build of the local profile`);
  if ((await probe(settings.host, settings.port)) === "emulator")
    return { origin: `http://${settings.host}:${settings.port}`, shared: true };
  emulator = await startIdentityEmulator({ ...settings, env: { HOME: makeHome(`${label}-identity`) } });
  keep(emulator.pid);
  return emulator;
}

export async function stopIdentityService() {
  const running = emulator;
  emulator = null;
  if (running) {
    await running.stop();
    release(running.pid);
  }
}

// A test-kit service (`program`) on a free port with a home of its own, ended by its pid and waited for by
// `stop`. Its control routes answer under /_control/.
export async function startFake(program, args, label) {
  const child = spawn(process.execPath, [program, ...args, "--port", "0"], {
    env: { ...process.env, HOME: makeHome(label) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  keep(child.pid);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]).port);
    });
    child.once("exit", () => reject(new Error(`${label} ended at start: ${stderr}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  const control = async (route, body) => {
    const res = await fetch(`${origin}/_control/${route}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return res.json();
  };
  return {
    origin,
    baseUrl: `${origin}/v1`,
    control,
    requests: () => control("requests"),
    async script(value) {
      const res = await fetch(`${origin}/_control/script`, { method: "POST", body: JSON.stringify(value) });
      if (!res.ok) throw new Error(`${label} refused the script: ${res.status}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      release(child.pid);
    },
  };
}

// testkit/model-server, given `script` to answer by when there is one.
export async function startModelServer(label, script) {
  const model = await startFake(MODEL_SERVER, [], label);
  if (script === undefined) return model;
  try {
    await model.script(script);
    return model;
  } catch (e) {
    await model.stop();
    throw e;
  }
}

export async function waitForPage(s) {
  await waitFor("the page", async () =>
    (await s.url()).startsWith("nolvex://localhost/") && (await s.execute("return document.readyState")) === "complete");
}

// A window of `program` under `driver`, once its page has loaded.
export async function openSession(driver, program) {
  const s = await driver.session(program);
  try {
    await waitForPage(s);
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}

export const where = (s) => s.execute("return location.pathname");
// The text as read from the page: WebDriver's own reading sees nothing of a banner still fading in.
export const textOf = (s, css) => s.execute("return document.querySelector(arguments[0])?.textContent ?? null", css);

export async function arriveAt(s, pathname) {
  await waitFor(`the path ${pathname}`, async () => (await where(s)) === pathname);
}

let learners = 0;
export const freshEmail = (label) => `${label}-${process.pid}-${Date.now()}-${++learners}@example.com`;

// A new account at the identity service: its email, password and uid.
export async function createAccount(label) {
  const service = await identityService(label);
  const learner = { email: freshEmail(label), password: "a long enough password" };
  const created = await fetch(`${service.origin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ ...learner, displayName: "Dana" }),
  });
  assertEqual(created.status, 200, "account created at the service");
  learner.uid = (await created.json()).localId;
  return learner;
}

// Through the sign-in form, on to the modules.
export async function signIn(s, learner) {
  await waitFor("the sign-in form", async () => (await where(s)) === "/auth" && (await s.execute("return !!document.querySelector('#auth-email')")));
  await s.type("#auth-email", learner.email);
  await s.type("#auth-password", learner.password);
  await s.click(".auth-submit");
  await arriveAt(s, "/modules");
}

// A new account, signed in; its uid.
export async function signUpAndIn(s, label) {
  const learner = await createAccount(label);
  await signIn(s, learner);
  return learner.uid;
}

// A real click on the first element of `css` whose text is `text`.
export async function clickText(s, css, text) {
  await waitFor(`"${text}" in ${css}`, () =>
    s.execute(
      `document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
       const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
       found?.setAttribute("data-e2e-target", "");
       return !!found;`,
      css,
      text,
    ));
  await s.click("[data-e2e-target]");
}

// The same, only among enabled elements.
export async function clickEnabledText(s, css, text) {
  await waitFor(`"${text}" in ${css}`, () =>
    s.execute(
      `document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
       const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
       found?.setAttribute("data-e2e-target", "");
       return !!found;`,
      css,
      text,
    ));
  await s.click("[data-e2e-target]");
}

// Replaces a field's text as a person would: select all, delete, type.
export async function retype(s, css, text) {
  await s.type(css, "\uE009a\uE000\uE003");
  if (text !== "") await s.type(css, text);
}

// A screen's hand-over: a new history entry carrying the state, as the router's navigate writes it.
export async function handOver(s, pathname, state) {
  await s.execute(
    `const [path, state] = arguments;
     history.pushState({ usr: state, key: "e2e" + Date.now(), idx: (history.state?.idx ?? 0) + 1 }, "", path);
     dispatchEvent(new PopStateEvent("popstate", { state: history.state }));`,
    pathname, state);
}

// The page's own bridge: the command's outcome as { ok, value } or { ok: false, error }.
export function call(s, command, args) {
  return s.executeAsync(
    `const [command, args, done] = arguments;
     window.nolvex.invoke(command, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command, args);
}

export async function called(s, command, args) {
  const outcome = await call(s, command, args);
  assert(outcome.ok, `${command}: ${JSON.stringify(outcome)}`);
  return outcome.value;
}

// A screenshot into the build's e2e-artifacts/, once animations have had `settleMs` to end and the page has
// painted what the test just saw.
export const screenshotKeeper = (settleMs = 0) => async (s, name) => {
  if (settleMs > 0) await sleep(settleMs);
  await s.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  const file = path.join(artifactsDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, await s.screenshot());
};

export const keepScreenshot = screenshotKeeper();

// A one-page PDF with a line of text, written by hand: the objects, then the table of their offsets.
export function tinyPdf(text) {
  const content = `BT /F1 12 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) pdf += `${String(at).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, "latin1");
}

// ---- Layout at the window's sizes ----

// The size the window opens at, and the smallest it can be made.
export const WINDOW_SIZES = [{ width: 1160, height: 780 }, { width: 1024, height: 700 }];

export async function resizeWindow(s, size) {
  await s.setWindowRect(size);
  await waitFor(`a ${size.width} x ${size.height} window`, async () => {
    const [width, height] = await s.execute("return [innerWidth, innerHeight]");
    return width <= size.width && height <= size.height;
  });
}

// Scrolls every box that holds the element to its end, as a wheel would, and tells whether a click at the
// element's centre then reaches it.
const REACHED = `
  const element = document.querySelector(arguments[0]);
  if (!element) return "absent";
  for (let box = element.parentElement; box; box = box.parentElement) box.scrollTop = box.scrollHeight;
  const r = element.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const reached = !!hit && (hit === element || element.contains(hit));
  for (let box = element.parentElement; box; box = box.parentElement) box.scrollTop = 0;
  return reached;`;

// At each window size: a screenshot `<name>-<width>.png`, nothing scrolls sideways, every selector of
// `reach` names an element a click reaches once its boxes are scrolled to their ends, and `check(s, size)` holds
// whatever else the test asks. The window ends at the last size.
export async function layoutShots(s, name, { reach = [], check = async () => {}, settleMs = 400 } = {}) {
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
    await sleep(settleMs);
    const sideways = await s.execute("return document.scrollingElement.scrollWidth > innerWidth");
    assertEqual(sideways, false, `${name} at ${size.width} px: the page scrolls sideways`);
    for (const css of reach) assertEqual(await s.execute(REACHED, css), true, `${name} at ${size.width} px: ${css} reached`);
    await check(s, size);
    await keepScreenshot(s, `${name}-${size.width}.png`);
  }
}

// Hebrew and the dark theme (or English and the light theme), set in Settings as a learner sets them, then
// back to the screen the test was on: its history entry keeps its navigation state.
export async function switchLook(s, { hebrew }) {
  const from = await where(s);
  const he = (await s.execute("return document.documentElement.lang")) === "he";
  await clickText(s, ".app-header-account .chip", he ? "הגדרות" : "Settings");
  await arriveAt(s, "/settings");
  await clickText(s, ".settings-segment .chip", hebrew ? (he ? "כהה" : "Dark") : he ? "בהיר" : "Light");
  await clickText(s, ".settings-segment .chip", hebrew ? "עברית" : "English");
  await waitFor("the language", async () => (await s.execute("return document.documentElement.lang")) === (hebrew ? "he" : "en"));
  await s.execute("history.back(); return true;");
  await arriveAt(s, from);
}

// The builder's action bar stands in view at the foot of its step without scrolling: the step's form, word
// list or cost review gives up its height first, even in the smallest window.
export async function actionBarInView(s, size) {
  const inView = await s.execute(`const step = document.querySelector(".builder-active-step");
    step.scrollTop = 0;
    const bar = document.querySelector(".builder-action-bar").getBoundingClientRect(), box = step.getBoundingClientRect();
    return bar.top >= box.top && bar.bottom <= box.bottom;`);
  assertEqual(inView, true, `the action bar in view${size ? ` at ${size.width} px` : ""}`);
}
