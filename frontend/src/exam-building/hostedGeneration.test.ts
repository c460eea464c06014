// @vitest-environment node
// Hosted generation from quote to settled draft, over real HTTP against the scripted account service (which
// checks every bearer token with the identity-service emulator), driven through the generation store as the
// builder drives it.
import { signInWithEmailAndPassword } from "firebase/auth";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService, GenerationSettings, ScriptRule } from "../../../testkit/account-service/server.mjs";
import { memoryStorage, type KeyValueStorage } from "../foundation/appStorage";
import { cloudErrorMessages } from "../foundation/account-service/cloudErrors";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import type { ExamSkeleton } from "../foundation/exam/examDocument";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { createTestAccount, TEST_PASSWORD } from "../foundation/sign-in/testIdentityService";
import { buildExamSkeleton } from "./examSkeleton";
import { requestGenerationQuote } from "./examGeneration";
import {
  BILLING_RECOVERY_KEY,
  createGenerationStore,
  defaultGenerationServices,
  type GenerationStore,
} from "./generationStore";

const TOPIC = "מזג האוויר";

let service: AccountService;
const accounts: Record<"a" | "b", { uid: string; email: string }> = {} as never;

async function signInAs(who: "a" | "b"): Promise<string> {
  await signInWithEmailAndPassword(getSignInAuth(), accounts[who].email, TEST_PASSWORD);
  return accounts[who].uid;
}

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  for (const who of ["b", "a"] as const) {
    const { email, uid } = await createTestAccount(`generation-${who}`);
    accounts[who] = { uid, email };
  }
}, 90_000);

let storage: KeyValueStorage;
let delays: number[];
let gate: { open(): void; wait: Promise<void> } | null;

// A store as one page has it; a second one over the same storage is that page reloaded. The settlement's
// waits are recorded, not slept, so the test reads the schedule and never the clock; a gate holds them.
function pageStore(): GenerationStore {
  return createGenerationStore({
    ...defaultGenerationServices(),
    storage,
    wait: (ms) => {
      delays.push(ms);
      return gate?.wait ?? Promise.resolve();
    },
  });
}

function holdWaits(): void {
  let open = () => {};
  const wait = new Promise<void>((resolve) => (open = resolve));
  gate = { open, wait };
}

beforeEach(async () => {
  usePreferenceStore.setState({ language: "en" });
  setCloudMode(true);
  storage = memoryStorage();
  delays = [];
  gate = null;
  await signInAs("a");
});

afterEach(() => {
  setCloudMode(false);
});

const template: ExamTemplate = {
  id: "weather-practice",
  name: "Weather practice",
  timing: "20 minutes",
  durationMinutes: 20,
  questionCount: 6,
  difficulty: "medium",
  sections: ["Words", "Facts"],
  sectionTypes: ["multiple_choice", "true_false"],
  sectionItemCounts: [3, 3],
  sectionPointsPerQuestion: [2, 1],
  contentLanguage: "he",
  shortened: { timing: "10 minutes", durationMinutes: 10, questionCount: 4, sectionItemCounts: [2, 2] },
};
const skeleton: ExamSkeleton = buildExamSkeleton(template, TOPIC);

const paths = () => service.requests().map((r) => r.path.replace("/v1/", ""));
const record = () => storage.getItem(BILLING_RECOVERY_KEY);

// The fields a learner's screens read of the outcome.
function outcomeOf(store: GenerationStore) {
  const s = store.getState();
  return {
    status: s.status,
    progressMessage: s.progressMessage,
    error: s.error,
    billingState: s.billingState,
    actualChargeAgorot: s.actualChargeAgorot,
    availableBalanceAgorot: s.availableBalanceAgorot,
    hasDraft: s.draft !== null,
  };
}

async function quotedRun(store: GenerationStore, settings: GenerationSettings = {}, rules: ScriptRule[] = []) {
  service.generation(settings);
  const quote = await requestGenerationQuote(skeleton);
  service.script({ rules });
  const run = store.getState().startGeneration(accounts.a.uid, skeleton, "standard", template, "", undefined, "off", quote);
  return { quote, run };
}

