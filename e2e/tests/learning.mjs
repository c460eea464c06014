// The learning workspace in the real window, local profile, with the real worker program and the scripted
// model server: a learner asks a question, reads the structured answer, asks a follow-up, turns the answer
// into a presentation outline and saves it as a PDF, whose text is then read back with pdftotext; then the
// same in Hebrew with the dark theme. The test build's save dialog is answered by NOLVEX_TEST_SAVE_DIALOG (a
// folder: the file is saved there under the proposed name). Screenshots go to the build's e2e-artifacts/.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { buildIdentitySettings, probe, startIdentityEmulator } from "../../testkit/identity/emulator.mjs";
import { appEnv, artifactsDir, buildDir, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { keep, release } from "../processes.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const MODEL_SERVER = path.resolve(import.meta.dirname, "..", "..", "testkit", "model-server", "server.mjs");

let emulator = null;
let driver = null;

async function identityService() {
  if (emulator) return emulator;
  const settings = buildIdentitySettings(buildDir);
  if (!settings) throw new Error(`${buildDir} names no identity emulator: the tests need a build of the local profile`);
  // Another test file may have started the build's emulator already; it serves these tests too.
  if ((await probe(settings.host, settings.port)) === "emulator")
    return { origin: `http://${settings.host}:${settings.port}`, shared: true };
  emulator = await startIdentityEmulator({ ...settings, env: { HOME: makeHome("learning-identity") } });
  keep(emulator.pid);
  return emulator;
}

export async function stopDriver() {
  await driver?.stop();
  driver = null;
  const running = emulator;
  emulator = null;
  if (running) {
    await running.stop();
    release(running.pid);
  }
}

// testkit/model-server on a free port, ended by its pid and waited for by `stop`.
async function startModelServer(script) {
  const child = spawn(process.execPath, [MODEL_SERVER], { stdio: ["ignore", "pipe", "pipe"] });
  keep(child.pid);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
    release(child.pid);
  };
  try {
    const port = await new Promise((resolve, reject) => {
      let out = "";
      child.stdout.on("data", (d) => {
        out += d;
        if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]).port);
      });
      child.once("exit", () => reject(new Error(`the model server did not start: ${errors}`)));
    });
    const origin = `http://127.0.0.1:${port}`;
    const res = await fetch(`${origin}/_control/script`, { method: "POST", body: JSON.stringify(script) });
    if (!res.ok) throw new Error(`the model server refused the script: ${res.status}`);
    const requests = async () => (await fetch(`${origin}/_control/requests`)).json();
    return { baseUrl: `${origin}/v1`, requests, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

const reply = (schema, value, contains) =>
  ({ match: { path: "/v1/chat/completions", schema, ...(contains ? { contains } : {}) }, reply: { content: JSON.stringify(value) } });

const BUNDLE_EN = {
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
const BUNDLE_HE = {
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
const FOLLOW_UP = { answer: "Chlorophyll absorbs red and blue light and reflects green, so leaves look green." };
const OUTLINE = {
  title: "Photosynthesis in brief",
  slides: [
    { slideTitle: "What it is", bullets: ["Light becomes chemical energy", "Oxygen is released"] },
    { slideTitle: "Two stages", bullets: ["Light reactions", "Calvin cycle"], chart: { type: "flow", title: "Order", steps: ["Light", "Calvin"] } },
    { slideTitle: "Where", bullets: ["Chloroplasts in leaf cells"], chart: { type: "bar", title: "Share of energy", points: [{ label: "Leaves", value: 90 }, { label: "Stems", value: 10 }] } },
  ],
};
const SCRIPT = {
  rules: [
    reply("study_bundle", BUNDLE_HE, "in Hebrew"),
    reply("study_bundle", BUNDLE_EN),
    reply("follow_up_answer", FOLLOW_UP),
    reply("presentation_outline", OUTLINE),
  ],
};

function call(s, command, args) {
  return s.executeAsync(
    `const [command, args, done] = arguments;
     window.nolvex.invoke(command, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command, args);
}

const where = (s) => s.execute("return location.pathname");
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);

async function arriveAt(s, pathname) {
  await waitFor(`the path ${pathname}`, async () => (await where(s)) === pathname);
}

// A real click on the first element of `css` whose text is `text`.
async function clickText(s, css, text) {
  await waitFor(`"${text}" in ${css}`, () =>
    s.execute(
      `document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
       const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
       found?.setAttribute("data-e2e-target", "");
       return !!found;`,
      css, text));
  await s.click("[data-e2e-target]");
}

async function keepScreenshot(s, name) {
  // Entrance animations settle first, and the page has painted what the test just saw.
  await new Promise((r) => setTimeout(r, 400));
  await s.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  fs.mkdirSync(artifactsDir, { recursive: true });
  fs.writeFileSync(path.join(artifactsDir, name), await s.screenshot());
}

async function signUpAndIn(s) {
  const service = await identityService();
  const learner = { email: `learning-${process.pid}-${Date.now()}@example.com`, password: "a long enough password" };
  const created = await fetch(`${service.origin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ ...learner, displayName: "Dana" }),
  });
  assertEqual(created.status, 200, "account created at the service");
  const { localId } = await created.json();
  await arriveAt(s, "/auth");
  await s.type("#auth-email", learner.email);
  await s.type("#auth-password", learner.password);
  await s.click(".auth-submit");
  await arriveAt(s, "/modules");
  return localId;
}

const answerTitle = (s) => s.execute("return document.querySelector('.learning-answer-panel h1')?.textContent ?? null");

// Saves the shown answer as a PDF through the export dialog; answers the saved file's path.
async function savePdf(s, folder, label, screenshot) {
  await clickText(s, ".learning-transform-actions button", label.download);
  await waitFor("the PDF preview", () => s.execute("return !!document.querySelector('.learning-export-page')"));
  const name = await s.execute("return document.querySelector('.learning-export-settings input[type=text]').value");
  await keepScreenshot(s, screenshot);
  await clickText(s, ".learning-export-settings button.primary", label.create);
  await waitFor("the dialog to close once saved", () => s.execute("return !document.querySelector('.learning-export-preview')"), 60000);
  const file = path.join(folder, name);
  assert(fs.existsSync(file), `the saved file ${file} (the folder holds ${JSON.stringify(fs.readdirSync(folder))})`);
  return file;
}

const pdfText = (file) => execFileSync("pdftotext", ["-enc", "UTF-8", file, "-"], { encoding: "utf8" });
const oneSpaced = (text) => text.replace(/\s+/g, " ");

test("a learner asks, follows up, turns the answer into an outline and saves it as a PDF, in English and in Hebrew", async () => {
  const model = await startModelServer(SCRIPT);
  const home = makeHome("learning");
  const saves = path.join(home, "exports");
  fs.mkdirSync(saves, { mode: 0o700 });
  try {
    await identityService();
    driver = await Driver.start({ env: appEnv(home, { NOLVEX_TEST_SAVE_DIALOG: saves }) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", async () =>
        (await s.url()).startsWith("nolvex://localhost/") && (await s.execute("return document.readyState")) === "complete");
      const uid = await signUpAndIn(s);
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      assertEqual(await call(s, "set_provider_settings", { accountId: uid, settings }), { ok: true, value: null }, "provider");

      // The module chooser opens the workspace.
      await clickText(s, ".module-hero button", "Open Learning Workspace");
      await arriveAt(s, "/learn");
      assertEqual(await s.title(), "What do you want to learn today? · Nolvex", "title");
      await s.type(".learning-composer textarea", "How does photosynthesis work?");
      await keepScreenshot(s, "learning-composer-en-light.png");
      await s.click(".learning-send-button");
      await waitFor("the answer", async () => (await answerTitle(s)) === "Photosynthesis", 60000);
      assertEqual(await texts(s, ".learning-answer-body > p, .learning-answer-body > ul li"), [
        "Plants turn light, water and carbon dioxide into sugar and oxygen.",
        "It happens in the chloroplasts.",
        "light reactions",
        "the Calvin cycle",
      ], "the answer's paragraphs and list");
      assertEqual(await texts(s, ".learning-cache-badge"), ["Instant", "Instant", "Instant"], "the bundle's outputs at hand");

      await s.type(".learning-follow-up-composer input", "Why are leaves green?");
      await s.click(".learning-follow-up-composer button");
      await waitFor("the follow-up's answer", async () =>
        (await texts(s, ".learning-trail-segment p")).join(" ") === FOLLOW_UP.answer, 60000);
      assertEqual(await texts(s, ".learning-trail-segment h2"), ["Why are leaves green?"], "the follow-up in the trail");
      await keepScreenshot(s, "learning-answer-follow-up-en-light.png");

      // The outline, through the presentation popover: its preview opens; back in the workspace it is shown.
      await clickText(s, ".learning-presentation-popover-wrap > button", "Create presentation");
      assertEqual(await s.execute("return document.querySelector('.learning-presentation-popover input[type=range]').value"), "5",
        "the slide count proposed for the standard length");
      await keepScreenshot(s, "learning-slides-popover-en-light.png");
      await clickText(s, ".learning-presentation-popover button.primary", "Create presentation");
      await waitFor("the presentation preview", () => s.execute("return document.querySelectorAll('.learning-export-slide').length === 3"), 60000);
      assertEqual(await texts(s, ".learning-export-slide h3"), ["What it is", "Two stages", "Where"], "the slides");
      await keepScreenshot(s, "learning-presentation-preview-en-light.png");
      await clickText(s, ".learning-export-preview > header button", "Cancel");
      await waitFor("the outline shown", async () => (await answerTitle(s)) === OUTLINE.title);

      const file = await savePdf(s, saves, { download: "Download PDF", create: "Create PDF" }, "learning-pdf-preview-en-light.png");
      assertEqual(path.basename(file), "photosynthesis-in-brief.pdf", "the proposed name");
      const text = oneSpaced(pdfText(file));
      for (const line of ["What it is", "Light becomes chemical energy", "Two stages", "Calvin cycle", "Chloroplasts in leaf cells"])
        assert(text.includes(line), `the PDF holds "${line}": ${text}`);
      // The document's title heads the file once; the body does not repeat it.
      assertEqual(text.split(OUTLINE.title).length - 1, 1, `the title in ${text}`);

      const asked = (await model.requests()).map((r) => r.body?.response_format?.json_schema?.name);
      assertEqual(asked, ["study_bundle", "follow_up_answer", "presentation_outline"], "what the worker asked the model");

      // Hebrew and the dark theme, chosen in Settings; the workspace keeps its answer meanwhile.
      await clickText(s, ".app-header-account button.chip", "Settings");
      await arriveAt(s, "/settings");
      await clickText(s, ".settings-segment .chip", "Dark");
      await clickText(s, ".settings-segment .chip", "עברית");
      await clickText(s, ".module-switch .chip", "סביבת למידה");
      await arriveAt(s, "/learn");
      await waitFor("the outline still shown", async () => (await answerTitle(s)) === OUTLINE.title);
      await keepScreenshot(s, "learning-answer-en-in-he-dark.png");

      await clickText(s, ".learning-answer-panel header button", "נושא חדש");
      await clickText(s, ".learning-segmented button", "עברית");
      await s.type(".learning-composer textarea", "איך פוטוסינתזה עובדת?");
      await keepScreenshot(s, "learning-composer-he-dark.png");
      await s.click(".learning-send-button");
      await waitFor("the Hebrew answer", async () => (await answerTitle(s)) === BUNDLE_HE.title, 60000);
      assertEqual(await s.execute("return document.querySelector('main.learning-result').dir"), "rtl", "the answer's direction");
      await clickText(s, ".learning-transform-actions button", "מושגי מפתחמיידי");
      assertEqual(await texts(s, ".learning-structured-list dt"), ["כלורופיל", "גלוקוז"], "the key concepts, at once");
      await keepScreenshot(s, "learning-answer-he-dark.png");
      const hebrew = await savePdf(s, saves, { download: "הורדת PDF", create: "יצירת PDF" }, "learning-pdf-preview-he-dark.png");
      assertEqual(path.basename(hebrew), "פוטוסינתזה.pdf", "the Hebrew name");
      assert(/[\u05d0-\u05ea]/.test(pdfText(hebrew)), "the Hebrew PDF holds Hebrew text");
      assertEqual((await model.requests()).length, 4, "the cached concepts needed no request");

      // The smallest window: the rail's last control and the end of the answer are still reached.
      await s.setWindowRect({ width: 1024, height: 700 });
      await waitFor("the small window", async () => {
        const [width, height] = await s.execute("return [innerWidth, innerHeight]");
        return width <= 1024 && height <= 700;
      });
      await clickText(s, ".learning-transform-actions button", "סיכוםמיידי");
      const reach = (css, scroller) => s.execute(`
        const element = document.querySelector(arguments[0]);
        const box = element.closest(arguments[1]);
        box.scrollTop = box.scrollHeight;
        const r = element.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { reached: element === hit || element.contains(hit),
          documentScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight };`, css, scroller);
      assertEqual(await reach(".learning-follow-up-composer input", ".learning-answer-body"), { reached: true, documentScrolls: false },
        "the follow-up field at the end of the answer");
      assertEqual(await reach(".learning-add-material", "main"), { reached: true, documentScrolls: false }, "the rail's last control");
      await keepScreenshot(s, "learning-answer-smallest-window-he-dark.png");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});
