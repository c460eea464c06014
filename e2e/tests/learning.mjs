// The learning workspace in the real window, local profile, with the real worker program and the scripted
// model server: a learner asks a question, reads the structured answer, asks a follow-up, turns the answer
// into a presentation outline and saves it as a PDF, whose text is then read back with pdftotext; then the
// same in Hebrew with the dark theme. The test build's save dialog is answered by NOLVEX_TEST_SAVE_DIALOG (a
// folder: the file is saved there under the proposed name). Screenshots go to the build's e2e-artifacts/.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, arriveAt, call, clickEnabledText, signUpAndIn, startModelServer, pageIsReady, resizeWindow, keepScreenshot, STUDY_BUNDLE, STUDY_BUNDLE_HE } from "../session.mjs";
import { Driver, waitFor, waitForValue } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

const BUNDLE_EN = STUDY_BUNDLE;

const reply = (schema, value, contains) =>
  ({ match: { path: "/v1/chat/completions", schema, ...(contains ? { contains } : {}) }, reply: { content: JSON.stringify(value) } });

const BUNDLE_HE = STUDY_BUNDLE_HE;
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

const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);


const ROOMY = { width: 1160, height: 780 };
const SMALLEST = { width: 1024, height: 700 };


// The screen at the program's own window size and at the smallest one, never wider than the window; the
// window is left at its own size.
async function keepAtBothSizes(s, name) {
  for (const [suffix, rect] of [["", ROOMY], ["-smallest", SMALLEST]]) {
    await resizeWindow(s, rect);
    assert(await s.execute("return document.scrollingElement.scrollWidth <= innerWidth"), `${name}: no sideways scrolling at ${rect.width}`);
    await keepScreenshot(s, name.replace(/\.png$/, `${suffix}.png`));
  }
  await resizeWindow(s, ROOMY);
}

const answerTitle = (s) => s.execute("return document.querySelector('.learning-answer-panel h1')?.textContent ?? null");

// Saves the shown answer as a PDF through the export dialog; answers the saved file's path.
async function savePdf(s, folder, label, screenshot) {
  await clickEnabledText(s, ".learning-transform-actions button", label.download);
  await waitFor("the PDF preview", () => s.execute("return !!document.querySelector('.learning-export-page')"));
  const name = await s.execute("return document.querySelector('.learning-export-settings .learning-export-file-name').value");
  // A file name reads left to right in either language, its extension at its end.
  assertEqual(await s.execute("return getComputedStyle(document.querySelector('.learning-export-settings .learning-export-file-name')).direction"), "ltr",
    `the file name field of ${name}`);
  await keepAtBothSizes(s, screenshot);
  await clickEnabledText(s, ".learning-export-settings button.primary", label.create);
  await waitFor("the dialog to close once saved", () => s.execute("return !document.querySelector('.learning-export-preview')"), 60000);
  const file = path.join(folder, name);
  assert(fs.existsSync(file), `the saved file ${file} (the folder holds ${JSON.stringify(fs.readdirSync(folder))})`);
  return file;
}

const pdfText = (file) => execFileSync("pdftotext", ["-enc", "UTF-8", file, "-"], { encoding: "utf8" });
const oneSpaced = (text) => text.replace(/\s+/g, " ");

