// Speed of one page of the word bank as the page asks for it: list_word_bank through the bridge, timed in the
// page, over the built-in words and 10,000 own words of one account. A measurement, not a test: it prints
// medians and asserts nothing. Run through word_bank_page.sh (under Xvfb) against a build with test hooks.
// CALLS changes the number of timed calls per listing.
import { appEnv, binary, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const calls = Number(process.env.CALLS ?? 200);
const OWN_WORDS = 10_000;
const accountId = "bench";

const fmt = (x) => x.toFixed(3);

// Own words that read like English and hold "ing" in about a third of them, as a learner's own list might.
function ownWords() {
  const stems = ["walk", "talk", "read", "sing", "bring", "cook", "paint", "swim", "ring", "build"];
  return Array.from({ length: OWN_WORDS }, (_, i) => ({
    english: `${stems[i % stems.length]}${i % 3 === 0 ? "ing" : "er"} ${i}`,
    translations: [`מילה ${i}`, i % 7 === 0 ? "תרגום נוסף" : "תרגום"],
  }));
}

// Each listing: `calls` sequential calls after 20 unmeasured ones; the median and 90th percentile of the
// single calls, in milliseconds.
const LISTINGS = {
  'search "ing", first page': { filter: "all", search: "ing", offset: 0, limit: 50 },
  'search "ing", frequency order': { filter: "all", search: "ing", offset: 0, limit: 50, sort: "frequency" },
  "no search, first page": { filter: "all", search: "", offset: 0, limit: 50 },
  "not learned, page after a word": { filter: "not_learned", search: "", offset: 0, limit: 50, afterId: null },
};

const driver = await Driver.start({ env: appEnv(makeHome("bench-word-bank")) });
try {
  const s = await driver.session(binary);
  try {
    await waitFor("the bridge", async () => (await s.execute("return typeof window.nolvex?.invoke")) === "function");
    const invoke = (command, args) =>
      s.executeAsync(
        `const [command, args, done] = arguments;
         window.nolvex.invoke(command, args).then((answer) => done({ answer }), (error) => done({ error: String(error) }));`,
        command,
        args,
      );
    const imported = await invoke("import_words", { accountId, entries: ownWords() });
    if (imported.error) throw new Error(imported.error);
    const middle = await invoke("list_word_bank", { accountId, filter: "not_learned", search: "", offset: 5000, limit: 1 });
    LISTINGS["not learned, page after a word"].afterId = middle.answer.rows[0].id;

    console.log(`One page of the word bank through the bridge, ${3180 + OWN_WORDS} visible words (${calls} calls each):`);
    for (const [name, listing] of Object.entries(LISTINGS)) {
      const result = await s.executeAsync(
        `const [args, n, done] = arguments;
         (async () => {
           let total = 0;
           for (let i = 0; i < 20; i++) total = (await window.nolvex.invoke("list_word_bank", args)).total;
           const times = [];
           for (let i = 0; i < n; i++) {
             const t0 = performance.now();
             await window.nolvex.invoke("list_word_bank", args);
             times.push(performance.now() - t0);
           }
           times.sort((a, b) => a - b);
           done({ median: times[Math.floor(n / 2)], p90: times[Math.floor(n * 0.9)], total });
         })().catch((e) => done({ failed: String(e) }));`,
        { accountId, ...listing },
        calls,
      );
      if (result.failed) throw new Error(`${name}: ${result.failed}`);
      console.log(`  ${name} (${result.total} matching): median ${fmt(result.median)} ms, 90th percentile ${fmt(result.p90)} ms`);
    }
  } finally {
    await s.close();
  }
} finally {
  await driver.stop();
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