describe("a hosted generation", () => {
  it("goes from its quote to a draft the service charged for, and the builder claims it", async () => {
    service.generation({ progress: ["preparing_worker", "generating_section_1_of_2", "generating_section_2_of_2"] });
    const quote = await requestGenerationQuote(skeleton, "חומר לימוד");
    expect(quote).toEqual({
      quoteId: expect.any(String),
      currentBalanceAgorot: 2000,
      estimatedChargeAgorot: 150,
      temporaryReservationAgorot: 400,
      sufficientCredit: true,
      expiresAt: expect.any(String),
    });
    expect(service.requests()[0].body).toEqual({ skeleton, materialText: "חומר לימוד" });

    const store = pageStore();
    const seen: string[] = [];
    store.subscribe((s, before) => {
      if (s.progressMessage !== before.progressMessage) seen.push(s.progressMessage);
    });
    const run = store.getState().startGeneration(accounts.a.uid, skeleton, "standard", template, "", undefined, "off", quote);
    expect(JSON.parse(record()!)).toEqual({ accountId: accounts.a.uid, quoteId: quote.quoteId });
    await run;

    expect(seen).toEqual(["preparing_worker", "generating_section_1_of_2", "generating_section_2_of_2", "confirming_billing", ""]);
    expect(outcomeOf(store)).toEqual({
      status: "ready",
      progressMessage: "",
      error: "",
      billingState: "settled",
      actualChargeAgorot: 150,
      availableBalanceAgorot: 1850,
      hasDraft: true,
    });
    expect(record()).toBeNull();
    expect(paths()).toEqual(["generation-quote", "generate-exam", "generation-acknowledgment"]);
    expect(service.requests()[1].body).toEqual({ skeleton, quoteId: quote.quoteId });

    const claimed = store.getState().claimDraft(accounts.a.uid)!;
    expect(claimed.draft.questions).toHaveLength(6);
    expect(claimed.draft.topic).toBe(TOPIC);
    expect([claimed.actualChargeAgorot, claimed.releasedAmountAgorot, claimed.availableBalanceAgorot]).toEqual([150, 250, 1850]);
    expect(store.getState().status).toBe("idle");
  });

  const providerFailed = cloudErrorMessages.en.provider_failed;
  it.each<[string, GenerationSettings, ScriptRule[], ReturnType<typeof outcomeOf>, string[]]>([
    [
      "a stream cut inside a Hebrew character: the failure carries the released reservation",
      { cutInsideText: TOPIC.slice(1, 2) },
      [],
      { status: "failed", progressMessage: "", error: providerFailed, billingState: "released", actualChargeAgorot: 0, availableBalanceAgorot: 2000, hasDraft: false },
      ["generate-exam", "generation-delivery-status"],
    ],
    [
      "a stream cut after the reservation that the service keeps: the page cancels it, so the builder is not left locked",
      { cutInsideText: TOPIC.slice(1, 2), afterDrop: "pending" },
      [],
      { status: "failed", progressMessage: "", error: providerFailed, billingState: "released", actualChargeAgorot: 0, availableBalanceAgorot: 2000, hasDraft: false },
      ["generate-exam", "generation-delivery-status", "generation-delivery-status", "generation-cancellation"],
    ],
    [
      "a delivery whose result hash is not its payload's: refused, and its reservation released",
      { wrongHash: true },
      [],
      { status: "failed", progressMessage: "", error: providerFailed, billingState: "released", actualChargeAgorot: 0, availableBalanceAgorot: 2000, hasDraft: false },
      ["generate-exam", "generation-delivery-status", "generation-delivery-status", "generation-cancellation"],
    ],
    [
      "a result hash written in capitals, which is not the hash",
      { wrongHash: "upper-case" },
      [],
      { status: "failed", progressMessage: "", error: providerFailed, billingState: "released", actualChargeAgorot: 0, availableBalanceAgorot: 2000, hasDraft: false },
      ["generate-exam", "generation-delivery-status", "generation-delivery-status", "generation-cancellation"],
    ],
    [
      "a refusal before anything was reserved: failed at once, nothing to settle",
      {},
      [{ match: { path: "/v1/generate-exam" }, reply: { status: 409, json: { code: "busy" } } }],
      { status: "failed", progressMessage: "", error: cloudErrorMessages.en.busy, billingState: null, actualChargeAgorot: null, availableBalanceAgorot: 2000, hasDraft: false },
      ["generate-exam", "generation-delivery-status"],
    ],
  ])("ends on %s", async (_name, settings, rules, expected, calls) => {
    const store = pageStore();
    const { run } = await quotedRun(store, settings, rules);
    await run;
    expect(outcomeOf(store)).toEqual(expected);
    expect(paths()).toEqual(calls);
    expect(record()).toBeNull();
    expect(delays).toEqual([]);
  });

  it.each([
    ["fails twice, then succeeds on the third attempt", 2, [200, 500], "ready"],
    ["fails four times: it waits for the learner, who retries", 4, [200, 500, 1000], "running"],
  ])("settles with retries when the service %s", async (_name, failures, schedule, afterPass) => {
    const store = pageStore();
    const unavailable = { status: 503, json: { code: "unavailable" } };
    const { run } = await quotedRun(store, {}, [
      { match: { path: "/v1/generation-acknowledgment" }, times: failures, reply: unavailable },
      { match: { path: "/v1/generation-delivery-status" }, times: failures, reply: unavailable },
    ]);
    await run;
    expect(delays).toEqual(schedule);
    expect(store.getState().status).toBe(afterPass);
    if (afterPass === "running") {
      expect(outcomeOf(store)).toMatchObject({ progressMessage: "confirming_billing", error: "billing_reconciliation_failed", hasDraft: true });
      expect(JSON.parse(record()!).accountId).toBe(accounts.a.uid);
      await store.getState().confirmBilling();
    }
    expect(outcomeOf(store)).toMatchObject({ status: "ready", billingState: "settled", actualChargeAgorot: 150 });
    expect(record()).toBeNull();
  });

  it("a draft is not ready while its acknowledgment answers only the quote: it waits for the learner", async () => {
    const store = pageStore();
    const { run } = await quotedRun(store, { acknowledgeAs: "quoted" });
    await run;
    expect(outcomeOf(store)).toMatchObject({ status: "running", error: "billing_reconciliation_failed", hasDraft: true });
    // Giving it up releases the reservation.
    await store.getState().cancelGeneration();
    expect(outcomeOf(store)).toMatchObject({ status: "cancelled", billingState: "released", hasDraft: false });
    expect(service.generations()[0]).toMatchObject({ state: "released", balanceAgorot: 2000 });
  });
});

