// Flashcards in the real window, local profile, with the real worker program and the scripted model server:
// a learner drills thirty cards of this week's set by typing, misses two (they are marked "needs practice" in
// the word bank) and marks the known ones learned from the summary; drills multiple choice in play mode
// until the tolerance runs out; and practises with AI example cards, which arrive in one batch of ten. Then
// the same screens in Hebrew with the dark theme, right to left, and in the smallest window, each checked for
// what a learner would see wrong: sideways scrolling, controls cut, covered or out of reach, and chosen chips
// that say something else than the summary. Screenshots go to the build's e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, arriveAt, call, clickEnabledText, clickText, signUpAndIn, startModelServer, layoutFindings, resizeWindow, pageIsReady, keepScreenshot, settled } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

async function invoke(s, command, args) {
  const answer = await call(s, command, args);
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

const text = (s, css) => s.execute("return document.querySelector(arguments[0])?.textContent ?? null", css);
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);


// The run screen's deck, as the setup handed it over.
const launchedDeck = (s) => s.execute("return history.state?.usr?.deck ?? null");
const currentCard = async (s, deck) => {
  const [position] = (await text(s, ".flashcards-position")).split(" of ");
  return deck[Number(position) - 1];
};

const ids = (rows) => rows.map((r) => r.id).sort();
const listed = async (s, uid, filter) =>
  (await invoke(s, "list_word_bank", { accountId: uid, filter, search: "", offset: 0, limit: 200 })).rows;

// The setup's panel scrolls; the driver clicks only what shows whole, so a learner's scrolling comes first.
// A real click once the control has finished coming in and stands where a pointer meets it: the feedback
// rises in, and WebDriver refuses a click on a control still moving.
async function clickSettled(s, css) {
  await waitFor(`${css} settled`, () => s.execute(`const e = document.querySelector(arguments[0]);
    if (!e) return false;
    e.scrollIntoView({ block: "nearest", behavior: "instant" });
    const moving = document.getAnimations().some((a) => a.playState === "running" && a.effect?.target?.contains(e)
      && a.effect.getTiming().iterations !== Infinity);
    if (moving) return false;
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === e || e.contains(hit));`, css));
  await s.click(css);
}

async function customise(s, choices) {
  await s.execute("document.querySelector('.flashcards-customize-toggle').scrollIntoView({ block: 'center' })");
  await s.click(".flashcards-customize-toggle");
  for (const label of choices) await chooseOption(s, label);
}

// The pointer moved onto the element of `css` whose text is `label`, without a click.
async function pointAt(s, css, label) {
  const found = await s.execute(`const e = [...document.querySelectorAll(arguments[0])].find((c) => c.textContent === arguments[1]);
    e?.scrollIntoView({ block: "center" }); return e ?? null;`, css, label);
  assert(found, `${label} in ${css}`);
  await s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, origin: found, x: 0, y: 0 }] }],
  });
}

async function chooseOption(s, label) {
  await s.execute(`[...document.querySelectorAll(".flashcards-option-group .chip")].find((c) => c.textContent === arguments[0])
    ?.scrollIntoView({ block: "center" })`, label);
  await clickEnabledText(s, ".flashcards-option-group .chip", label);
}

// The chosen chip of every option group, and the practice summary: they must tell the same story.
const setupChoices = (s) =>
  s.execute(`return {
    chosen: [...document.querySelectorAll(".flashcards-option-group")].map((g) =>
      [...g.querySelectorAll(".chip")].filter((c) => c.classList.contains("active") && c.getAttribute("aria-pressed") === "true")
        .map((c) => c.textContent)),
    summary: document.querySelector(".flashcards-session-summary").textContent };`);

async function assertChoices(s, expected, summary, what) {
  await waitFor(`the summary of ${what}`, async () => (await setupChoices(s)).summary === summary);
  assertEqual(await setupChoices(s), { chosen: expected.map((label) => [label]), summary }, what);
}

