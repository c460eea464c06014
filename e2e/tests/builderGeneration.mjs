// Generating from the builder in the real window at its smallest size. Local profile, with the real worker
// program and the scripted model server: a fixed exam from a built-in template shows its progress and is
// claimed by the review, an adaptive one produces its first block, and a cancel mid-way brings back the
// inputs with nothing stored. Hosted mode, against the fake account service: the quote, a balance too low,
// a confirmed charge and a delivery the page refuses, each with its texts. Screenshots go to the build's
// e2e-artifacts/.
import { appEnv, makeHome, realWorkerBinary as binary } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, keepScreenshot, clickEnabledText, startFake, call, MODEL_SERVER, ACCOUNT_SERVICE, layoutShots, switchLook, actionBarInView, pageIsReady, arriveAt } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";

const SMALLEST = { width: 1024, height: 700 };
const TEMPLATE = "Math practice";
// The template's standard sections: two of multiple choice, 16 and 4 questions.
const QUESTIONS = 20;

const fakes = [];
const drivers = [];
let counter = 0;

export async function stopDriver() {
  for (const driver of drivers.splice(0)) await driver.stop();
  for (const fake of fakes.splice(0)) await fake.stop();
}

// Kept until stopDriver.
async function keptFake(program, args, label) {
  const fake = await startFake(program, args, label);
  fakes.push(fake);
  return fake;
}

const go = (s, pathname) => s.execute("window.__nolvexTest.navigate(arguments[0]); return true;", pathname).then(() => arriveAt(s, pathname));
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", css);
const hasText = async (s, css, text) => (await texts(s, css)).includes(text);
const buttonDisabled = (s, text) =>
  s.execute("return [...document.querySelectorAll('.builder-action-bar button')].find((b) => b.textContent.trim() === arguments[0])?.disabled ?? null", text);
// The claimed generation the review screen was opened with.
const reviewState = (s) => s.execute("return history.state?.usr ?? null");