describe("cancelling a hosted generation", () => {
  it("while it streams: the quote is cancelled at once, the request aborted, and its own failure ignored", async () => {
    const store = pageStore();
    const { quote, run } = await quotedRun(store, { holdBeforeResult: true });
    await vi.waitFor(() => expect(store.getState().progressMessage).toBe("generating_section_2_of_2"));
    await store.getState().cancelGeneration();
    await run;
    expect(outcomeOf(store)).toEqual({
      status: "cancelled",
      progressMessage: "cancelled",
      error: "",
      billingState: "released",
      actualChargeAgorot: 0,
      availableBalanceAgorot: 2000,
      hasDraft: false,
    });
    await vi.waitFor(() => expect(service.requests().find((r) => r.path === "/v1/generate-exam")!.aborted).toBe(true));
    expect(service.requests().find((r) => r.path === "/v1/generation-cancellation")!.body).toEqual({ quoteId: quote.quoteId });
    expect(record()).toBeNull();
  });

  it("while its charge settles: the settlement turns into a cancellation", async () => {
    const store = pageStore();
    holdWaits();
    const { run } = await quotedRun(store, { acknowledgeAs: "pending" });
    await vi.waitFor(() => expect(delays).toEqual([200]));
    await store.getState().cancelGeneration();
    gate!.open();
    await run;
    expect(outcomeOf(store)).toMatchObject({ status: "cancelled", billingState: "released", hasDraft: false });
    expect(paths().filter((p) => p === "generation-cancellation")).toHaveLength(1);
  });

  it("once ready: discarding the draft asks nothing of the service", async () => {
    const store = pageStore();
    const { run } = await quotedRun(store);
    await run;
    const before = service.requests().length;
    store.getState().clear();
    expect(outcomeOf(store)).toMatchObject({ status: "idle", hasDraft: false });
    expect(service.requests()).toHaveLength(before);
  });
});

