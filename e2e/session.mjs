// Helpers the window tests share: the build's identity emulator and the test kit's fake services, signing a
// learner up and in, reading and driving the page through a WebDriver session, and the page's own bridge.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { buildIdentitySettings, startIdentityEmulator } from "../testkit/identity/emulator.mjs";
import { appEnv, artifactsDir, binary, buildDir, makeHome } from "./app.mjs";
import { assert, assertEqual } from "./harness.mjs";
import { keep, release } from "./processes.mjs";
import { Driver, waitFor } from "./webdriver.mjs";

const TESTKIT = path.resolve(import.meta.dirname, "..", "testkit");
export const MODEL_SERVER = path.join(TESTKIT, "model-server", "server.mjs");
export const ACCOUNT_SERVICE = path.join(TESTKIT, "account-service", "server.mjs");

let emulator = null;

// The build's identity emulator, started on first use and shared by every module until the run ends
// (stopIdentityService). Its port is the build's own: the program under test has the emulator's address built
// in. One already answering there is never used: it is no part of this run (an earlier run would have been
// ended by the run's start), and the start fails naming it.
export async function identityService(label) {
  if (emulator) return emulator;
  const settings = buildIdentitySettings(buildDir);
  if (!settings) throw new Error(`${buildDir} names no identity emulator: the tests need a build of the local profile`);
  const home = makeHome(`${label}-identity`);
  emulator = await startIdentityEmulator({ ...settings, env: { HOME: home }, workDir: home });
  keep(emulator.pid, "run");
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
  // A program that could not be started never exits.
  const exited = new Promise((resolve) => {
    child.once("exit", resolve);
    child.once("error", () => child.pid === undefined && resolve());
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  // SIGTERM, and SIGKILL for one that has not ended after a grace period.
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      let timer;
      const graceOver = new Promise((resolve) => (timer = setTimeout(resolve, 10000)));
      await Promise.race([exited, graceOver]);
      clearTimeout(timer);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    await exited;
    release(child.pid);
  };
  // A first line that is not its port fails the start here, where it can be ended, never in an event
  // handler, where it would stop the runner itself.
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (!out.includes("\n")) return;
      try {
        resolve(JSON.parse(out.split("\n")[0]).port);
      } catch {
        reject(new Error(`${label} said ${JSON.stringify(out.split("\n")[0])} instead of its port`));
      }
    });
    child.once("error", reject);
    child.once("exit", () => reject(new Error(`${label} ended at start: ${stderr}`)));
  }).catch(async (e) => {
    await stop();
    throw e;
  });
  const origin = `http://127.0.0.1:${port}`;
  const control = async (route, body) => {
    const res = await fetch(`${origin}/_control/${route}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return res.json();
  };
  return {
    pid: child.pid,
    origin,
    baseUrl: `${origin}/v1`,
    control,
    requests: () => control("requests"),
    async script(value) {
      const res = await fetch(`${origin}/_control/script`, { method: "POST", body: JSON.stringify(value) });
      if (!res.ok) throw new Error(`${label} refused the script: ${res.status}`);
    },
    stop,
  };
}

// The window's driver and the model server that a module's tests keep: `stop` ends both (each at most once),
// for the test's end and for the module's stopDriver.
export function windowAndModel() {
  const kept = { driver: null, model: null };
  kept.stop = async () => {
    const { driver, model } = kept;
    kept.driver = kept.model = null;
    try {
      await driver?.stop();
    } finally {
      await model?.stop();
    }
  };
  return kept;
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

// A learning answer in English as the model writes it (the worker takes two concepts and two steps at least).
export const STUDY_BUNDLE = {
  title: "Photosynthesis",
  summary: "Plants turn light, water and carbon dioxide into sugar and oxygen.\n\nIt happens in the chloroplasts.\n- light reactions\n- the Calvin cycle",
  concepts: [
    { term: "Chlorophyll", explanation: "The green pigment that absorbs light." },
    { term: "Glucose", explanation: "The sugar the plant makes." },
  ],
  steps: [
    { step: "Learn the inputs", detail: "Light, water and carbon dioxide." },
    { step: "Follow the two stages", detail: "Light reactions, then the Calvin cycle." },
  ],
};

// The same answer in Hebrew.
export const STUDY_BUNDLE_HE = {
  title: "פוטוסינתזה",
  summary: "צמחים הופכים אור, מים ופחמן דו־חמצני לסוכר ולחמצן.\n\nהתהליך מתרחש בכלורופלסטים.",
  concepts: [
    { term: "כלורופיל", explanation: "הפיגמנט הירוק שקולט אור." },
    { term: "גלוקוז", explanation: "הסוכר שהצמח מייצר." },
  ],
  steps: [
    { step: "להכיר את המרכיבים", detail: "אור, מים ופחמן דו־חמצני." },
    { step: "לעקוב אחרי השלבים", detail: "תגובות האור ואז מחזור קלווין." },
  ],
};

// An untimed exam of one choice and one open answer (AI grading), under the id given.
export const riversExam = (id) => ({
  id, templateId: "generic-mixed-practice", templateName: "Rivers", timing: "untimed", durationMinutes: 0,
  questionCount: 2, totalPoints: 7, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium",
  topic: "Rivers", structureSource: "Mixed practice", contentSource: "Rivers", contentLanguage: "en",
  sections: [
    { title: "Words", type: "multiple_choice", itemCount: 1, pointsPerQuestion: 1, focus: "Rivers · Words", pointsLabel: "1 pt" },
    { title: "Written analysis", type: "open_response", itemCount: 1, pointsPerQuestion: 6, focus: "Rivers · Analysis", pointsLabel: "6 pts" },
  ],
  questions: [
    { id: `${id}:q0`, tag: "vocabulary", type: "multiple_choice", sectionIndex: 0, points: 1, prompt: "A river's mouth is where it…",
      choices: ["ends", "starts", "bends", "dries"], correctChoiceIndex: 0 },
    { id: `${id}:q1`, tag: "analysis", type: "open_response", sectionIndex: 1, points: 6,
      prompt: "Explain how rivers shape the towns beside them.", rubric: [{ criterion: "Accuracy", points: 3 }, { criterion: "Evidence", points: 3 }],
      modelAnswer: "Rivers bring soil and trade, so towns grow along them." },
  ],
  validation: [], draftMode: "manual", rules: { mode: "flexible", navigation: "free", totalMinutes: null },
});

// Starts and submits an attempt at `riversExam(id)` (the choice right, the open answer waiting for AI grading)
// and hands it over to the results screen; answers the attempt's id.
export async function submitRiversForGrading(s, uid, exam) {
  const { attempt_id: attemptId } = await called(s, "start_attempt", {
    payload: { account_id: uid, template_id: exam.templateId, topic: exam.topic, language: "en", content_json: exam, duration_seconds: 0 },
  });
  const [choice, open] = exam.questions;
  await called(s, "submit_attempt", {
    attemptId, accountId: uid, answersJson: { [choice.id]: 0, [open.id]: "Rivers carry trade, so towns grow at their banks." }, questionFlagsJson: {},
    gradingJson: { objective: { earnedPoints: 1, possiblePoints: 1, sections: [], questions: [{ question: choice, correct: true, chosenChoiceIndex: 0 }] } },
    score: 1, totalPoints: 1, elapsedSeconds: 120,
  });
  await handOver(s, "/exam/new/results", { accountId: uid, attemptId, status: "grading_pending" });
  return attemptId;
}

// The page has loaded and the app has rendered into it: the page's static first frame stands in until the
// app's script has run, and a loaded document says nothing about that script.
export async function pageIsReady(s) {
  return (
    (await s.url()).startsWith("nolvex://localhost/") &&
    (await s.execute("return document.readyState === 'complete' && document.querySelector('.desktop-app') !== null"))
  );
}

export async function waitForPage(s) {
  await waitFor("the page", () => pageIsReady(s));
}

// A window of `program` under `driver`, once its page has loaded (at `size`, when given).
export async function openSession(driver, program, size = null) {
  const s = await driver.session(program);
  try {
    await waitForPage(s);
    if (size) await resizeWindow(s, size);
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}

// A window with a home of its own (named after `label`), the build's identity service running: its driver is
// added to `drivers`, which the module's stopDriver ends. `env` is added to the program's environment.
export async function openWindow(drivers, label, { env = {}, size = null, program = binary } = {}) {
  await identityService(label);
  const driver = await Driver.start({ env: appEnv(makeHome(label), env) });
  drivers.push(driver);
  return { driver, session: await openSession(driver, program, size) };
}

export const where = (s) => s.execute("return location.pathname");
// The text as read from the page: WebDriver's own reading sees nothing of a banner still fading in.
export const textOf = (s, css) => s.execute("return document.querySelector(arguments[0])?.textContent ?? null", css);

export async function arriveAt(s, pathname) {
  try {
    await waitFor(`the path ${pathname}`, async () => (await where(s)) === pathname);
  } catch (e) {
    throw new Error(`${e.message}; the screen: ${await s.execute("return document.querySelector('main')?.textContent ?? ''").catch(() => "?")}`);
  }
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

// The exam home's hand-over of an attempt to the taking screen, as the router writes it: the attempt's name,
// which the screen reads as stored.
export async function takeAttempt(s, uid, attemptId) {
  await handOver(s, "/exam/new/take", { accountId: uid, attemptId });
  await waitFor("the question view", () => s.execute("return !!document.querySelector('.take-question-content')"));
}

// Uses the first enabled button whose text holds the given text, as a learner picks a control by what it says;
// waits for one to be there.
export async function press(s, text) {
  await waitFor(`a button reading "${text}"`, () =>
    s.execute(
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(arguments[0]) && !b.disabled);
       if (b) b.click();
       return !!b;`,
      text));
}

