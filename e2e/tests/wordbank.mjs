// The word bank in the real window. Local profile: a signed-in learner finds a word by search, marks words
// learned and sees them move between views while scrolling hundreds of words, gives a built-in word their own
// translation and resets it, adds an own word, imports twenty lines (two collisions and a likely typo in the
// preview) and deletes an own word, the core's store answering every change. Hosted mode: word groups made,
// opened and emptied against the fake account service. Screenshots in English/light and Hebrew/dark, at a
// roomy and the smallest window, go to the build's e2e-artifacts/.
import { appEnv, binary, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, textOf, clickText, retype, signUpAndIn, startFake, ACCOUNT_SERVICE, pageIsReady, resizeWindow, keepScreenshot, arriveAt, openWindow as openWindow_ } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const WINDOW = { width: 1160, height: 780 };
const SMALLEST = { width: 1024, height: 700 };

let accountService = null;
const drivers = [];

// The fake account service as a process of its own, on a free port, until the last test of the file.
async function startAccountService() {
  accountService ??= await startFake(ACCOUNT_SERVICE, ["--identity", (await identityService("wordbank")).origin], "wordbank-account-service");
  return accountService;
}

export async function stopDriver() {
  for (const driver of drivers.splice(0)) await driver.stop();
  const running = accountService;
  accountService = null;
  if (running) await running.stop();
}

const openWindow = async (label, env = {}) => (await openWindow_(drivers, label, { env, size: WINDOW })).session;

// A real click on a button of the card of a word. Cards far from the grid's visible part are left out of the
// page, so the grid is stepped through from its top until the card is there.
async function clickOnCard(s, english, css) {
  await waitFor(`the card of ${english}`, () =>
    s.executeAsync(
      `const [english, css, done] = arguments;
       document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
       const grid = document.querySelector(".wordbank-grid");
       const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
       const find = () => [...document.querySelectorAll(".wordbank-word")].find((c) => c.querySelector(".wordbank-english").textContent === english);
       (async () => {
         for (let top = 0; !find() && top < grid.scrollHeight; top += grid.clientHeight / 2) {
           grid.scrollTop = top;
           await frame();
           await frame();
         }
         const target = [...(find()?.querySelectorAll(css) ?? [])].pop();
         target?.scrollIntoView({ block: "center" });
         target?.setAttribute("data-e2e-target", "");
         done(!!target);
       })();`,
      english,
      css,
    ));
  await s.click("[data-e2e-target]");
}

const selectWord = (s, english) => clickOnCard(s, english, ".wordbank-word-main");


// The screen at the program's own window size and at the smallest one, never wider than the window; the
// window is left at its own size.
async function keepAtBothSizes(s, name) {
  for (const [suffix, rect] of [["", WINDOW], ["-smallest", SMALLEST]]) {
    await resizeWindow(s, rect);
    assert(await s.execute("return document.scrollingElement.scrollWidth <= innerWidth"), `${name}: no sideways scrolling at ${rect.width}`);
    await keepScreenshot(s, name.replace(/\.png$/, `${suffix}.png`));
  }
  await resizeWindow(s, WINDOW);
}

async function openSettings(s) {
  await clickText(s, "button.chip", (await s.execute("return document.documentElement.lang")) === "he" ? "הגדרות" : "Settings");
  await arriveAt(s, "/settings");
}

// No screen of this build links here yet but the builder's; the test goes to the route itself.
async function openWordBank(s, query = "") {
  await s.execute(`history.pushState(null, "", "/exam/wordbank" + arguments[0]); dispatchEvent(new PopStateEvent("popstate")); return true;`, query);
  await arriveAt(s, "/exam/wordbank");
  await waitFor("the first page", async () => (await shown(s)).length > 0 || (await s.execute("return !!document.querySelector('.wordbank-grid > .muted')")));
}

// The panel is a modal dialog that opens after the click and then focuses its Close button; its fields take
// typed keys only once it is open.
async function openAddPanel(s) {
  await clickText(s, ".wordbank-hero button", "Add words");
  await waitFor("the add panel open, its Close button focused", () =>
    s.execute("return !!document.querySelector('dialog.wordbank-add-panel[open]') && document.activeElement?.textContent === 'Close'"));
}

// The words whose cards are in the page: all of a short listing.
const shown = (s) => s.execute("return [...document.querySelectorAll('.wordbank-english')].map((e) => e.textContent)");