describe("the recovery record", () => {
  it("lets a reloaded page settle the quote of its account's interrupted run, and no other account's", async () => {
    const first = pageStore();
    const { quote } = await quotedRun(first, { holdBeforeResult: true, afterDrop: "pending" });
    await vi.waitFor(() => expect(first.getState().progressMessage).toBe("generating_section_2_of_2"));
    // The page goes away mid-stream: its connection closes and the reservation stays held.
    first.getState().handleAccountChange(null);
    await vi.waitFor(() => expect(service.generations()[0].state).toBe("pending"));
    await vi.waitFor(() => expect(service.requests().find((r) => r.path === "/v1/generate-exam")!.aborted).toBe(true));
    expect(JSON.parse(record()!)).toEqual({ accountId: accounts.a.uid, quoteId: quote.quoteId });

    const reloaded = pageStore();
    const uidB = await signInAs("b");
    reloaded.getState().handleAccountChange(uidB);
    expect(reloaded.getState().status).toBe("idle");
    expect(record()).not.toBeNull();

    const uidA = await signInAs("a");
    reloaded.getState().handleAccountChange(uidA);
    expect(outcomeOf(reloaded)).toMatchObject({ status: "running", progressMessage: "confirming_billing" });
    await vi.waitFor(() => expect(reloaded.getState().status).toBe("cancelled"));
    expect(outcomeOf(reloaded)).toMatchObject({ billingState: "released", availableBalanceAgorot: 2000 });
    expect(record()).toBeNull();
    const cancellation = service.requests().find((r) => r.path === "/v1/generation-cancellation")!;
    expect([cancellation.uid, cancellation.body]).toEqual([uidA, { quoteId: quote.quoteId }]);
  });

  it.each([
    ["no record", null],
    ["text that is no JSON", "{"],
    ["an empty quote", JSON.stringify({ accountId: "x", quoteId: "" })],
    ["a quote that is a number", JSON.stringify({ accountId: "x", quoteId: 7 })],
  ])("counts for nothing when it is %s", (_name, text) => {
    if (text !== null) storage.setItem(BILLING_RECOVERY_KEY, text.replace('"x"', JSON.stringify(accounts.a.uid)));
    const store = pageStore();
    store.getState().handleAccountChange(accounts.a.uid);
    expect(store.getState().status).toBe("idle");
  });
});

describe("two accounts on one computer", () => {
  it("never see each other's generation, and one's calls never go out under the other's sign-in", async () => {
    const store = pageStore();
    const { quote: quoteA, run: runA } = await quotedRun(store, { holdBeforeResult: true });
    await vi.waitFor(() => expect(store.getState().progressMessage).toBe("generating_section_2_of_2"));

    const uidB = await signInAs("b");
    store.getState().handleAccountChange(uidB);
    expect(store.getState()).toMatchObject({ status: "idle", accountId: "", draft: null });
    await runA;
    expect(store.getState().status).toBe("idle");

    service.generation({});
    const quoteB = await requestGenerationQuote(skeleton);
    await store.getState().startGeneration(uidB, skeleton, "standard", template, "", undefined, "off", quoteB);
    expect(store.getState()).toMatchObject({ status: "ready", accountId: uidB });
    expect(store.getState().claimDraft(accounts.a.uid)).toBeUndefined();
    expect(store.getState().status).toBe("ready");

    const uidA = await signInAs("a");
    store.getState().handleAccountChange(uidA);
    expect(store.getState()).toMatchObject({ status: "idle", draft: null });

    const namesQuoteA = (body: unknown) => JSON.stringify(body).includes(quoteA.quoteId);
    expect(service.requests().filter((r) => r.uid === uidB && namesQuoteA(r.body))).toEqual([]);
    expect(service.requests().filter((r) => namesQuoteA(r.body)).every((r) => r.uid === accounts.a.uid)).toBe(true);
  });
});
