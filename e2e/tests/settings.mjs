// The settings screen in the real window, local profile: device preferences that the whole window follows
// at once and after a restart, a local AI provider tested through the real worker program against the
// scripted model server, and the grade scale; then the same program in hosted mode against the fake account
// service. The program is the build folder's own, beside the real worker. Screenshots go to the build's
// e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary, runApp } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, textOf, arriveAt, clickText, retype, keepScreenshot, openSession, openWindow as openWindow_, startFake, MODEL_SERVER, ACCOUNT_SERVICE, createAccount, signIn, layoutShots } from "../session.mjs";
import { waitFor, waitForValue } from "../webdriver.mjs";

let modelServer = null;
let accountService = null;
const drivers = [];

async function startModelServer() {
  modelServer ??= await startFake(MODEL_SERVER, [], "model-server");
  return modelServer;
}

// The fake account service, vouching for the tokens of the build's identity emulator.
async function startAccountService() {
  accountService ??= await startFake(ACCOUNT_SERVICE, ["--identity", (await identityService("settings")).origin], "account-service");
  return accountService;
}

export async function stopDriver() {
  for (const driver of drivers.splice(0)) await driver.stop();
  const running = [modelServer, accountService];
  modelServer = null;
  accountService = null;
  if (running[0]) await running[0].stop();
  if (running[1]) await running[1].stop();
}

const openWindow = (label, env = {}) => openWindow_(drivers, label, { env, program: binary });

async function signUpAndIn(s) {
  const learner = await createAccount("settings");
  await signIn(s, learner);
  return learner;
}

async function openSettings(s) {
  await clickText(s, "button.chip", (await s.execute("return document.documentElement.lang")) === "he" ? "הגדרות" : "Settings");
  await arriveAt(s, "/settings");
  await waitFor("the settings heading", () => s.execute("return !!document.querySelector('main.settings-column h1')"));
}

const documentState = (s) =>
  s.execute(`const html = document.documentElement;
    return { theme: html.dataset.theme, textSize: html.dataset.textSize, lang: html.lang, dir: html.dir,
      heading: document.querySelector("main h1")?.textContent ?? null, bodyFont: getComputedStyle(document.body).fontSize };`);

test("a learner changes theme, text size and language in Settings, and the whole window follows at once and after a restart", async () => {
  const { driver, session } = await openWindow("settings-prefs");
  let s = session;
  try {
    await signUpAndIn(s);
    await openSettings(s);
    await waitForValue("title", () => s.title(), "Settings · Nolvex");
    const before = await documentState(s);
    await layoutShots(s, "settings-preferences-en-light", { reach: [".app-update-notice .actions .secondary"] });

    await clickText(s, ".settings-segment .chip", "Dark");
    await clickText(s, ".settings-segment .chip", "Large");
    await clickText(s, ".settings-segment .chip", "עברית");
    const after = await documentState(s);
    assertEqual({ ...after, bodyFont: undefined }, { theme: "dark", textSize: "large", lang: "he", dir: "rtl", heading: "הגדרות", bodyFont: undefined },
      "the document at once");
    assert(parseFloat(after.bodyFont) > parseFloat(before.bodyFont), `text grows (${before.bodyFont} -> ${after.bodyFont})`);
    assertEqual(await textOf(s, ".settings-tab.active"), "העדפות", "the tab in Hebrew");
    await waitForValue("title in Hebrew", () => s.title(), "הגדרות · Nolvex");
    await layoutShots(s, "settings-preferences-he-dark-large", { reach: [".app-update-notice .actions .secondary"] });

    // The smallest window with large text: the billing cards stack in one column, nothing scrolls sideways,
    // and the screen's own region scrolls to its last control.
    await s.setWindowRect({ width: 1024, height: 700 });
    await waitFor("the small window", async () => {
      const [width, height] = await s.execute("return [innerWidth, innerHeight]");
      return width <= 1024 && height <= 700;
    });
    await clickText(s, ".settings-tab", "חיוב");
    await waitFor("the billing cards", () => s.execute("return !!document.querySelector('.billing-panel')"));
    const small = await s.execute(`
      const panel = document.querySelector(".billing-panel");
      const main = document.querySelector("main");
      main.scrollTop = main.scrollHeight;
      const last = document.querySelector(".billing-action-footer .primary").getBoundingClientRect();
      const hit = document.elementFromPoint(last.left + last.width / 2, last.top + last.height / 2);
      return { columns: getComputedStyle(panel).gridTemplateColumns.split(" ").length,
        documentScrolls: document.scrollingElement.scrollWidth > innerWidth || document.scrollingElement.scrollHeight > innerHeight,
        lastReached: !!hit?.closest(".billing-action-footer .primary") };`);
    assertEqual(small, { columns: 1, documentScrolls: false, lastReached: true }, "smallest window, large text");
    await keepScreenshot(s, "settings-billing-smallest-window-he-dark-large.png");

    await s.close();
    s = null;
    s = await openSession(driver, binary);
    await arriveAt(s, "/modules");
    await openSettings(s);
    const restarted = await documentState(s);
    assertEqual({ ...restarted, bodyFont: after.bodyFont }, after, "the document after the restart");
  } finally {
    await s?.close();
  }
});