// For each selected card: whether it is learned, and the contrast of its selection ring against its own
// background (each colour of a gradient, a see-through one laid over the page's), as WCAG reckons contrast.
const selectionContrast = (s) =>
  s.execute(`const colours = (text) => [...text.matchAll(/rgba?\\(([^)]+)\\)/g)].map((m) => {
      const [r, g, b, a = 1] = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    });
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
    const luminance = (c) => c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const ratio = (x, y) => { const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p); return (hi + 0.05) / (lo + 0.05); };
    const page = colours(getComputedStyle(document.body).backgroundColor)[0];
    return [...document.querySelectorAll(".wordbank-word.selected")].map((card) => {
      const style = getComputedStyle(card);
      const ring = style.boxShadow.split(/,(?![^(]*\\))/).find((shadow) => /inset/.test(shadow) && /0px 0px 0px ([2-9]|\\d\\d)/.test(shadow));
      const fills = [...colours(style.backgroundImage), ...colours(style.backgroundColor).filter((c) => c[3] > 0)].map((c) => over(c, page));
      const edge = ring ? over(colours(ring)[0], fills[0] ?? page) : null;
      return { learned: card.classList.contains("learned"),
        contrast: edge ? Math.min(...(fills.length ? fills : [page]).map((fill) => ratio(edge, fill))) : 0 };
    });`);

// Every selected card's ring stands out from the card, learned or not: 3 to 1 at least.
async function assertSelectionShows(s, what) {
  const cards = await selectionContrast(s);
  assert(cards.length > 0 && cards.every((card) => card.contrast >= 3), `${what}: the selection rings' contrast ${JSON.stringify(cards)}`);
}
// Every word loaded, in order: the grid stepped through from top to bottom, each chunk of cards read while it
// is in the page; never as far as the paging sentinel, which would load more.
const listed = (s, cards = ".wordbank-word") =>
  s.executeAsync(`const [cards, done] = arguments;
    const grid = document.querySelector(".wordbank-grid");
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    // Never so far down that the sentinel comes near: the last chunks are drawn from a grid's height away.
    // Chunks drawn on the way move it, so it is asked anew.
    const end = () => {
      const sentinel = grid.querySelector(".wordbank-sentinel");
      return Math.max(0, sentinel ? sentinel.getBoundingClientRect().top - grid.getBoundingClientRect().top + grid.scrollTop - 2 * grid.clientHeight
        : grid.scrollHeight - grid.clientHeight);
    };
    const chunks = [];
    (async () => {
      for (let top = 0; ; top = Math.min(end(), top + grid.clientHeight / 2)) {
        grid.scrollTop = top;
        await frame();
        await frame();
        for (const chunk of grid.querySelectorAll(".wordbank-chunk"))
          if (chunk.childElementCount > 0) chunks[Number(chunk.dataset.chunk)] = [...chunk.querySelectorAll(cards)].map((c) => c.querySelector(".wordbank-english").textContent);
        if (top >= end()) break;
      }
      done(chunks.flat());
    })();`, cards);
// The rows loaded, as the count beside the level chips says.
const loaded = async (s) => Number((await textOf(s, ".wordbank-count")).match(/[0-9]+/)[0]);
const previewRows = (s) =>
  s.execute("return [...document.querySelectorAll('.wordbank-preview-row')].map((r) => [...r.children].map((c) => c.textContent))");

