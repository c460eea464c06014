// A local exam generation in the real window, through the page's generation store, the real worker program
// and the scripted model server: its progress reaches the store in order, a cancel from the lock panel ends
// it, and the lock over the new-exam screens shows while it runs and lifts when the draft is claimed or
// discarded. The program is the build folder's own, beside the real worker; the test build's page exposes
// its generation store, since no screen starts a generation yet. Screenshots of the lock go to the build's
// e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assertEqual, test } from "../harness.mjs";
import { where, clickText, signUpAndIn, startModelServer, layoutShots, switchLook } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

let driver = null;

export async function stopDriver() {
  await driver?.stop();
  driver = null;
}

const heading = (s) => s.execute("return document.querySelector('main h1')?.textContent ?? null");

const section = (title, type, itemCount) => ({ title, type, itemCount, pointsPerQuestion: 1, focus: `Weather · ${title}`, pointsLabel: "1 pt" });
const sections = [section("Gaps", "sentence_completion", 2), section("Facts", "true_false", 1)];
const skeleton = {
  id: "weather-practice:weather", templateId: "weather-practice", templateName: "Weather practice", timing: "10 minutes",
  durationMinutes: 10, questionCount: 3, totalPoints: 3, difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50,
  difficulty: "medium", topic: "Weather", structureSource: "Weather practice", contentSource: "Weather", contentLanguage: "en",
  gradeScale: [55, 70, 80, 90, 95], sections,
};
const template = { id: "weather-practice", name: "Weather practice", sections: ["Gaps", "Facts"], requiresMaterial: false };
const answer = (contains, value, reply = {}) =>
  ({ match: { path: "/v1/chat/completions", schema: "exam_section", contains }, reply: { content: JSON.stringify(value), ...reply } });
const gaps = { questions: [
  { prompt: "It ___ all day.", choices: ["rained", "rain", "raining", "rains"], correctChoiceIndex: 0 },
  { prompt: "The ___ was dark.", choices: ["sky", "skies", "skied", "skying"], correctChoiceIndex: 0 }] };
const facts = { questions: [{ prompt: "Snow is cold.", choices: ["True", "False"], correctChoiceIndex: 0 }] };
const quick = { rules: [answer("section 1 of 2", gaps), answer("section 2 of 2", facts)] };
// The second section's answer does not come: the generation waits there until it is cancelled.
const stuck = { rules: [answer("section 1 of 2", gaps), answer("section 2 of 2", facts, { delayMs: 120000 })] };

// Starts a generation in the page's store, recording every progress text the store shows.
function startGeneration(s, uid) {
  return s.execute(
    `const [uid, skeleton, template] = arguments;
     const store = window.__nolvexTest.generation;
     window.__progress = [];
     window.__unsubscribe?.();
     window.__unsubscribe = store.subscribe((now, before) => {
       if (now.progressMessage !== before.progressMessage) window.__progress.push(now.progressMessage);
     });
     store.getState().startGeneration(uid, skeleton, "standard", template);
     // The start's own reset of the previous run's text is not this run's progress.
     window.__progress = [];
     return store.getState().status;`,
    uid, skeleton, template);
}

const storeState = (s) =>
  s.execute(`const g = window.__nolvexTest.generation.getState();
    return { status: g.status, progress: window.__progress, questions: g.draft?.questions.length ?? null, error: g.error };`);
const openNewExam = (s) => s.execute("window.__nolvexTest.navigate('/exam/new')");
const LOCK_HEADINGS = ["An exam is already generating", "A generated exam is waiting for review"];
// The lock gives way to the new-exam screen itself, on the same path.
const lockLifted = async (s) => (await where(s)) === "/exam/new" && !LOCK_HEADINGS.includes(await heading(s));
const pill = (s) => s.execute("return document.querySelector('.generation-pill')?.textContent ?? null");