// What a learner would see wrong in the window as it is now: the document scrolling sideways, a control
// reaching out of the window or cut by a box that cannot scroll, text cut inside a control, two controls
// drawn over each other, or a control that no scrolling brings under the pointer.
async function assertLayout(s, where) {
  // Transitions and entrance animations end first, so that boxes stand where they stay.
  await settled(s);
  assertEqual(await layoutFindings(s), [], `the layout of ${where}`);
}


test("flashcards: a typed drill of this week's set, a multiple-choice game, and AI example cards", async () => {
  const model = await startModelServer("flashcards-model");
  const home = makeHome("flashcards");
  try {
    await identityService("flashcards");
    driver = await Driver.start({ env: appEnv(home) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", () => pageIsReady(s));
      const uid = await signUpAndIn(s, "flashcards");
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      await invoke(s, "set_provider_settings", { accountId: uid, settings });

      // The template chooser's flashcards card opens the setup.
      await s.execute(`history.pushState({}, "", "/exam/new/template"); dispatchEvent(new PopStateEvent("popstate"));`);
      await clickEnabledText(s, ".template-card button", "Start flashcards");
      await arriveAt(s, "/exam/flashcards");

      // 1. Thirty cards of this week's set (the pool offers 30 or all of them), typed; the third and sixth are
      // missed.
      await clickEnabledText(s, ".flashcards-quick-wordbank .chip", "This week");
      await customise(s, ["30", "Type the answer"]);
      await assertChoices(s, ["30", "English → Hebrew", "Type the answer", "Study"],
        "30 cards · English → Hebrew · Type the answer · Study mode", "thirty typed cards");
      await keepScreenshot(s, "flashcards-setup-en-light.png");
      // The pointer resting on a chip that is not chosen must not make it look chosen.
      await pointAt(s, ".flashcards-option-group .chip", "Reveal and rate");
      await settled(s);
      const [hovered, chosen] = await s.execute(`const chip = (label) => [...document.querySelectorAll(".flashcards-option-group .chip")]
        .find((c) => c.textContent === label);
        const ring = (c) => /(rgba?\\([^)]*\\))[^,]*inset/.exec(getComputedStyle(c).boxShadow)?.[1] ?? null;
        return [chip("Reveal and rate"), chip("Type the answer")].map((c) => [c.matches(":hover"), ring(c)]);`);
      assertEqual([hovered[0], chosen[0]], [true, false], "the pointer on Reveal and rate");
      assert(hovered[1] !== chosen[1], `a chip under the pointer keeps its own ring (${hovered[1]}; chosen ${chosen[1]})`);
      await clickEnabledText(s, ".flashcards-builder-actions button", "Start 30-card practice");
      await arriveAt(s, "/exam/flashcards/run");
      const week = await launchedDeck(s);
      assertEqual(week.length, 30, "cards in the drill");
      const weekly = await invoke(s, "get_weekly_set", { accountId: uid, weekKey: await s.execute(
        "const d = new Date(); d.setDate(d.getDate() - d.getDay()); return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, '0'), String(d.getDate()).padStart(2, '0')].join('-');") });
      assert(week.every((c) => weekly.includes(c.id)), "every card is of this week's set");
      const missed = [];
      for (let i = 0; i < 30; i++) {
        // Once the route has named its main region, the screen's own field still has the focus, the first
        // card's as every other's.
        await waitFor("the typing field", () => s.execute("return !!document.querySelector('.flashcards-typing input') && !!document.getElementById('main-content')"));
        assertEqual(await s.execute("return document.activeElement === document.querySelector('.flashcards-typing input')"), true,
          `card ${i + 1}'s field has the focus`);
        const card = await currentCard(s, week);
        assertEqual(await text(s, ".flashcards-prompt-sentence"), card.english, `card ${i + 1}'s prompt`);
        const miss = i === 2 || i === 5;
        if (miss) missed.push(card);
        await s.type(".flashcards-typing input", miss ? "not this" : card.translations[0]);
        if (i === 0) await keepScreenshot(s, "flashcards-typing-en-light.png");
        await clickSettled(s, ".flashcards-typing button.primary");
        await waitFor("the feedback", () => s.execute("return !!document.querySelector('.flashcards-feedback')"));
        assertEqual(await s.execute("return document.querySelector('.flashcards-feedback').classList.contains('correct')"), !miss,
          `card ${i + 1} judged`);
        if (i === 2) await keepScreenshot(s, "flashcards-typing-wrong-en-light.png");
        await clickSettled(s, ".flashcards-feedback button.primary");
      }
      await waitFor("the summary", async () => (await text(s, ".flashcards-summary h1")) === "Run complete");
      assertEqual(await text(s, ".flashcards-summary .lead"), "No cards were left unanswered.", "nothing unanswered");
      await waitFor("the misses marked", async () => {
        const marked = await listed(s, uid, "needs_practice");
        return JSON.stringify(ids(marked)) === JSON.stringify(ids(missed));
      });
      await keepScreenshot(s, "flashcards-summary-en-light.png");
      await clickEnabledText(s, ".flashcards-learn-prompt button", "Mark all 28 successful words as learned");
      await waitFor("all marked", () => s.execute("return !!document.querySelector('.flashcards-learn-prompt.complete')"));
      const learned = await listed(s, uid, "learned");
      assertEqual(ids(learned), ids(week.filter((c) => !missed.includes(c))), "the known words learned");
      assertEqual((await texts(s, ".flashcards-summary-list .chip.done")).length, 28, "each known row shows it");

      // 2. Multiple choice in play mode: four right answers (1 + 1 + 4 + 1 points), then five misses end it.
      await clickEnabledText(s, ".flashcards-summary-actions button", "Practice again");
      await arriveAt(s, "/exam/flashcards");
      await customise(s, ["Choose an answer", "Game"]);
      await clickEnabledText(s, ".flashcards-builder-actions button", "Start 30-card practice");
      await arriveAt(s, "/exam/flashcards/run");
      const game = await launchedDeck(s);
      for (let i = 0; i < 9; i++) {
        await waitFor("the options", () => s.execute("return document.querySelectorAll('.flashcards-choices button').length === 4"));
        const card = await currentCard(s, game);
        const right = i < 4;
        const options = await texts(s, ".flashcards-choices button");
        assert(options.includes(card.translations[0]), `the right answer among ${options}`);
        const pick = right ? card.translations[0] : options.find((o) => o !== card.translations[0]);
        await clickEnabledText(s, ".flashcards-choices button", pick);
        await waitFor("the feedback", () => s.execute("return !!document.querySelector('.flashcards-feedback')"));
        await clickSettled(s, ".flashcards-feedback button.primary");
        if (i === 3) {
          await waitFor("seven points", async () =>
            (await s.execute("return document.querySelector('.play-counter').getAttribute('aria-label')")) === "7 points");
          await keepScreenshot(s, "flashcards-game-en-light.png");
        }
        if (i === 6)
          assertEqual(await s.execute("return document.querySelector('.play-tolerance').getAttribute('aria-valuenow')"), "2",
            "tolerance after three misses");
      }
      await waitFor("the game's summary", async () => (await text(s, ".flashcards-play-score")) === "Play score: 7 points");
      assertEqual(await text(s, ".flashcards-summary .lead"), "21 cards were left unanswered; their word status was unchanged.",
        "the cards never reached");
      await keepScreenshot(s, "flashcards-game-summary-en-light.png");

      // 3. AI example cards for ten words in need of practice: one request, ten examples.
      const practice = await listed(s, uid, "needs_practice");
      const extra = (await listed(s, uid, "not_learned")).filter((r) => !practice.some((p) => p.id === r.id));
      for (const row of extra.slice(0, 10 - practice.length))
        await invoke(s, "set_word_needs_practice", { accountId: uid, wordId: row.id, needsPractice: true });
      const ten = await listed(s, uid, "needs_practice");
      assertEqual(ten.length, 10, "words in need of practice");
      // One prompt that uses every word, so the scripted answer fits whatever order the deck takes.
      const prompt = `Practise ${ten.map((r) => r.english).join(", ")} today.`;
      const item = { prompt, distractors: ["זזזז", "סססס", "פפפפ"] };
      await model.script({
        rules: [{ match: { path: "/v1/chat/completions", schema: "flashcard_examples" },
          reply: { content: JSON.stringify({ items: Array(10).fill(item) }) } }],
      });
      await clickEnabledText(s, ".flashcards-summary-actions button", "Practice again");
      await arriveAt(s, "/exam/flashcards");
      await clickEnabledText(s, ".flashcards-quick-wordbank .chip", "Needs practice");
      await customise(s, ["Choose an answer", "AI example"]);
      await waitFor("the price", async () => (await text(s, ".flashcards-ai-cost")) === "₪0.30 for AI examples in this practice.");
      await clickEnabledText(s, ".flashcards-builder-actions button", "Start 10-card practice");
      await arriveAt(s, "/exam/flashcards/run");
      const examples = await launchedDeck(s);
      for (let i = 0; i < 10; i++) {
        await waitFor("the example", () => s.execute("return !!document.querySelector('.flashcards-target-word')"));
        const card = await currentCard(s, examples);
        assertEqual(await text(s, ".flashcards-target-word"), card.english, `card ${i + 1}'s word marked`);
        const options = await texts(s, ".flashcards-choices button");
        assertEqual([...options].sort(), [card.translations[0].trim(), "זזזז", "סססס", "פפפפ"].sort(), `card ${i + 1}'s options`);
        if (i === 0) await keepScreenshot(s, "flashcards-ai-example-en-light.png");
        await clickEnabledText(s, ".flashcards-choices button", card.translations[0].trim());
        await waitFor("the feedback", () => s.execute("return !!document.querySelector('.flashcards-feedback.correct')"));
        await clickSettled(s, ".flashcards-feedback button.primary");
      }
      await waitFor("the summary", async () => (await text(s, ".flashcards-summary h1")) === "Run complete");
      const asked = (await model.requests()).map((r) => r.body?.response_format?.json_schema?.name);
      assertEqual(asked, ["flashcard_examples"], "one request for the ten examples");

      // 4. An AI deck the model wrote in Hebrew, one question in English: in the summary each side of a card
      // runs in its own text's direction, a Hebrew question's mark at its left end.
      await model.script({
        rules: [{ match: { path: "/v1/chat/completions", schema: "flashcards" }, reply: { content: JSON.stringify({
          title: "המהפכה הצרפתית",
          cards: [
            { front: "מתי נכבשה הבסטיליה?", back: "ב־14 ביולי 1789" },
            { front: "Who wrote The Social Contract?", back: "Rousseau" },
            { front: "מה הייתה האספה הלאומית?", back: "אספת נציגי העם" },
          ] }) } }],
      });
      await clickEnabledText(s, ".flashcards-summary-actions button", "Practice again");
      await arriveAt(s, "/exam/flashcards");
      await s.click(".flashcards-source-picker [role=radio]:nth-child(2)");
      await s.type(".flashcards-session-source input", "המהפכה הצרפתית");
      await clickEnabledText(s, ".flashcards-builder-actions button", "Generate flashcards");
      await arriveAt(s, "/exam/flashcards/run");
      for (const rating of ["Knew", "Didn't know", "Knew"]) {
        await clickSettled(s, ".flashcards-practice-card");
        await waitFor("the answer side", () => s.execute("return !!document.querySelector('.flashcards-card-shell.revealed')"));
        await clickEnabledText(s, ".flashcards-rating button", rating);
      }
      await waitFor("the summary", () => s.execute("return document.querySelectorAll('.flashcards-summary-list li').length === 3"));
      const sides = await s.execute(`return [...document.querySelectorAll(".flashcards-summary-list li")].flatMap((li) =>
        [...li.querySelectorAll("span")].map((e) => [e.textContent, getComputedStyle(e).direction]));`);
      assert(sides.length === 6 && sides.every(([side, direction]) => direction === (/[\u0590-\u05ff]/.test(side) ? "rtl" : "ltr")),
        `each side in its own direction: ${JSON.stringify(sides)}`);
      const question = await s.execute(`const side = [...document.querySelectorAll(".flashcards-summary-list li span")].find((e) => e.textContent === "מתי נכבשה הבסטיליה?");
        const at = (i) => { const r = document.createRange(); r.setStart(side.firstChild, i); r.setEnd(side.firstChild, i + 1); return r.getBoundingClientRect(); };
        return { markLeftOfFirstLetter: at(side.textContent.length - 1).right <= at(0).left + 0.5 };`);
      assertEqual(question, { markLeftOfFirstLetter: true }, "the Hebrew question as it reads");
      await keepScreenshot(s, "flashcards-ai-deck-summary-en-light.png");
      await s.execute("document.documentElement.dataset.theme = 'dark'; return true;");
      await keepScreenshot(s, "flashcards-ai-deck-summary-en-dark.png");
      await s.execute("document.documentElement.dataset.theme = 'light'; return true;");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});

test("flashcards in Hebrew with the dark theme, and in the smallest window", async () => {
  const home = makeHome("flashcards-he");
  try {
    await identityService("flashcards");
    driver = await Driver.start({ env: appEnv(home) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", () => pageIsReady(s));
      await signUpAndIn(s, "flashcards-he");
      await clickText(s, "button.chip", "Settings");
      await arriveAt(s, "/settings");
      await clickText(s, ".settings-segment .chip", "Dark");
      await clickText(s, ".settings-segment .chip", "עברית");
      assertEqual(await s.execute("return [document.documentElement.dir, document.documentElement.dataset.theme]"), ["rtl", "dark"], "document");
      await s.execute(`history.pushState({}, "", "/exam/flashcards"); dispatchEvent(new PopStateEvent("popstate"));`);
      await arriveAt(s, "/exam/flashcards");

      // Every option group open at once: multiple choice with AI examples, then back to reveal and rate. The
      // chosen chips follow each choice.
      await waitFor("thirty cards", async () => (await text(s, ".flashcards-builder-actions .primary")) === "התחלת תרגול של 30 כרטיסיות");
      await customise(s, ["בחירת תשובה", "דוגמת AI", "משחק"]);
      await assertChoices(s, ["30", "אנגלית ← עברית", "בחירת תשובה", "דוגמת AI", "כבוי", "משחק"],
        "30 כרטיסיות · אנגלית ← עברית · בחירת תשובה · מצב משחק", "multiple choice with AI examples");
      // This build has no hosted service and the new account keeps the hosted choice: AI examples are not
      // priced or started, and the setup says what to set up instead.
      await waitFor("no AI source", async () => (await text(s, ".no-ai-source .task-error p")) === "לא הוגדר ספק AI. פתחו את ההגדרות ונסו שוב.");
      assertEqual([await text(s, ".flashcards-ai-cost"), await text(s, ".no-ai-source button"),
        await s.execute("return document.querySelector('.flashcards-builder-actions .primary').disabled")],
        [null, "פתיחת חיוב", true], "the setup without an AI source");
      await assertLayout(s, "the setup");
      await keepScreenshot(s, "flashcards-setup-he-dark.png");
      await chooseOption(s, "הקלדת התשובה");
      await assertChoices(s, ["30", "אנגלית ← עברית", "הקלדת התשובה", "משחק"],
        "30 כרטיסיות · אנגלית ← עברית · הקלדת התשובה · מצב משחק", "typing after multiple choice");
      await chooseOption(s, "חשיפה ודירוג");
      await assertChoices(s, ["30", "אנגלית ← עברית", "חשיפה ודירוג", "משחק"],
        "30 כרטיסיות · אנגלית ← עברית · חשיפה ודירוג · מצב משחק", "reveal and rate");
      assertEqual(await text(s, ".flashcards-ai-cost"), null, "no price without AI");

      // A game of reveal and rate, right to left.
      await clickEnabledText(s, ".flashcards-builder-actions button", "התחלת תרגול של 30 כרטיסיות");
      await arriveAt(s, "/exam/flashcards/run");
      await waitFor("the card", () => s.execute("return !!document.querySelector('.flashcards-practice-card')"));
      await assertLayout(s, "the card's word side");
      await keepScreenshot(s, "flashcards-card-he-dark.png");
      const place = (css) => s.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.right];", css);
      const [, skipRight] = await place(".flashcards-skip");
      const [knewLeft] = await place(".flashcards-rating .primary");
      assert(skipRight <= knewLeft, "Skip stands at the inline end, on the left");
      for (let i = 0; i < 3; i++) {
        await clickSettled(s, ".flashcards-practice-card");
        await waitFor("the answer side", () => s.execute("return !!document.querySelector('.flashcards-card-shell.revealed')"));
        if (i === 0) {
          await assertLayout(s, "the card's answer side");
          await keepScreenshot(s, "flashcards-card-revealed-he-dark.png");
        }
        await clickSettled(s, ".flashcards-rating .primary");
        await waitFor("the next card", () => s.execute("return !document.querySelector('.flashcards-card-shell.revealed')"));
        if (i === 0) {
          // A third of the way to the first milestone, counted from the right, once the mark has moved.
          await settled(s);
          const [scale, index] = await s.execute(`return [".play-scale", ".play-index"].map((css) => {
            const r = document.querySelector(css).getBoundingClientRect(); return [r.left, r.right]; });`);
          const middle = (index[0] + index[1]) / 2;
          assert(Math.abs(scale[1] - (scale[1] - scale[0]) / 3 - middle) < 3, `the streak mark from the right (${middle} in ${scale})`);
        }
      }
      await waitFor("the milestone", async () => (await s.execute("return document.querySelector('.play-counter').getAttribute('aria-label')")) === "6 נקודות");
      await keepScreenshot(s, "flashcards-game-he-dark.png");

      // The smallest window: the run, a reviewed card, the summary and the setup again.
      await resizeWindow(s, { width: 1024, height: 700 });
      await assertLayout(s, "the card in the smallest window");
      await keepScreenshot(s, "flashcards-card-smallest-he-dark.png");
      await s.click(".flashcards-history-controls button");
      await waitFor("the review", () => s.execute("return !!document.querySelector('.flashcards-review')"));
      await assertLayout(s, "a reviewed card in the smallest window");
      await keepScreenshot(s, "flashcards-review-smallest-he-dark.png");
      await clickEnabledText(s, ".flashcards-history-controls button", "קדימה");
      await clickEnabledText(s, ".flashcards-run-header button", "סיום מוקדם");
      await waitFor("the summary", () => s.execute("return !!document.querySelector('.flashcards-summary')"));
      await assertLayout(s, "the summary in the smallest window");
      await keepScreenshot(s, "flashcards-summary-smallest-he-dark.png");
      await clickEnabledText(s, ".flashcards-summary-actions button", "תרגול נוסף");
      await arriveAt(s, "/exam/flashcards");
      await customise(s, ["בחירת תשובה", "דוגמת AI", "פעיל"]);
      await assertChoices(s, ["30", "אנגלית ← עברית", "בחירת תשובה", "דוגמת AI", "פעיל", "לימוד"],
        "30 כרטיסיות · אנגלית ← עברית · בחירת תשובה · מצב לימוד", "adaptive examples in the smallest window");
      await assertLayout(s, "the setup in the smallest window");
      await keepScreenshot(s, "flashcards-setup-smallest-he-dark.png");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
  }
});