// The core's listing, asked through the page's own bridge.
const coreListing = (s, args) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.nolvex.invoke("list_word_bank", arguments[0]).then(done, (error) => done({ error: String(error) }));`,
    args,
  );

// Scrolls the grid to its end until at least `count` words are listed.
async function scrollUntil(s, count) {
  await waitFor(`${count} words listed`, async () => {
    await s.execute(`const grid = document.querySelector(".wordbank-grid"); grid.scrollTop = grid.scrollHeight; return true;`);
    return (await loaded(s)) >= count;
  }, 60000);
}

test("a learner searches, marks, scrolls, overrides, adds, imports and deletes words in the word bank", async () => {
  const s = await openWindow("wordbank");
  try {
    const uid = await signUpAndIn(s, "wordbank");
    await openSettings(s);
    await clickText(s, ".settings-segment .chip", "Light");

    await openWordBank(s, "?filter=all");
    await waitFor("a full page", async () => (await shown(s)).length === 50);
    assertEqual(await textOf(s, ".wordbank-count"), "50 of 3180", "the count of All");
    await s.type(".wordbank-toolbar input[type=search]", "thirst");
    await waitFor("thirst alone", async () => (await shown(s)).join() === "thirst");
    assertEqual(await textOf(s, ".wordbank-word .wordbank-translations"), "צמא, צימאון", "thirst's translations");
    await retype(s, ".wordbank-toolbar input[type=search]", "");

    // Three words marked learned stay where they stand in Not learned until the next load, and the count
    // counts them with the rest on screen; scrolling on shows every other word once, in the core's order.
    await clickText(s, ".wordbank-filters .chip", "Not learned");
    await waitFor("Not learned", async () => (await textOf(s, ".wordbank-count")) === "50 of 3180");
    await scrollUntil(s, 100);
    const marked = (await listed(s)).filter((_, i) => i === 7 || i === 48 || i === 77);
    for (const english of marked) await selectWord(s, english);
    assertEqual(await textOf(s, ".wordbank-selection-bar > span"), "3 selected", "the selection");
    await keepAtBothSizes(s, "wordbank-not-learned-selection-en-light.png");
    await assertSelectionShows(s, "three selected words, light");
    // A selection near the end may have brought the sentinel into view: the page it asked for comes first.
    await s.execute("document.querySelector('.wordbank-grid').scrollTop = 0; return true;");
    await waitFor("no page on its way", () => s.execute("return !document.querySelector('.wordbank-loading')"));
    const before = await listed(s);
    await clickText(s, ".wordbank-selection-bar button", "Mark as learned");
    await waitFor("the selection handed over", () => s.execute("return !document.querySelector('.wordbank-selection-bar')"));
    await waitFor("the marks in place", async () => (await listed(s, ".wordbank-word.learned")).length === 3);
    assertEqual(await textOf(s, ".wordbank-count"), `${before.length} of 3180`, "the count of what is on screen");
    assertEqual((await listed(s)).slice(0, before.length), before, "no row moved");
    await scrollUntil(s, 400);
    const scrolled = await listed(s);
    assert(marked.every((english) => scrolled.includes(english)), "the marked words stay listed until the next load");
    const others = scrolled.filter((english) => !marked.includes(english));
    const expected = await coreListing(s, { accountId: uid, filter: "not_learned", search: "", offset: 0, limit: others.length });
    assertEqual(others, expected.rows.map((row) => row.english), "every other word shown once, in order");
    await clickText(s, ".wordbank-filters .chip", "Learned");
    await waitFor("the learned words", async () => (await shown(s)).join() === [...marked].sort().join());
    await selectWord(s, marked[0]);
    await assertSelectionShows(s, "a selected learned word, light");
    await keepScreenshot(s, "wordbank-learned-selected-en-light.png");
    await clickText(s, ".wordbank-selection-bar button", "Clear");

    // A built-in word gets the learner's own translation through the add panel, then goes back.
    await openAddPanel(s);
    await s.type(".wordbank-add-form input[dir=ltr]", "thirst");
    await s.type(".wordbank-add-form input[dir=rtl]", "צימאון עז");
    await clickText(s, ".wordbank-add-form > .primary", "Preview");
    await waitFor("the collision", async () => (await previewRows(s)).length === 1);
    assertEqual(await previewRows(s), [["thirst", "צימאון עז", "thirst already exists in your word bank.", "Keep NolvexUse mine"]], "preview");
    await clickText(s, ".wordbank-resolution .chip", "Use mine");
    await clickText(s, ".wordbank-preview > .primary", "Apply");
    await waitFor("the outcome", async () => (await previewRows(s)).join() === "thirst,Matched a Nolvex word");
    await clickText(s, ".wordbank-add-head button", "Close");
    await clickText(s, ".wordbank-filters .chip", "All");
    await s.type(".wordbank-toolbar input[type=search]", "thirst");
    await waitFor("thirst with its own translation", async () =>
      (await textOf(s, ".wordbank-word .wordbank-translations")) === "צימאון עז" && (await textOf(s, ".wordbank-word .template-source-badge")) === "Yours");
    await clickOnCard(s, "thirst", ".wordbank-word-actions button");
    await waitFor("thirst's own translations", async () => (await textOf(s, ".wordbank-word .wordbank-translations")) === "צמא, צימאון");
    assertEqual(await textOf(s, ".wordbank-word .template-source-badge"), null, "the badge after the reset");

    // An own word, then twenty lines: two collisions and a likely typo.
    await openAddPanel(s);
    await s.type(".wordbank-add-form input[dir=ltr]", "quokka");
    await s.type(".wordbank-add-form input[dir=rtl]", "קווקה");
    await clickText(s, ".wordbank-add-form > .primary", "Preview");
    await waitFor("the new word", async () => (await previewRows(s)).join() === "quokka,קווקה,New word");
    await clickText(s, ".wordbank-preview > .primary", "Apply");
    await waitFor("added", async () => (await previewRows(s)).join() === "quokka,Added");

    await clickText(s, ".wordbank-entry-modes .chip", "Bulk entry");
    const lines = ["water | מים", "quokka | קווקה", "recieve | לקבל", ...Array.from({ length: 17 }, (_, i) => `zephyr note ${i + 1} | פתק ${i + 1}`)];
    // Enter ends each line, as the learner types it.
    await s.type(".wordbank-bulk-input textarea", lines.join("\uE007"));
    await clickText(s, ".wordbank-add-form > .primary", "Preview");
    await waitFor("twenty lines", async () => (await previewRows(s)).length === 20);
    const preview = await previewRows(s);
    assertEqual(preview.slice(0, 3), [
      ["water", "מים", "water already exists in your word bank.", "Keep NolvexUse mine"],
      ["quokka", "קווקה", "quokka already exists in your word bank."],
      ["recieve", "לקבל", "New word", "Possible typo — did you mean receive?"],
    ], "the collisions and the typo");
    assertEqual(preview.filter((row) => row[2] === "New word").length, 18, "new words");
    await keepAtBothSizes(s, "wordbank-import-preview-en-light.png");
    await clickText(s, ".wordbank-preview > .primary", "Apply");
    await waitFor("the outcomes", async () => (await previewRows(s)).length === 20 && (await previewRows(s))[0].length === 2);
    const outcomes = (await previewRows(s)).map((row) => row[1]);
    assertEqual(outcomes.slice(0, 3), ["Matched a Nolvex word", "Already in your bank — unchanged", "Added"], "the first outcomes");
    assertEqual(outcomes.filter((o) => o === "Added").length, 18, "added");
    await clickText(s, ".wordbank-add-head button", "Close");
    assertEqual(await textOf(s, ".inline-notice[role=status]"), "Word bank updated.", "notice");

    // An own word deleted after its confirmation.
    await retype(s, ".wordbank-toolbar input[type=search]", "");
    await clickText(s, ".wordbank-filters .chip", "My words");
    await waitFor("the own words", async () => (await shown(s)).length === 19);
    await clickOnCard(s, "quokka", ".wordbank-word-actions button");
    await waitFor("the confirmation's focus", () => s.execute("return document.activeElement?.textContent === 'Cancel'"));
    await clickOnCard(s, "quokka", ".wordbank-word-actions button");
    await waitFor("quokka gone", async () => (await shown(s)).length === 18 && !(await shown(s)).includes("quokka"));
    const mine = await coreListing(s, { accountId: uid, filter: "mine", search: "", offset: 0, limit: 50 });
    assertEqual(mine.total, 18, "own words in the core");

    // Hebrew and dark: this week's set, then the smallest window with a selection.
    await openSettings(s);
    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "עברית");
    await openWordBank(s);
    await waitFor("this week's set", async () => (await shown(s)).length === 50);
    assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "document");
    await waitFor("the meter", async () => (await textOf(s, ".wordbank-meter-top strong")) === "0 / 50");
    await keepAtBothSizes(s, "wordbank-week-he-dark.png");
    // The smallest window, with a selection: the bar stays within the screen, the grid scrolls on its own.
    await resizeWindow(s, SMALLEST);
    const week = await shown(s);
    await selectWord(s, week[0]);
    await selectWord(s, week[1]);
    await assertSelectionShows(s, "two selected words, dark");
    const smallest = await s.execute(`const bar = document.querySelector(".wordbank-selection-bar").getBoundingClientRect();
      const grid = document.querySelector(".wordbank-grid");
      const card = document.querySelector(".wordbank-word").getBoundingClientRect();
      return { barInside: bar.bottom <= innerHeight, gridScrolls: grid.scrollHeight > grid.clientHeight,
        threeRowsShown: grid.clientHeight >= 3 * card.height,
        documentScrolls: document.scrollingElement.scrollHeight > innerHeight };`);
    assertEqual(smallest, { barInside: true, gridScrolls: true, threeRowsShown: true, documentScrolls: false }, "the smallest window");
    await keepScreenshot(s, "wordbank-week-smallest-he-dark.png");
    await clickText(s, ".wordbank-selection-bar button", "סימון כנלמדו");
    await waitFor("the meter after marking", async () => (await textOf(s, ".wordbank-meter-top strong")) === "2 / 50");
    await selectWord(s, week[0]);
    await selectWord(s, week[2]);
    await assertSelectionShows(s, "a selected learned and a selected new word, dark");
    await keepScreenshot(s, "wordbank-week-selected-he-dark.png");
  } finally {
    await s.close();
  }
});

test("in hosted mode a learner makes a word group of a selection, opens it, and emptying it returns to the groups list", async () => {
  const service = await startAccountService();
  const s = await openWindow("wordbank-hosted", { NOLVEX_TEST_ACCOUNT_SERVICE_URL: service.origin });
  try {
    await signUpAndIn(s, "wordbank");
    await openWordBank(s, "?filter=all");
    await waitFor("a full page", async () => (await shown(s)).length === 50);
    for (const english of ["thirst", "water"]) {
      await retype(s, ".wordbank-toolbar input[type=search]", english);
      await waitFor(english, async () => (await shown(s)).includes(english));
      await selectWord(s, english);
    }
    assertEqual(await textOf(s, ".wordbank-selection-bar > span"), "1 selected", "a search starts a new selection");
    await retype(s, ".wordbank-toolbar input[type=search]", "thirst");
    await waitFor("thirst", async () => (await shown(s)).join() === "thirst");
    await selectWord(s, "thirst");
    await clickText(s, ".wordbank-selection-bar button", "Save as group");
    await s.type(".wordbank-group-composer-field input", "Thursday exam");
    await s.click(".wordbank-group-swatch[data-color=teal]");
    assertEqual(await s.execute(`return getComputedStyle(document.querySelector(".wordbank-group-swatch[data-color=teal]")).backgroundColor`),
      "rgb(61, 138, 134)", "the teal swatch in its colour");
    await keepAtBothSizes(s, "wordbank-group-composer-hosted-en.png");
    await clickText(s, ".wordbank-group-composer button", "Create group");
    await waitFor("the composer closed", async () => !(await s.execute("return !!document.querySelector('.wordbank-group-composer')")));

    await retype(s, ".wordbank-toolbar input[type=search]", "water");
    await waitFor("water", async () => (await shown(s)).includes("water"));
    await selectWord(s, "water");
    await clickText(s, ".wordbank-selection-bar button", "Add to group");
    await clickText(s, ".wordbank-group-picker .chip", "Thursday exam");
    await waitFor("the picker closed", async () => !(await s.execute("return !!document.querySelector('.wordbank-group-picker')")));

    await clickText(s, ".wordbank-filters .chip", "Groups");
    await waitFor("the group card", async () => (await textOf(s, ".wordbank-group-card")) === "Thursday exam2 words");
    await keepAtBothSizes(s, "wordbank-groups-hosted-en.png");
    await s.click(".wordbank-group-card");
    await waitFor("the group's words", async () => (await shown(s)).join() === "thirst,water");
    assertEqual(await textOf(s, ".wordbank-group-heading"), "Thursday exam", "the heading");
    await keepAtBothSizes(s, "wordbank-group-view-hosted-en.png");
    await selectWord(s, "thirst");
    await selectWord(s, "water");
    await clickText(s, ".wordbank-selection-bar button", "Remove from group");
    await waitFor("the groups list", async () => (await textOf(s, ".wordbank-grid > .muted"))?.startsWith("No groups yet."));

    const calls = (await service.requests()).filter((r) => r.path.startsWith("/v1/study/word-groups") && r.method === "POST");
    assertEqual(calls.map((r) => r.path.replace(/[0-9a-f-]{36}/, "{id}")), [
      "/v1/study/word-groups",
      "/v1/study/word-groups/{id}/add",
      "/v1/study/word-groups/{id}/remove",
    ], "the group routes called");
  } finally {
    await s.close();
  }
});