test("a local provider on a loopback address is tested through the real worker and lists the model server's models; a remote address calls nothing", async () => {
  const models = await startModelServer();
  await models.script({ models: ["m", "llama3:latest"] });
  const { driver, session } = await openWindow("settings-provider");
  let s = session;
  try {
    await signUpAndIn(s);
    await openSettings(s);
    await clickText(s, ".settings-tab", "Billing");
    await waitFor("the source cards", () => s.execute("return document.querySelectorAll('.source-card').length === 2"));
    await clickText(s, ".source-card strong", "Local AI");
    await waitFor("the Ollama preset", async () =>
      (await s.execute("return document.getElementById('provider-base-url')?.value")) === "http://127.0.0.1:11434/v1");

    const baseUrl = `${models.origin}/v1`;
    await retype(s, "#provider-base-url", baseUrl);
    await retype(s, "#provider-model", "m");
    await clickText(s, ".billing-action-footer button", "Test connection");
    await waitFor("the test's outcome", () => s.execute("return document.querySelector('.billing-detail-region .settings-feedback')?.textContent ?? null"));
    assertEqual(await textOf(s, ".billing-detail-region .settings-feedback"), "Connection succeeded.", "outcome");
    const offered = await s.execute(`const field = document.getElementById("provider-model");
      return { tag: field.tagName, value: field.value, options: [...(field.options ?? [])].map((o) => o.value) };`);
    assertEqual(offered, { tag: "SELECT", value: "m", options: ["m", "llama3:latest"] }, "the models offered");
    const asked = (await models.requests()).map((r) => `${r.method} ${r.path}`);
    assertEqual(asked, ["GET /v1/models"], "what the worker asked the model server");

    await clickText(s, ".billing-action-footer button", "Save");
    await waitFor("the saved toast", () => s.execute("return document.querySelector('.settings-toast')?.textContent ?? null"));
    assertEqual(await textOf(s, ".settings-toast"), "Saved.", "toast");
    await keepScreenshot(s, "settings-billing-local-provider.png");

    await models.script({ models: ["m", "llama3:latest"] });
    await retype(s, "#provider-base-url", "http://192.168.1.20:11434/v1");
    await clickText(s, ".settings-field-row .chip", "Refresh models");
    await waitFor("the refusal", () => s.execute("return document.querySelector('.billing-detail-region [role=alert]')?.textContent ?? null"));
    assertEqual(await textOf(s, ".billing-detail-region [role=alert]"), "Connection failed: provider_not_configured", "refusal");
    assertEqual(await s.execute("return document.getElementById('provider-model').tagName"), "INPUT", "the model field is free text again");
    assertEqual(await models.requests(), [], "nothing reached the model server");
    await keepScreenshot(s, "settings-billing-not-loopback.png");

    // What was saved is what the next start shows.
    await s.close();
    s = null;
    s = await openSession(driver, binary);
    await arriveAt(s, "/modules");
    await openSettings(s);
    await clickText(s, ".settings-tab", "Billing");
    await waitFor("the saved address", async () =>
      (await s.execute("return document.getElementById('provider-base-url')?.value ?? null")) === baseUrl);
    assertEqual(await s.execute("return document.getElementById('provider-model').value"), "m", "saved model");
  } finally {
    await s?.close();
  }
});

test("the grade-scale fields refuse a falling pair and a fraction, and Apply stores a valid scale that survives a restart", async () => {
  const { driver, session } = await openWindow("settings-grades");
  let s = session;
  const fields = () => s.execute("return [0, 1, 2, 3, 4].map((i) => document.getElementById(`account-grade-threshold-${i}`).value)");
  const state = () =>
    s.execute(`const apply = [...document.querySelectorAll(".settings-grade-scale .primary")][0];
      return { alerts: [...document.querySelectorAll(".settings-grade-scale [role=alert]")].map((a) => a.textContent), applyDisabled: apply.disabled };`);
  const NOT_ASCENDING = "Thresholds must strictly increase from left to right.";
  try {
    await signUpAndIn(s);
    await openSettings(s);
    await waitFor("the loaded scale", async () => (await state()).applyDisabled === false);
    assertEqual(await fields(), ["55", "70", "80", "90", "95"], "the default scale");

    await retype(s, "#account-grade-threshold-1", "85");
    await retype(s, "#account-grade-threshold-2", "80");
    assertEqual(await state(), { alerts: [NOT_ASCENDING], applyDisabled: true }, "85 then 80");
    await keepScreenshot(s, "settings-grade-scale-refused.png");

    await retype(s, "#account-grade-threshold-1", "70");
    assertEqual(await state(), { alerts: [], applyDisabled: false }, "ascending again");
    await retype(s, "#account-grade-threshold-0", "54.5");
    assertEqual(await state(), { alerts: [NOT_ASCENDING], applyDisabled: true }, "a fraction");
    await retype(s, "#account-grade-threshold-0", "70.5");
    assertEqual(await state(), { alerts: [NOT_ASCENDING], applyDisabled: true }, "70.5");

    for (const [i, value] of ["60", "72", "81", "90", "97"].entries()) await retype(s, `#account-grade-threshold-${i}`, value);
    assertEqual(await state(), { alerts: [], applyDisabled: false }, "a valid scale");
    await clickText(s, ".settings-grade-scale .primary", "Apply grading settings");
    await waitFor("the saved note", () => s.execute("return document.querySelector('.settings-grade-scale .settings-feedback')?.textContent ?? null"));
    assertEqual(await textOf(s, ".settings-grade-scale .settings-feedback"), "Grading settings saved.", "saved note");
    await keepScreenshot(s, "settings-grade-scale-applied.png");

    await s.close();
    s = null;
    s = await openSession(driver, binary);
    await arriveAt(s, "/modules");
    await openSettings(s);
    await waitFor("the stored scale", async () => (await fields()).join() === "60,72,81,90,97");
  } finally {
    await s?.close();
  }
});