test("a local generation: progress reaches the store in order, the lock holds the new-exam screens, and a cancel from it ends the job", async () => {
  const model = await startModelServer("generation-model", stuck);
  try {
    driver ??= await Driver.start({ env: appEnv(makeHome("generation")) });
    const s = await driver.session(binary);
    try {
      const uid = await signUpAndIn(s, "generation");
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      await s.executeAsync(`const [uid, settings, done] = arguments;
        window.nolvex.invoke("set_provider_settings", { accountId: uid, settings }).then(done, done);`, uid, settings);

      // Stuck in the second section: the lock shows, with the header's pill.
      assertEqual(await startGeneration(s, uid), "running", "status at start");
      await waitFor("the second section", async () => (await storeState(s)).progress.at(-1) === "generating_section_2_of_2");
      await openNewExam(s);
      await waitFor("the lock", async () => (await heading(s)) === "An exam is already generating");
      assertEqual(await where(s), "/exam/new", "path under the lock");
      assertEqual(await pill(s), "Generating exam…", "pill");
      assertEqual((await storeState(s)).progress, ["preparing_worker", "generating_section_1_of_2", "generating_section_2_of_2"], "progress in order");
      await layoutShots(s, "lock-running-en-light", { reach: ["main .actions .secondary"] });
      await switchLook(s, { hebrew: true });
      await waitFor("the Hebrew lock", async () => (await heading(s)) === "מבחן כבר נמצא בתהליך יצירה");
      await layoutShots(s, "lock-running-he-dark", { reach: ["main .actions .secondary"] });
      await switchLook(s, { hebrew: false });
      await waitFor("the lock again", async () => (await heading(s)) === "An exam is already generating");

      // Cancelled from the panel: the job ends in the core and the lock lifts.
      await clickText(s, "main .actions button", "Cancel");
      await waitFor("the cancel", async () => (await storeState(s)).status === "cancelled");
      assertEqual((await storeState(s)).progress.at(-1), "cancelled", "last progress");
      await waitFor("the lock to lift", () => lockLifted(s));
      assertEqual(await pill(s), null, "pill after the cancel");
      await waitFor("the waiting model call to be abandoned", async () => (await model.requests())[1]?.aborted === true);
      assertEqual((await model.requests()).length, 2, "model calls");

      // A generation that runs through: its draft waits behind the lock until the builder claims it.
      await model.script(quick);
      await startGeneration(s, uid);
      await waitFor("the draft", async () => (await storeState(s)).status === "ready", 60000);
      assertEqual(await storeState(s), {
        status: "ready",
        progress: ["preparing_worker", "generating_section_1_of_2", "generating_section_2_of_2", ""],
        questions: 3,
        error: "",
      }, "the ready draft");
      await openNewExam(s);
      await waitFor("the ready lock", async () => (await heading(s)) === "A generated exam is waiting for review");
      assertEqual(await pill(s), "Exam draft ready", "pill when ready");
      const claimed = await s.execute(`const [uid] = arguments;
        return window.__nolvexTest.generation.getState().claimDraft(uid)?.draft.questions.length ?? null;`, uid);
      assertEqual(claimed, 3, "claimed questions");
      await waitFor("the lock to lift after the claim", () => lockLifted(s));

      // And once more, discarded from the panel after its confirmation.
      await startGeneration(s, uid);
      await waitFor("the second draft", async () => (await storeState(s)).status === "ready", 60000);
      await openNewExam(s);
      await waitFor("the ready lock again", async () => (await heading(s)) === "A generated exam is waiting for review");
      await clickText(s, "main .actions button", "Discard");
      await waitFor("the confirmation", () => s.execute("return !!document.querySelector('.template-delete-confirm')"));
      await layoutShots(s, "lock-discard-en-light", { reach: [".template-delete-confirm .primary"] });
      await clickText(s, ".template-delete-confirm button", "Discard");
      await waitFor("the lock to lift after the discard", () => lockLifted(s));
      assertEqual(await storeState(s), { status: "idle", progress: ["preparing_worker", "generating_section_1_of_2", "generating_section_2_of_2", ""], questions: null, error: "" }, "after the discard");
    } finally {
      await s.close();
    }
  } finally {
    await model.stop();
  }
});
