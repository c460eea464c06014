// Saved templates in the real window, local profile: a signed-in learner builds a template in the editor,
// finds it after a restart, renames it, reorders its sections from the keyboard and deletes it, while the
// core's own store answers every change. Screenshots of the start screen, the chooser and the editor, in
// English/light and Hebrew/dark at the window's opening and smallest sizes, go to the build's e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, clickText, retype, signUpAndIn, layoutShots, pageIsReady, keepScreenshot, arriveAt } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const SMALLEST = { width: 1024, height: 700 };
let driver = null;

export async function stopDriver() {
  const running = driver;
  driver = null;
  await running?.stop();
}

async function openSession() {
  const s = await driver.session(binary);
  try {
    await waitFor("the page", () => pageIsReady(s));
    await s.setWindowRect(SMALLEST);
    await waitFor("the smallest window", async () => {
      const [width, height] = await s.execute("return [innerWidth, innerHeight]");
      return width <= SMALLEST.width && height <= SMALLEST.height;
    });
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
  return s;
}


// The home screen is not part of this build yet: the test goes where its "New exam" button leads.
async function openNewExam(s) {
  await s.execute("history.pushState(null, '', '/exam/new'); dispatchEvent(new PopStateEvent('popstate')); return true;");
  await arriveAt(s, "/exam/new");
}

// Picks an option of a select with a real click on it.
const pick = (s, selectCss, value) => s.click(`${selectCss} option[value="${value}"]`);
const row = (n) => `.template-section-list > li:nth-child(${n})`;

// The screen's own region scrolled to its top, or to the section rows.
const scrollTo = (s, css) =>
  s.execute(`if (arguments[0]) document.querySelector(arguments[0]).scrollIntoView({ block: "start" });
    else document.querySelector("main").scrollTop = 0;
    return true;`, css ?? null);


// Every section row stays inside the form, whose column beside the summary is narrower than a row of six
// fields in the window as it opens.
async function editorFits(s, size) {
  const outside = await s.execute(`const form = document.querySelector(".template-editor-form").getBoundingClientRect();
    return [...document.querySelectorAll(".template-section-editor :is(select, input, button)")].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.left < form.left || r.right > form.right;
    }).length;`);
  assertEqual(outside, 0, `section fields outside the form at ${size.width} px`);
}

// The account's templates as the core keeps them, asked through the bridge.
const storedTemplates = (s, accountId) =>
  s.executeAsync(
    `const [accountId, done] = arguments;
     window.nolvex.invoke("list_templates", { accountId }).then((list) => done(list), (error) => done({ error: String(error) }));`,
    accountId,
  );

const chooserState = (s) =>
  s.execute(`return [...document.querySelectorAll(".template-panel .template-card")].map((card) => ({
      name: card.querySelector("h2")?.textContent ?? null,
      badge: card.querySelector(".template-source-badge")?.textContent ?? null,
      buttons: [...card.querySelectorAll("button")].map((b) => b.textContent.trim()),
    }));`);

const savedCard = async (s, name) => (await chooserState(s)).find((card) => card.name === name);

async function openSettings(s, language = "en") {
  await clickText(s, "button.chip", language === "he" ? "הגדרות" : "Settings");
  await arriveAt(s, "/settings");
}

test("a learner creates a template, finds it after a restart, renames it, reorders its sections from the keyboard and deletes it", async () => {
  await identityService("templates");
  driver ??= await Driver.start({ env: appEnv(makeHome("templates")) });
  let s = await openSession();
  try {
    const uid = await signUpAndIn(s, "templates");
    await openSettings(s);
    await clickText(s, ".settings-segment .chip", "Light");

    await openNewExam(s);
    await layoutShots(s, "new-exam-en-light", { reach: [".start-grid > :last-child .start-cta-button"] });
    await clickText(s, ".start-cta-button", "Choose template");
    await arriveAt(s, "/exam/new/template");
    await waitFor("the cards", async () => (await chooserState(s)).length === 8);
    const builtIn = (await chooserState(s)).filter((card) => card.badge === "Built-in");
    assertEqual(builtIn.map((card) => card.name), [
      "Amirnet-style English practice",
      "Psychometric-style full-domain practice",
      "Hebrew practice",
      "Math practice",
      "Generic Multi-Section Exam",
      "Generic Reading Comprehension Exam",
      "Flashcards",
    ], "the seven built-in cards");
    await layoutShots(s, "templates-chooser-en-light", { reach: [".template-card-create-action"] });

    // A new template of two sections.
    await s.click(".template-card-create-action");
    await arriveAt(s, "/exam/new/template/edit");
    await s.type(".template-field", "  Mock A ");
    await pick(s, `${row(1)} .template-picker-kind`, "reading_comprehension");
    await clickText(s, ".template-sections-heading button", "Add section");
    await pick(s, `${row(2)} .template-picker-kind`, "open_response");
    const counts = (n) => s.execute(
      "return [...document.querySelectorAll(arguments[0] + ' .template-picker-count')].map((p) => p.value)", row(n));
    for (const [n, values] of [[1, ["6", "3", "2"]], [2, ["2", "1", "4"]]]) {
      const css = `${row(n)} .builder-label:nth-of-type(N) .template-picker-count`;
      await pick(s, css.replace("N", "2"), values[0]);
      await pick(s, css.replace("N", "3"), values[1]);
      await pick(s, css.replace("N", "4"), values[2]);
    }
    assertEqual([await counts(1), await counts(2)], [["6", "3", "2"], ["2", "1", "4"]], "the counts and points picked");
    assertEqual(
      await s.execute("return [...document.querySelectorAll('.builder-summary-row span')].map((e) => e.textContent)"),
      ["8 questions", "4 questions", "English", "20 pts", "10 pts"],
      "the live summary",
    );
    await scrollTo(s);
    await layoutShots(s, "templates-editor-en-light", { reach: [".template-editor-actions .primary"], check: editorFits });
    await scrollTo(s, ".template-sections-heading");
    await keepScreenshot(s, "templates-editor-sections-en-light.png");
    await clickText(s, ".template-editor-actions .primary", "Save template");
    await arriveAt(s, "/exam/new/template");
    await waitFor("the saved card", () => savedCard(s, "Mock A"));
    assertEqual(await savedCard(s, "Mock A"), { name: "Mock A", badge: "Saved template", buttons: ["Use template", "Edit", "Delete"] }, "card");
    assert(await s.execute("return !!document.querySelector('.template-card-just-saved')"), "the new card is marked as just saved");
    const stored = await storedTemplates(s, uid);
    assertEqual(stored.templates.map((t) => [t.name, t.definition_json.sectionTypes, t.definition_json.questionCount]),
      [["Mock A", ["reading_comprehension", "open_response"], 8]], "what the core stored");

    // After a restart the template is still there; its name in capitals is refused as a duplicate.
    await s.close();
    s = null;
    s = await openSession();
    await arriveAt(s, "/modules");
    await openNewExam(s);
    await clickText(s, ".start-cta-button", "Choose template");
    await waitFor("the saved card after the restart", () => savedCard(s, "Mock A"));
    await s.click(".template-card-create-action");
    await arriveAt(s, "/exam/new/template/edit");
    await s.type(".template-field", "MOCK A");
    await pick(s, `${row(1)} .template-picker-kind`, "true_false");
    await clickText(s, ".template-editor-actions .primary", "Save template");
    await waitFor("the name's error", () => s.execute("return document.querySelector('.template-editor-basics .field-error')?.textContent"));
    assertEqual(await s.execute("return document.querySelector('.template-editor-basics .field-error').textContent"),
      "Choose a unique template name.", "a duplicate in other letter case");
    await clickText(s, ".template-editor-actions .secondary", "Cancel");
    await arriveAt(s, "/exam/new/template");

    // Renamed, and the sections swapped from the keyboard.
    await waitFor("the saved card", () => savedCard(s, "Mock A"));
    await s.execute(`[...document.querySelectorAll(".template-card")].find((c) => c.querySelector("h2").textContent === "Mock A")
      .querySelector(".template-card-actions .secondary").setAttribute("data-e2e-edit", ""); return true;`);
    await s.click("[data-e2e-edit]");
    await arriveAt(s, "/exam/new/template/edit");
    await waitFor("the form", async () => (await s.execute("return document.querySelector('.template-field')?.value")) === "Mock A");
    await retype(s, ".template-field", "Mock B");
    await s.type(`${row(1)} .template-drag-handle`, "\uE015");
    const order = () => s.execute("return [...document.querySelectorAll('.template-picker-kind')].map((p) => p.value)");
    assertEqual(await order(), ["open_response", "reading_comprehension"], "Arrow Down on the first handle");
    assert(await s.execute("return document.activeElement === document.querySelectorAll('.template-drag-handle')[1]"), "the focus moves with it");
    await s.type(`${row(2)} .template-drag-handle`, "\uE015");
    assertEqual(await order(), ["open_response", "reading_comprehension"], "Arrow Down on the last handle");
    await clickText(s, ".template-editor-actions .primary", "Save template");
    await arriveAt(s, "/exam/new/template");
    await waitFor("the renamed card", () => savedCard(s, "Mock B"));
    const renamed = await storedTemplates(s, uid);
    assertEqual(renamed.templates.map((t) => [t.name, t.definition_json.sectionTypes, t.definition_json.sectionItemCounts]),
      [["Mock B", ["open_response", "reading_comprehension"], [2, 6]]], "what the core stored after the edit");

    // Hebrew and dark: the same screens mirrored.
    await openSettings(s);
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await openNewExam(s);
    await layoutShots(s, "new-exam-he-dark", { reach: [".start-grid > :last-child .start-cta-button"] });
    await clickText(s, ".start-cta-button", "בחירת תבנית");
    await waitFor("the saved card in Hebrew", () => savedCard(s, "Mock B"));
    assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "document");
    await layoutShots(s, "templates-chooser-he-dark", { reach: [".template-card-create-action"] });
    await s.execute(`[...document.querySelectorAll(".template-card")].find((c) => c.querySelector("h2").textContent === "Mock B")
      .querySelector(".template-card-actions .secondary").setAttribute("data-e2e-edit", ""); return true;`);
    await s.click("[data-e2e-edit]");
    await waitFor("the Hebrew form", async () => (await s.execute("return document.querySelector('.template-field')?.value")) === "Mock B");
    const mirrored = await s.execute(`const editor = document.querySelector(".template-section-editor").getBoundingClientRect();
      const badge = document.querySelector(".template-section-index").getBoundingClientRect();
      return { badgeFromRight: Math.round(editor.right - badge.right), chevron: getComputedStyle(document.querySelector(".template-picker")).backgroundPositionX };`);
    // The chevron's two strokes are counted from the left edge here.
    assertEqual(mirrored, { badgeFromRight: 46, chevron: "15px, 20px" }, "the number badge and the chevrons mirror");
    await scrollTo(s);
    await layoutShots(s, "templates-editor-he-dark", { reach: [".template-editor-actions .primary"], check: editorFits });
    await scrollTo(s, ".template-sections-heading");
    await keepScreenshot(s, "templates-editor-sections-he-dark.png");
    await clickText(s, ".template-editor-actions .secondary", "ביטול");

    // Deleted after a confirmation.
    await waitFor("the saved card", () => savedCard(s, "Mock B"));
    await s.execute(`[...document.querySelectorAll(".template-card")].find((c) => c.querySelector("h2").textContent === "Mock B")
      .querySelector(".template-delete-button").setAttribute("data-e2e-delete", ""); return true;`);
    await s.click("[data-e2e-delete]");
    await waitFor("the confirmation", () => s.execute("return !!document.querySelector('.template-delete-confirm')"));
    await s.click(".template-delete-confirm .primary");
    await waitFor("the card to go", async () => !(await savedCard(s, "Mock B")));
    assertEqual((await storedTemplates(s, uid)).templates, [], "nothing stored");
  } finally {
    await s?.close();
  }
});