test("a learner asks, follows up, turns the answer into an outline and saves it as a PDF, in English and in Hebrew", async () => {
  const model = await startModelServer("learning-model", SCRIPT);
  const home = makeHome("learning");
  const saves = path.join(home, "exports");
  fs.mkdirSync(saves, { mode: 0o700 });
  try {
    await identityService("learning");
    driver = await Driver.start({ env: appEnv(home, { NOLVEX_TEST_SAVE_DIALOG: saves }) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", () => pageIsReady(s));
      const uid = await signUpAndIn(s, "learning");
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      assertEqual(await call(s, "set_provider_settings", { accountId: uid, settings }), { ok: true, value: null }, "provider");

      // The module chooser opens the workspace.
      await clickEnabledText(s, ".module-hero button", "Open Learning Workspace");
      await arriveAt(s, "/learn");
      await waitForValue("title", () => s.title(), "What do you want to learn today? · Nolvex");
      await clickEnabledText(s, ".learning-tools button", "Upload");
      await waitFor("the material panel", () => s.execute("return !!document.querySelector('.learning-material-upload')"));
      await keepAtBothSizes(s, "learning-material-upload-en-light.png");
      await s.click(".learning-material-panel header button");
      await waitFor("the composer again", () => s.execute("return !!document.querySelector('.learning-composer')"));
      await s.type(".learning-composer textarea", "How does photosynthesis work?");
      await keepAtBothSizes(s, "learning-composer-en-light.png");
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
      // The trail scrolls inside the answer; the view itself stays put with the answer's heading in it.
      const settled = () => s.execute(`return [document.querySelector("main.learning-result").scrollTop,
        document.querySelector(".learning-answer-body").scrollTop]`);
      await waitFor("the trail's scrolling to end", async () => {
        const before = JSON.stringify(await settled());
        await new Promise((resolve) => setTimeout(resolve, 200));
        return JSON.stringify(await settled()) === before;
      });
      assertEqual(await s.execute(`const main = document.querySelector("main.learning-result");
        const header = document.querySelector(".learning-answer-panel > header").getBoundingClientRect();
        return { viewScrolled: main.scrollTop, headingInView: header.top >= main.getBoundingClientRect().top };`),
      { viewScrolled: 0, headingInView: true }, "the answer's heading after a follow-up");
      await keepAtBothSizes(s, "learning-answer-follow-up-en-light.png");
      await clickEnabledText(s, ".learning-transform-actions button", "Learning pathInstant");
      await waitFor("the learning path", () => s.execute("return !!document.querySelector('.learning-path')"));
      await keepAtBothSizes(s, "learning-path-en-light.png");

      // The outline, through the presentation popover: its preview opens; back in the workspace it is shown.
      await clickEnabledText(s, ".learning-presentation-popover-wrap > button", "Create presentation");
      assertEqual(await s.execute("return document.querySelector('.learning-presentation-popover input[type=range]').value"), "5",
        "the slide count proposed for the standard length");
      await keepAtBothSizes(s, "learning-slides-popover-en-light.png");
      await clickEnabledText(s, ".learning-presentation-popover button.primary", "Create presentation");
      await waitFor("the presentation preview", () => s.execute("return document.querySelectorAll('.learning-export-slide').length === 3"), 60000);
      assertEqual(await texts(s, ".learning-export-slide h3"), ["What it is", "Two stages", "Where"], "the slides");
      await keepAtBothSizes(s, "learning-presentation-preview-en-light.png");
      await s.execute("document.querySelector('.learning-export-deck').scrollTop = 1e6; return true");
      await keepAtBothSizes(s, "learning-presentation-charts-en-light.png");
      await clickEnabledText(s, ".learning-export-preview > header button", "Cancel");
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
      await clickEnabledText(s, ".app-header-account button.chip", "Settings");
      await arriveAt(s, "/settings");
      await clickEnabledText(s, ".settings-segment .chip", "Dark");
      await clickEnabledText(s, ".settings-segment .chip", "עברית");
      await clickEnabledText(s, ".module-switch .chip", "סביבת למידה");
      await arriveAt(s, "/learn");
      await waitFor("the outline still shown", async () => (await answerTitle(s)) === OUTLINE.title);
      await keepAtBothSizes(s, "learning-answer-en-in-he-dark.png");

      await clickEnabledText(s, ".learning-answer-panel header button", "נושא חדש");
      await clickEnabledText(s, ".learning-tools button", "הדבקת סיכומים");
      await waitFor("the material panel", () => s.execute("return !!document.querySelector('.learning-material-text')"));
      await keepAtBothSizes(s, "learning-material-paste-he-dark.png");
      await s.click(".learning-material-panel header button");
      await waitFor("the composer again", () => s.execute("return !!document.querySelector('.learning-composer')"));
      await clickEnabledText(s, ".learning-segmented button", "עברית");
      await s.type(".learning-composer textarea", "איך פוטוסינתזה עובדת?");
      await keepAtBothSizes(s, "learning-composer-he-dark.png");
      await s.click(".learning-send-button");
      await waitFor("the Hebrew answer", async () => (await answerTitle(s)) === BUNDLE_HE.title, 60000);
      assertEqual(await s.execute("return document.querySelector('main.learning-result').dir"), "rtl", "the answer's direction");
      await clickEnabledText(s, ".learning-transform-actions button", "מושגי מפתחמיידי");
      assertEqual(await texts(s, ".learning-structured-list dt"), ["כלורופיל", "גלוקוז"], "the key concepts, at once");
      await keepAtBothSizes(s, "learning-answer-he-dark.png");
      await clickEnabledText(s, ".learning-transform-actions button", "מסלול למידהמיידי");
      await waitFor("the learning path", () => s.execute("return !!document.querySelector('.learning-path')"));
      await keepAtBothSizes(s, "learning-path-he-dark.png");
      const hebrew = await savePdf(s, saves, { download: "הורדת PDF", create: "יצירת PDF" }, "learning-pdf-preview-he-dark.png");
      assertEqual(path.basename(hebrew), "פוטוסינתזה.pdf", "the Hebrew name");
      assert(/[\u05d0-\u05ea]/.test(pdfText(hebrew)), "the Hebrew PDF holds Hebrew text");
      assertEqual((await model.requests()).length, 4, "the cached concepts needed no request");

      // The smallest window: the rail's last control and the end of the answer are still reached.
      await resizeWindow(s, SMALLEST);
      await clickEnabledText(s, ".learning-transform-actions button", "סיכוםמיידי");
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
