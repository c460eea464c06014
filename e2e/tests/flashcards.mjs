// Flashcards in the real window, local profile, with the real worker program and the scripted model server:
// a learner drills ten cards of this week's set by typing, misses two (they are marked "needs practice" in
// the word bank) and marks the known ones learned from the summary; drills multiple choice in play mode
// until the tolerance runs out; and practises with AI example cards, which arrive in one batch of ten.
// Screenshots go to the build's e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, stopIdentityService, arriveAt, call, screenshotKeeper, clickEnabledText, signUpAndIn, startModelServer } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
  await stopIdentityService();
}

async function invoke(s, command, args) {
  const answer = await call(s, command, args);
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

const text = (s, css) => s.execute("return document.querySelector(arguments[0])?.textContent ?? null", css);
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css);

const keepScreenshot = screenshotKeeper(400);

// The run screen's deck, as the setup handed it over.
const launchedDeck = (s) => s.execute("return history.state?.usr?.deck ?? null");
const currentCard = async (s, deck) => {
  const [position] = (await text(s, ".flashcards-position")).split(" of ");
  return deck[Number(position) - 1];
};

const ids = (rows) => rows.map((r) => r.id).sort();
const listed = async (s, uid, filter) =>
  (await invoke(s, "list_word_bank", { accountId: uid, filter, search: "", offset: 0, limit: 200 })).rows;

async function customise(s, choices) {
  await s.click(".flashcards-customize-toggle");
  for (const label of choices) await clickEnabledText(s, ".flashcards-option-group .chip", label);
}

test("flashcards: a typed drill of this week's set, a multiple-choice game, and AI example cards", async () => {
  const model = await startModelServer("flashcards-model");
  const home = makeHome("flashcards");
  try {
    await identityService("flashcards");
    driver = await Driver.start({ env: appEnv(home) });
    const s = await driver.session(binary);
    try {
      await waitFor("the page", async () =>
        (await s.url()).startsWith("nolvex://localhost/") && (await s.execute("return document.readyState")) === "complete");
      const uid = await signUpAndIn(s, "flashcards");
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      await invoke(s, "set_provider_settings", { accountId: uid, settings });

      // The template chooser's flashcards card opens the setup.
      await s.execute(`history.pushState({}, "", "/exam/new/template"); dispatchEvent(new PopStateEvent("popstate"));`);
      await clickEnabledText(s, ".template-card button", "Start flashcards");
      await arriveAt(s, "/exam/flashcards");

      // 1. Ten cards of this week's set, typed; the third and sixth are missed.
      await clickEnabledText(s, ".flashcards-quick-wordbank .chip", "This week");
      await customise(s, ["Custom", "Type the answer"]);
      await s.type(".flashcards-custom-length", "\uE003\uE0030");
      await waitFor("ten cards", async () => (await text(s, ".flashcards-session-summary")) === "10 cards · English → Hebrew · Type the answer · Study mode");
      await keepScreenshot(s, "flashcards-setup-en-light.png");
      await clickEnabledText(s, ".flashcards-builder-actions button", "Start 10-card practice");
      await arriveAt(s, "/exam/flashcards/run");
      const week = await launchedDeck(s);
      assertEqual(week.length, 10, "cards in the drill");
      const weekly = await invoke(s, "get_weekly_set", { accountId: uid, weekKey: await s.execute(
        "const d = new Date(); d.setDate(d.getDate() - d.getDay()); return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, '0'), String(d.getDate()).padStart(2, '0')].join('-');") });
      assert(week.every((c) => weekly.includes(c.id)), "every card is of this week's set");
      const missed = [];
      for (let i = 0; i < 10; i++) {
        await waitFor("the typing field", () => s.execute("return !!document.querySelector('.flashcards-typing input')"));
        const card = await currentCard(s, week);
        assertEqual(await text(s, ".flashcards-prompt-sentence"), card.english, `card ${i + 1}'s prompt`);
        const miss = i === 2 || i === 5;
        if (miss) missed.push(card);
        await s.type(".flashcards-typing input", miss ? "not this" : card.translations[0]);
        if (i === 0) await keepScreenshot(s, "flashcards-typing-en-light.png");
        await s.click(".flashcards-typing button.primary");
        await waitFor("the feedback", () => s.execute("return !!document.querySelector('.flashcards-feedback')"));
        assertEqual(await s.execute("return document.querySelector('.flashcards-feedback').classList.contains('correct')"), !miss,
          `card ${i + 1} judged`);
        if (i === 2) await keepScreenshot(s, "flashcards-typing-wrong-en-light.png");
        await s.click(".flashcards-feedback button.primary");
      }
      await waitFor("the summary", async () => (await text(s, ".flashcards-summary h1")) === "Run complete");
      assertEqual(await text(s, ".flashcards-summary .lead"), "No cards were left unanswered.", "nothing unanswered");
      await waitFor("the misses marked", async () => {
        const marked = await listed(s, uid, "needs_practice");
        return JSON.stringify(ids(marked)) === JSON.stringify(ids(missed));
      });
      await keepScreenshot(s, "flashcards-summary-en-light.png");
      await clickEnabledText(s, ".flashcards-learn-prompt button", "Mark all 8 successful words as learned");
      await waitFor("all marked", () => s.execute("return !!document.querySelector('.flashcards-learn-prompt.complete')"));
      const learned = await listed(s, uid, "learned");
      assertEqual(ids(learned), ids(week.filter((c) => !missed.includes(c))), "the known words learned");
      assertEqual((await texts(s, ".flashcards-summary-list .chip.done")).length, 8, "each known row shows it");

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
        await s.click(".flashcards-feedback button.primary");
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
        await s.click(".flashcards-feedback button.primary");
      }
      await waitFor("the summary", async () => (await text(s, ".flashcards-summary h1")) === "Run complete");
      const asked = (await model.requests()).map((r) => r.body?.response_format?.json_schema?.name);
      assertEqual(asked, ["flashcard_examples"], "one request for the ten examples");
    } finally {
      await s.close();
    }
  } finally {
    await driver?.stop();
    driver = null;
    await model.stop();
  }
});