async function openSignedIn(label, env = {}) {
  const service = await identityService("builder-generation");
  const driver = await Driver.start({ env: appEnv(makeHome(label), env) });
  drivers.push(driver);
  const s = await driver.session(binary);
  await waitFor("the page", () => pageIsReady(s));
  await s.setWindowRect(SMALLEST);
  const learner = { email: `builder-generation-${process.pid}-${Date.now()}-${++counter}@example.com`, password: "a long enough password" };
  const created = await fetch(`${service.origin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ ...learner, displayName: "Dana" }),
  });
  assertEqual(created.status, 200, "account created at the service");
  const uid = (await created.json()).localId;
  await arriveAt(s, "/auth");
  // The path comes before the form: the screen checks the stored session first.
  await waitFor("the sign-in form", () => s.execute("return !!document.getElementById('auth-email')"));
  await s.type("#auth-email", learner.email);
  await s.type("#auth-password", learner.password);
  await s.click(".auth-submit");
  await arriveAt(s, "/modules");
  return { s, uid };
}

// The builder on the built-in template, with a focus of its own.
async function openTemplate(s) {
  await go(s, "/exam/new/template");
  await waitFor("the template card", () =>
    s.execute(`document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      const card = [...document.querySelectorAll(".template-card")].find((c) => c.querySelector("h2")?.textContent === arguments[0]);
      card?.querySelector(".start-cta-button")?.setAttribute("data-e2e-target", "");
      return !!card;`, TEMPLATE));
  await s.click("[data-e2e-target]");
  await arriveAt(s, "/exam/new/builder");
  await waitFor("the focus", () => s.execute("return !!document.getElementById('topic-focus')"));
  await s.execute("document.getElementById('topic-focus').select(); return true;");
  await s.type("#topic-focus", "Weather and climate");
}

// Every heading the generating card shows from now on, in order.
const recordCard = (s) =>
  s.execute(`window.__card = [];
    new MutationObserver(() => {
      const text = document.querySelector(".builder-generating-card h2")?.textContent;
      if (text && window.__card.at(-1) !== text) window.__card.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;`);

// A signed-in learner whose local AI is the scripted model server, answering every section by `reply`.
async function openWithLocalModel(label, reply) {
  const model = await keptFake(MODEL_SERVER, [], `${label}-model`);
  await model.control("script", { rules: [{ match: { path: "/v1/chat/completions", schema: "exam_section" }, reply }] });
  const { s, uid } = await openSignedIn(label);
  const settings = { active: "ollama", providers: { ollama: { base_url: `${model.origin}/v1`, model: "m" } } };
  assertEqual(await call(s, "set_provider_settings", { accountId: uid, settings }), { ok: true, value: null }, "provider");
  return { model, s, uid };
}

test("a local generation from the builder: a fixed exam is claimed, an adaptive one brings its first block, a cancel brings back the inputs", async () => {
  const { model, s, uid } = await openWithLocalModel("builder-generation-local", { fromSchema: true });
  try {

    // A fixed exam: the review says nothing is charged, the card follows the sections, the review gets the draft.
    await openTemplate(s);
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await waitFor("the cost review", () => hasText(s, ".builder-cost-review .inline-notice", "This provider does not use your Nolvex balance for generation."));
    await layoutShots(s, "builder-cost-review-local-en-light", { check: actionBarInView });
    await recordCard(s);
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    await arriveAt(s, "/exam/new/review");
    const cards = await s.execute("return window.__card ?? []");
    assert(cards.includes("Generating section 1 of 2...") && cards.includes("Generating section 2 of 2..."), `the card's headings: ${JSON.stringify(cards)}`);
    const fixed = await reviewState(s);
    assertEqual([fixed.accountId, fixed.draft.questions.length, fixed.draft.adaptivePlan ?? null], [uid, QUESTIONS, null], "the claimed fixed exam");

    // Adaptive: only the first block is written now, inside the whole exam's plan.
    await openTemplate(s);
    await clickEnabledText(s, "#adaptive-mode .chip", "Adjusts between sections");
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    await arriveAt(s, "/exam/new/review");
    const adaptive = await reviewState(s);
    assertEqual([adaptive.draft.questions.length, adaptive.draft.adaptivePlan.blocks.length, adaptive.draft.sections.length], [16, 2, 2], "the first block");

    // Cancelled while the model holds the second section: the inputs come back and nothing is kept.
    await model.control("script", { rules: [
      { match: { path: "/v1/chat/completions", schema: "exam_section", contains: "section 1 of 2" }, reply: { fromSchema: true } },
      { match: { path: "/v1/chat/completions", schema: "exam_section" }, reply: { fromSchema: true, holdUntil: "never" } },
    ] });
    await openTemplate(s);
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    await waitFor("the second section", () => hasText(s, ".builder-generating-card h2", "Generating section 2 of 2..."), 60000);
    await layoutShots(s, "builder-generating-local-en-light", { reach: [".builder-generating-card .secondary"] });
    // The card comes back with the builder after a visit to Settings, mirrored.
    await switchLook(s, { hebrew: true });
    await waitFor("the Hebrew card", () => s.execute("return !!document.querySelector('.builder-generating-card .secondary')"));
    await layoutShots(s, "builder-generating-local-he-dark", { reach: [".builder-generating-card .secondary"] });
    await switchLook(s, { hebrew: false });
    await clickEnabledText(s, ".builder-generating-card button", "Cancel");
    await waitFor("the cancellation", () => hasText(s, ".builder-action-bar .generation-failure p", "Generation cancelled."), 30000);
    await clickEnabledText(s, ".builder-action-bar button", "Back to configuration");
    await waitFor("the inputs", () => s.execute("return !!document.getElementById('topic-focus')"));
    assertEqual(await buttonDisabled(s, "Review cost"), false, "review cost offered again");
    assertEqual(await call(s, "list_unstarted_exams", { accountId: uid }), { ok: true, value: [] }, "no exam stored");
    assertEqual(await call(s, "list_attempts", { accountId: uid }), { ok: true, value: [] }, "no attempt stored");
  } finally {
    await s.close().catch(() => {});
  }
});

test("a local generation cut off at the model server's length limit: the learner reads what happened and what helps, in Hebrew too", async () => {
  const { model, s } = await openWithLocalModel("builder-generation-cut",
    { content: '{"questions":[{"prompt":"What is 2 + 2?","choices":["4","3"', finishReason: "length" });
  try {
    await openTemplate(s);
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    const failure = () => s.execute(`const line = document.querySelector(".generation-failure .task-error");
      const p = line?.querySelector("p");
      return line ? { text: p.textContent, dir: p.getAttribute("dir"), summary: line.querySelector("details summary")?.textContent ?? null,
        detail: line.querySelector("details code")?.textContent ?? null } : null;`);
    await waitFor("the failure", async () => (await failure())?.text.startsWith("The model's answer was cut off"), 60000);
    // One request per section reached the model at most: a cut-off answer is not sent back for repair.
    const asked = (await model.control("requests")).filter((r) => r.path === "/v1/chat/completions");
    assertEqual(asked.length, 1, "chat requests");

    await switchLook(s, { hebrew: true });
    await waitFor("the Hebrew failure", async () => (await failure())?.text.startsWith("תשובת המודל נקטעה"), 30000);
    const shown = await failure();
    assertEqual(
      [shown.text, shown.dir, shown.summary],
      ["תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.", "rtl", "פרטים טכניים"],
      "the Hebrew message");
    assert(shown.detail.startsWith("The model's answer was cut off: the model server stopped it at its length limit"), `the details: ${shown.detail}`);
    // Its end punctuation stands at the line's left end, where a right-to-left sentence ends.
    const ends = await s.execute(`const p = document.querySelector(".generation-failure .task-error p");
      const range = document.createRange();
      range.setStart(p.firstChild, p.textContent.length - 1);
      range.setEnd(p.firstChild, p.textContent.length);
      const dot = [...range.getClientRects()].at(-1), lines = [...(() => { const r = document.createRange(); r.selectNodeContents(p); return r.getClientRects(); })()];
      return { dot: dot.left, lineStart: Math.min(...lines.filter((l) => Math.abs(l.bottom - dot.bottom) < 2).map((l) => l.left)) };`);
    assert(Math.abs(ends.dot - ends.lineStart) < 2, `the full stop at the left end: ${JSON.stringify(ends)}`);
    await s.execute("document.querySelector('.generation-failure details').open = true; return true;");
    await layoutShots(s, "builder-cut-off-local-he-dark", { reach: [".generation-failure details code"] });
    await switchLook(s, { hebrew: false });
  } finally {
    await s.close().catch(() => {});
  }
});

test("a hosted generation from the builder: the quote, a balance too low, a confirmed charge and a refused delivery", async () => {
  const identity = await identityService("builder-generation");
  const service = await keptFake(ACCOUNT_SERVICE, ["--identity", identity.origin], "builder-generation-service");
  const { s, uid } = await openSignedIn("builder-generation-hosted", { NOLVEX_TEST_ACCOUNT_SERVICE_URL: service.origin });
  const quoteRows = () => texts(s, ".generation-quote-grid > *");
  try {

    // Too little for the reservation: the quote says so and nothing can be generated.
    await service.control("balance", { uid, balanceAgorot: 100 });
    await openTemplate(s);
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await waitFor("the quote", async () => (await quoteRows()).length === 6);
    assertEqual(await quoteRows(), ["Available balance", "₪1.00", "Estimated exam cost", "₪1.50", "Temporary reservation: up to", "₪4.00"], "the quote");
    assert(await hasText(s, ".generation-quote .field-error", "Not enough available balance for the estimated exam cost."), "the balance is too low");
    assertEqual(await buttonDisabled(s, "Generate exam"), true, "generate while the balance is too low");
    const expiry = await texts(s, ".generation-quote p.muted");
    assert(/^Quote expires at \d\d:\d\d\. Changes recalculate it automatically\.$/.test(expiry[1]), `expiry line: ${expiry[1]}`);

    // Enough balance, a new quote: the charge is confirmed before the review gets the draft.
    await service.control("balance", { uid, balanceAgorot: 2000 });
    await clickEnabledText(s, ".builder-action-bar button", "Back to configuration");
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await waitFor("the new quote", async () => (await quoteRows())[1] === "₪20.00");
    // The quote is taller than the smallest window leaves the step: it scrolls, the bar stays in view.
    await actionBarInView(s);
    await keepScreenshot(s, "builder-cost-review-hosted.png");
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    await arriveAt(s, "/exam/new/review");
    const claimed = await reviewState(s);
    assertEqual([claimed.draft.questions.length, claimed.actualChargeAgorot, claimed.availableBalanceAgorot], [QUESTIONS, 150, 1850], "the charged draft");
    const settled = (await service.control("generations")).filter((g) => g.uid === uid);
    assertEqual(settled.map((g) => g.state), ["quoted", "settled"], "the account's generations");

    // A delivery whose hash is not the draft's is refused; the hold is released and the report says so.
    await service.control("generation", { wrongHash: true });
    await openTemplate(s);
    await clickEnabledText(s, ".builder-action-bar button", "Review cost");
    await clickEnabledText(s, ".builder-action-bar button", "Generate exam");
    await waitFor("the failure", async () => (await texts(s, ".generation-failure p")).length >= 2, 60000);
    const report = await texts(s, ".generation-failure p");
    // A known failure speaks for itself, without the prefix.
    assertEqual(report[0], "Nolvex cloud could not complete this generation.", "the failure line");
    assertEqual(report[1], "No charge. The temporary hold was released. Available balance: ₪18.50.", "the billing line");
    assert(await hasText(s, ".builder-action-bar button", "Retry"), "retry offered");
    await keepScreenshot(s, "builder-failure-hosted.png");
    // The refused run released, and a fresh quote waits for a retry.
    const states = (await service.control("generations")).filter((g) => g.uid === uid).map((g) => g.state);
    assertEqual(states, ["quoted", "settled", "released", "quoted"], "the account's generations after the refusal");
  } finally {
    await s.close().catch(() => {});
  }
});