// The page's own bridge, as the core answers it.
const invokeCore = (s, command, args) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.nolvex.invoke(arguments[0], arguments[1]).then((answer) => done({ answer }), (error) => done({ error: String(error) }));`,
    command,
    args,
  );

test("in hosted mode the grade scale loads from and saves to the account service, and Save AI choice keeps the hosted provider", async () => {
  const service = await startAccountService();
  const PROFILE = "/v1/study/settings/profile";
  const { session: s } = await openWindow("settings-hosted", { NOLVEX_TEST_ACCOUNT_SERVICE_URL: service.origin });
  const fields = () => s.execute("return [0, 1, 2, 3, 4].map((i) => document.getElementById(`account-grade-threshold-${i}`).value)");
  try {
    const learner = await signUpAndIn(s);
    const stored = { englishFocus: true, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: true };
    await service.control("profile", { uid: learner.uid, prefs: stored });
    await service.script({ rules: [] });

    await openSettings(s);
    await waitFor("the service's scale", async () => (await fields()).join() === "50,60,70,80,90");
    for (const [i, value] of ["60", "72", "81", "90", "97"].entries()) await retype(s, `#account-grade-threshold-${i}`, value);
    await clickText(s, ".settings-grade-scale .primary", "Apply grading settings");
    await waitFor("the saved note", () => textOf(s, ".settings-grade-scale .settings-feedback"));
    assertEqual(await textOf(s, ".settings-grade-scale .settings-feedback"), "Grading settings saved.", "saved note");
    const saved = { ...stored, gradeScale: [60, 72, 81, 90, 97] };
    const profileCalls = (await service.requests())
      .filter((r) => r.path === PROFILE)
      .map((r) => ({ method: r.method, uid: r.uid, body: r.body }));
    assertEqual(profileCalls, [
      { method: "GET", uid: learner.uid, body: "" },
      { method: "POST", uid: learner.uid, body: { prefs: saved } },
    ], "the profile route, called with the learner's token");
    assertEqual(await invokeCore(s, "get_account_prefs", { accountId: learner.uid }),
      { answer: { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false } },
      "the core's own preferences, untouched");

    // The AI source is the hosted service's alone; saving it is the core's provider setting, not a call to the
    // service.
    await clickText(s, ".settings-tab", "Billing");
    await waitFor("the hosted source", () => s.execute("return !!document.querySelector('.billing-main-region.hosted-only')"));
    assertEqual(await s.execute("return document.querySelectorAll('.source-card, #provider-base-url').length"), 0, "local choices shown");
    await clickText(s, ".billing-action-footer button", "Save AI choice");
    await waitFor("the saved toast", () => textOf(s, ".settings-toast"));
    assertEqual(await textOf(s, ".settings-toast"), "Saved.", "toast");
    await keepScreenshot(s, "settings-billing-hosted.png");
    assertEqual(await invokeCore(s, "get_provider_settings", { accountId: learner.uid }),
      { answer: { active: "nolvex", providers: {} } }, "the core's provider setting");
    const paths = new Set((await service.requests()).map((r) => `${r.method} ${r.path}`));
    paths.delete(`GET ${PROFILE}`);
    paths.delete(`POST ${PROFILE}`);
    paths.delete("GET /v1/billing-history");
    assertEqual([...paths], [], "other calls to the account service");
  } finally {
    await s.close();
  }
});

test("a test build refuses an account service that is not an http origin on loopback", async () => {
  for (const url of ["https://127.0.0.1:9443", "http://192.168.1.20:8080", "http://127.0.0.1:8080/v1", "http://u@127.0.0.1:8080"]) {
    const r = await runApp(appEnv(makeHome("hosted-refused"), { NOLVEX_TEST_ACCOUNT_SERVICE_URL: url }));
    assertEqual(r.code, 101, `${url}: exit status (stderr: ${r.stderr.trim()})`);
    assert(r.stderr.includes(`NOLVEX_TEST_ACCOUNT_SERVICE_URL must be an http origin on loopback`), `${url}: standard error: ${r.stderr}`);
  }
});