// Answers the three choice questions of the adaptive block on screen with the same choice, moving on with "Next".
export async function answerBlock(s, choice) {
  for (let n = 0; n < 3; n++) {
    await waitFor("the question's choices", () => s.execute("return document.querySelectorAll('.answer-option').length === 4"));
    await s.execute(`document.querySelectorAll(".answer-option")[arguments[0]].click()`, choice);
    if (n < 2) await press(s, "Next");
  }
}

// A command run on a database file by the build's nolvex-dev, beside the window that uses the file.
export function devTool(database, command, args) {
  return new Promise((resolve, reject) =>
    execFile(path.join(buildDir, "nolvex-dev"), ["--db", database, "invoke", command, JSON.stringify(args)], (error, stdout) =>
      error ? reject(new Error(`${command}: ${error.message} ${stdout}`)) : resolve(JSON.parse(stdout))));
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

// Nothing on the page moves any more: no animation or transition of a finite length is running and the fonts
// have loaded; then two frames, so that what stands is painted. A looping animation (a spinner) never ends
// and is not waited for.
const STILL = `return document.fonts.status === "loaded" && !document.getAnimations().some((a) =>
  a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)`;

export async function settled(s) {
  await waitFor("the page's animations and transitions to end", () => s.execute(STILL));
  await s.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

// A screenshot into the build's e2e-artifacts/, once the page has settled and painted what the test just saw.
export async function keepScreenshot(s, name) {
  await settled(s);
  const file = path.join(artifactsDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, await s.screenshot());
}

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

// An element named for a finding, and whether it is on screen at all.
const ELEMENTS = `
  const describe = (el) => {
    const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\\s+/).join(".") : "";
    const text = (el.getAttribute("aria-label") || el.textContent || el.value || "").trim().replace(/\\s+/g, " ").slice(0, 40);
    return el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + cls + (text ? ' "' + text + '"' : "");
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) return false;
    for (let a = el; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.visibility === "hidden" || cs.opacity === "0" || cs.display === "none") return false;
    }
    // A closed disclosure keeps the boxes of what it hides, unpainted: only its summary shows.
    const closed = el.closest("details:not([open])");
    if (closed && !closed.querySelector(":scope > summary")?.contains(el)) return false;
    return !el.closest("[inert], [aria-hidden=true]");
  };`;

// What floats over the page now on screen and lets the page show through: an open dialog, popover or menu, a
// bar fixed in the window, or a control laid over other content must paint an opaque background of its own.
const SEE_THROUGH = `${ELEMENTS}
  const CONTROLS = "button, a[href], input:not([type=hidden]), select, textarea, [role=button]";
  const floating = [...document.body.querySelectorAll("*")].filter((el) => shown(el) && (
    el.matches("dialog[open], [role=dialog], [role=alertdialog], [role=menu], [aria-modal=true]")
    || getComputedStyle(el).position === "fixed"
    || (getComputedStyle(el).position === "absolute" && el.matches(CONTROLS))));
  // Computed colours come as rgb(), rgba() or color(space r g b / alpha).
  const alpha = (color) => {
    if (color === "transparent") return 0;
    const slash = /\\/\\s*([\\d.]+)(%?)\\s*\\)$/.exec(color);
    if (slash) return Number(slash[1]) / (slash[2] ? 100 : 1);
    const rgba = /^rgba\\([^,]+,[^,]+,[^,]+,\\s*([\\d.]+)\\)$/.exec(color);
    return rgba ? Number(rgba[1]) : 1;
  };
  return floating.filter((el) => alpha(getComputedStyle(el).backgroundColor) < 1 || Number(getComputedStyle(el).opacity) < 1)
    .map((el) => "see-through: " + describe(el) + " on " + getComputedStyle(el).backgroundColor + " at opacity " + getComputedStyle(el).opacity);`;

// What is wrong with the layout now on screen, as a list of findings. A control is anything a learner can
// press, type into or choose; a text is cut off when a box that clips holds it only in part.
const LAYOUT_FINDINGS = `${ELEMENTS}
  const findings = [];
  const scrolls = (v) => v === "auto" || v === "scroll";
  const clips = (v) => v === "hidden" || v === "clip";
  const root = document.scrollingElement;
  if (root.scrollWidth > innerWidth + 1) findings.push("the window scrolls sideways (" + root.scrollWidth + " > " + innerWidth + ")");
  const all = [...document.body.querySelectorAll("*")];
  // A box that scrolls inside a box that scrolls as well: it was squeezed below its content although the page
  // around it had to scroll anyway, so the learner meets two scrollbars and lines cut at its edge.
  const overflowsY = (el) => scrolls(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1;
  for (const el of all) {
    if (el.matches("textarea, select") || !shown(el) || !overflowsY(el)) continue;
    let outer = el.parentElement;
    while (outer && outer !== document.body && !scrolls(getComputedStyle(outer).overflowY)) outer = outer.parentElement;
    if (outer && outer !== document.body && overflowsY(outer)) findings.push(describe(el) + " scrolls inside " + describe(outer) + ", which scrolls too");
  }
  for (const el of all) {
    if (el.matches("input, textarea, select, option, svg, svg *, canvas") || !shown(el)) continue;
    const cs = getComputedStyle(el);
    if (scrolls(cs.overflowX) && el.scrollWidth > el.clientWidth + 1 && !el.matches("[data-scrolls-sideways]"))
      findings.push(describe(el) + " scrolls sideways");
    if (!el.title && [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) {
      const r = el.getBoundingClientRect();
      for (let a = el; a && a !== document.body; a = a.parentElement) {
        const as = getComputedStyle(a);
        const ar = a.getBoundingClientRect();
        const overX = a === el ? a.scrollWidth > a.clientWidth + 1 : r.left < ar.left - 1 || r.right > ar.right + 1;
        const overY = a === el ? a.scrollHeight > a.clientHeight + 1 : r.top < ar.top - 1 || r.bottom > ar.bottom + 1;
        if ((clips(as.overflowX) && overX) || (clips(as.overflowY) && overY)) {
          findings.push("text cut off: " + describe(el) + (a === el ? "" : " inside " + describe(a)));
          break;
        }
        if (scrolls(as.overflowX) || scrolls(as.overflowY)) break;
      }
    }
  }
  const CONTROLS = "button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=tab], [role=switch], [role=radio], [role=checkbox], [role=slider]";
  const controls = all.filter((el) => el.matches(CONTROLS) && shown(el));
  const layer = (el) => {
    for (let a = el; a; a = a.parentElement) if (["fixed", "sticky"].includes(getComputedStyle(a).position)) return a;
    return null;
  };
  // The part of a control left showing by the boxes around it that clip or scroll.
  const showing = (el) => {
    const r = el.getBoundingClientRect();
    let box = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (as.overflowX === "visible" && as.overflowY === "visible") continue;
      const ar = a.getBoundingClientRect();
      box = { left: Math.max(box.left, ar.left), right: Math.min(box.right, ar.right), top: Math.max(box.top, ar.top), bottom: Math.min(box.bottom, ar.bottom) };
    }
    return box;
  };
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    if (r.left < -0.5 || r.right > innerWidth + 0.5) findings.push(describe(el) + " reaches out of the window");
    if (el.tagName === "BUTTON" && el.scrollWidth > el.clientWidth + 1) findings.push("text cut off: " + describe(el) + " spills out of its button");
  }
  const rects = controls.map((el) => [el, showing(el), layer(el)]);
  for (let i = 0; i < rects.length; i++)
    for (let j = i + 1; j < rects.length; j++) {
      const [a, ra, la] = rects[i];
      const [b, rb, lb] = rects[j];
      if (la !== lb || a.contains(b) || b.contains(a) || a.closest("label")?.contains(b) || b.closest("label")?.contains(a)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 2 && h > 2) findings.push("controls overlap: " + describe(a) + " and " + describe(b));
    }
  // Each control scrolled into view must be the one a pointer meets there.
  const scrolled = all.filter((el) => el.scrollTop > 0 || el.scrollLeft !== 0).map((el) => [el, el.scrollTop, el.scrollLeft]);
  // The skip link shows only while it has the focus.
  for (const el of controls.filter((c) => !c.matches(".skip-link"))) {
    // The window itself scrolls with the wheel unless the page clips it.
    const held = [];
    for (let a = el.parentElement; a; a = a.parentElement) {
      const as = getComputedStyle(a);
      const wheel = a === root ? !clips(as.overflowY) && !clips(getComputedStyle(document.body).overflowY) : scrolls(as.overflowX) || scrolls(as.overflowY);
      if (!wheel) held.push([a, a.scrollTop, a.scrollLeft]);
    }
    el.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
    if (held.some(([a, top, left]) => a.scrollTop !== top || a.scrollLeft !== left)) {
      findings.push("cannot reach " + describe(el) + ": a box that does not scroll hides it");
      for (const [a, top, left] of held) { a.scrollTop = top; a.scrollLeft = left; }
      continue;
    }
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    const reached = hit && (el.contains(hit) || hit.contains(el) && hit.closest("label, " + CONTROLS) === hit || [...(el.labels ?? [])].some((l) => l.contains(hit)));
    if (!reached) findings.push("cannot reach " + describe(el) + (hit ? ": " + describe(hit) + " is there" : ": it lies outside the window"));
  }
  for (const el of all) if (el.scrollTop > 0 || el.scrollLeft !== 0) { el.scrollTop = 0; el.scrollLeft = 0; }
  for (const [el, top, left] of scrolled) { el.scrollTop = top; el.scrollLeft = left; }
  root.scrollTop = 0;
  return [...new Set(findings)];`;

// The findings on the screen now shown; an empty list when its layout holds.
export const layoutFindings = async (s) => [...(await s.execute(LAYOUT_FINDINGS)), ...(await seeThroughFindings(s))];

// Floating panels and controls that the page shows through; an empty list when every one is opaque.
export const seeThroughFindings = (s) => s.execute(SEE_THROUGH);


// The size the window opens at, and the smallest it can be made.
export const WINDOW_SIZES = [{ width: 1160, height: 780 }, { width: 1024, height: 700 }];

// The window at `size`, once the page sees it (the page may be a little smaller than the window), settled.
export async function resizeWindow(s, size) {
  await s.setWindowRect(size);
  await waitFor(`a ${size.width} x ${size.height} window`, async () => {
    const [width, height] = await s.execute("return [innerWidth, innerHeight]");
    return width <= size.width && width > size.width - 40 && height <= size.height && height > size.height - 80;
  });
  await settled(s);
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
export async function layoutShots(s, name, { reach = [], check = async () => {} } = {}) {
  for (const size of WINDOW_SIZES) {
    await resizeWindow(s, size);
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
