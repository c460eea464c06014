// The authoring jobs in the real window with the real worker program and the scripted model server: the
// order in which a generation's messages reach the page, and cancellation while the model is still
// thinking, with nothing left in the program's temporary folder afterwards. The program here is the build
// folder's own, beside the real worker (e2e-app/ holds the scripted fake one).
import fs from "node:fs";
import path from "node:path";
import { appEnv, makeHome, realWorkerBinary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { call, startModelServer, tinyPdf } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const home = makeHome("authoring");
// The program's temporary folder: its private sample folder is made inside.
const tmp = path.join(home, "tmp");
fs.mkdirSync(tmp, { mode: 0o700 });
let driver;

async function withApp(script, fn) {
  const model = await startModelServer("authoring-model", script);
  try {
    driver ??= await Driver.start({ env: appEnv(home, { TMPDIR: tmp }) });
    const s = await driver.session(realWorkerBinary);
    try {
      await waitFor("the bridge", async () => (await s.url()).startsWith("nolvex://localhost/") &&
        (await s.execute("return typeof window.nolvex?.invoke")) === "function");
      // Every message the shell hands the page, in order.
      await s.execute(`window.__events = [];
        window.nolvex.__emit = (event, payload) => window.__events.push({ event, payload });`);
      await call(s, "plugin:event|listen", { event: "ai-generation-job", target: { kind: "Any" }, handler: 1 });
      const settings = { active: "ollama", providers: { ollama: { base_url: model.baseUrl, model: "m" } } };
      assertEqual(await call(s, "set_provider_settings", { accountId: "u1", settings }), { ok: true, value: null }, "provider");
      await fn(s, model);
    } finally {
      await s.close();
    }
  } finally {
    await model.stop();
  }
}

// Starts a call and leaves its outcome in window.__calls[key].
function start(s, key, command, args) {
  return s.execute(
    `const [key, command, args] = arguments;
     window.__calls = window.__calls || {};
     window.__calls[key] = window.nolvex.invoke(command, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`,
    key, command, args);
}
const outcomeOf = (s, key) => s.executeAsync("window.__calls[arguments[0]].then(arguments[1])", key);

const eventsOf = async (s, jobId) =>
  (await s.execute("return window.__events")).filter((e) => e.payload.jobId === jobId);

// Every file under the program's temporary folder (its private folder itself may stay, empty).
function filesInTmp() {
  return fs.readdirSync(tmp, { recursive: true }).filter((name) => !fs.statSync(path.join(tmp, name)).isDirectory());
}

const skeleton = (sections) => ({
  id: "exam-e2e", templateId: "builtin-general", templateName: "General", timing: "10 minutes", durationMinutes: 10,
  questionCount: sections.reduce((n, s) => n + s.itemCount, 0),
  totalPoints: sections.reduce((n, s) => n + s.itemCount * s.pointsPerQuestion, 0),
  difficultyLabel: "Difficulty target 50/100", difficultyTarget: 50, difficulty: "medium", topic: "Weather",
  structureSource: "General", contentSource: "Weather", contentLanguage: "en", gradeScale: [55, 70, 80, 90, 95], sections,
});
const section = (title, type, itemCount) =>
  ({ title, type, itemCount, pointsPerQuestion: 1, focus: `Weather · ${title}`, pointsLabel: "1 pt" });
const answer = (contains, value, extra = {}) =>
  ({ match: { path: "/v1/chat/completions", schema: "exam_section", contains }, reply: { content: JSON.stringify(value), ...extra } });

test("a generation's messages reach the page in order and its draft comes back checked and stamped", async () => {
  const gaps = { questions: [
    { prompt: "It ___ all day.", choices: ["rained", "rain", "raining", "rains"], correctChoiceIndex: 0 },
    { prompt: "The ___ was dark.", choices: ["sky", "skies", "skied", "skying"], correctChoiceIndex: 0 }] };
  const facts = { questions: [{ prompt: "Snow is cold.", choices: ["True", "False"], correctChoiceIndex: 0 }] };
  const reading = { passage: { text: "The storm came at noon.\n\nBy night the sky was clear." },
    questions: [{ prompt: "When did the storm come?", choices: ["At noon", "At night", "At dawn", "Never"], correctChoiceIndex: 0 }] };
  const script = { rules: [answer("section 1 of 3", gaps), answer("section 2 of 3", facts), answer("section 3 of 3", reading)] };
  await withApp(script, async (s) => {
    // The builder sends reading sections without their placeholder passage.
    const request = { jobId: "generate-e2e", accountId: "u1", skeleton: skeleton([section("Gaps", "sentence_completion", 2),
      section("Facts", "true_false", 1), section("Reading", "reading_comprehension", 1)]) };
    const outcome = await call(s, "generate_exam", { request });
    assert(outcome.ok, `generate_exam: ${JSON.stringify(outcome)}`);
    const draft = outcome.value;
    assertEqual([draft.draftMode, draft.model, draft.questions.length], ["ai", "m", 4], "stamped draft");
    assertEqual(draft.questions.map((q) => q.prompt),
      ["It ___ all day.", "The ___ was dark.", "Snow is cold.", "When did the storm come?"], "prompts");
    assertEqual(draft.sections[2].passage, { id: "exam-e2e:passage:2", text: reading.passage.text }, "the written passage");
    assertEqual(draft.questions[3].passageId, "exam-e2e:passage:2", "the reading question's passage");

    const events = await eventsOf(s, "generate-e2e");
    assert(events.every((e) => e.event === "ai-generation-job"), "all on ai-generation-job");
    const { model, ...written } = draft;
    assertEqual(model, "m", "the provider's model");
    assertEqual(events.map((e) => e.payload), [
      { jobId: "generate-e2e", type: "progress", message: "preparing_worker" },
      { jobId: "generate-e2e", type: "progress", message: "generating_section_1_of_3" },
      { jobId: "generate-e2e", type: "progress", message: "generating_section_2_of_3" },
      { jobId: "generate-e2e", type: "progress", message: "generating_section_3_of_3" },
      { jobId: "generate-e2e", type: "result", payload: written },
    ], "events in order");
    assertEqual(filesInTmp(), [], "files left in the temporary folder");
  });
});

test("cancel_job ends a job while the model is still thinking, and leaves no file behind", async () => {
  const slow = { rules: [{ match: { path: "/v1/chat/completions" }, reply: { delayMs: 60000, content: "{}" } }] };
  await withApp(slow, async (s, model) => {
    // A generation, cancelled during its model call.
    await start(s, "generate", "generate_exam", { request: { jobId: "generate-slow", accountId: "u1",
      skeleton: skeleton([section("Gaps", "sentence_completion", 1)]) } });
    await waitFor("the model call", async () => (await model.requests()).length === 1);
    assertEqual(await call(s, "cancel_job", { request: { jobId: "generate-slow" } }), { ok: true, value: null }, "cancel");
    assertEqual(await outcomeOf(s, "generate"), { ok: false, error: "cancelled" }, "generate_exam after cancel_job");

    // A structure from an uploaded PDF: its private copy exists while the worker waits for the model, and
    // is gone once the call has answered.
    await start(s, "infer", "infer_structure_file", { request: { jobId: "infer:slow", accountId: "u1",
      fileName: "sample.pdf", mimeType: "application/pdf", bytes: tinyPdf("Part A: Reading").toString("base64") } });
    await waitFor("the second model call", async () => (await model.requests()).length === 2);
    const during = filesInTmp();
    assert(during.length === 1 && /^nolvex-[^/]+\/nolvex-sample-inferslow-\d+-\d+\.pdf$/.test(during[0]),
      `files while the job runs: ${JSON.stringify(during)}`);
    assertEqual(await call(s, "cancel_job", { request: { jobId: "infer:slow" } }), { ok: true, value: null }, "cancel");
    assertEqual(await outcomeOf(s, "infer"), { ok: false, error: "cancelled" }, "infer_structure_file after cancel_job");
    assertEqual(filesInTmp(), [], "files left in the temporary folder");
    assert(String((await model.requests())[1].body.messages[1].content).includes("Part A: Reading"), "the PDF's text reached the model");
    const events = (await eventsOf(s, "infer:slow")).map((e) => e.payload.message);
    assertEqual(events, ["preparing_worker"], "the structure job's messages");
  });
});

export async function stopDriver() {
  await driver?.stop();
}
