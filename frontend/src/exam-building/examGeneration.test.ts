// The generation client: the quote check, quote renewal, the result hash, and the choice and running of the
// local path (the core's commands through the fake bridge; the signed-in account from the identity-service
// emulator; the hosted provider's route against the scripted account service).
import { createHash } from "node:crypto";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import type { Json, ProviderSettings } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { CloudError } from "../foundation/account-service/cloudErrors";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import type { ExamSkeleton } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { setCloudMode } from "../foundation/mode";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import {
  cancelRunningGeneration,
  generateExam,
  parseGenerationQuote,
  QUOTE_RENEWAL_MIN_MS,
  quoteRenewalDelayMs,
  requestGenerationQuote,
} from "./examGeneration";
import { buildAdaptivePlan } from "../foundation/exam/adaptivePlanning";
import { memoryStorage } from "../foundation/appStorage";
import { buildBlockSkeleton } from "./blockSkeleton";
import { buildExamSkeleton } from "./examSkeleton";
import { resultHashOf } from "../foundation/account-service/generationDelivery";
import { createGenerationStore, defaultGenerationServices } from "./generationStore";

describe("a quote answer", () => {
  const quote = {
    quoteId: "q-1",
    currentBalanceAgorot: 1000,
    estimatedChargeAgorot: 150,
    temporaryReservationAgorot: 400,
    sufficientCredit: true,
    expiresAt: "2030-01-01T10:00:00Z",
  };

  it("keeps its six fields and drops the others", () => {
    expect(parseGenerationQuote({ ...quote, currency: "ILS", note: {} })).toEqual(quote);
  });

  it.each<[string, unknown]>([
    ["an empty quote id", { ...quote, quoteId: "" }],
    ["a negative balance", { ...quote, currentBalanceAgorot: -20 }],
  ])("passes with %s", (_name, answer) => {
    expect(parseGenerationQuote(answer)).toEqual(answer);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a list", [quote]],
    ["an amount with a fraction", { ...quote, estimatedChargeAgorot: 12.5 }],
    ["an amount beyond a safe integer", { ...quote, temporaryReservationAgorot: 2 ** 53 }],
    ["an amount written as text", { ...quote, currentBalanceAgorot: "1000" }],
    ["an infinite amount", { ...quote, currentBalanceAgorot: Infinity }],
    ["a credit flag written as text", { ...quote, sufficientCredit: "true" }],
    ["an expiry that is no date", { ...quote, expiresAt: "soon" }],
    ["no quote id", { ...quote, quoteId: undefined }],
  ])("is refused when it is %s", (_name, answer) => {
    expect(parseGenerationQuote(answer)).toBeNull();
  });
});

describe("renewing a quote", () => {
  const now = Date.parse("2030-01-01T10:00:00Z");
  it.each([
    ["at its expiry", "2030-01-01T10:05:00Z", 300_000],
    ["not sooner than the minimum when it expires at once", "2030-01-01T10:00:00.200Z", QUOTE_RENEWAL_MIN_MS],
    ["never, when it arrived expired", "2030-01-01T09:59:59Z", null],
    ["never, when it expires this very moment", "2030-01-01T10:00:00Z", null],
  ])("happens %s", (_name, expiresAt, delay) => {
    expect(quoteRenewalDelayMs({ expiresAt }, now)).toBe(delay);
  });
});

describe("the result hash", () => {
  const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");
  it.each([
    ["white space between tokens", '{ "b" : 1 ,\t"a" : [ 1.50 , 2e0 ] }', '{"b":1,"a":[1.5,2]}'],
    ["integer-named members first, in numeric order", '{"z":0,"10":1,"2":2,"a":3}', '{"2":2,"10":1,"z":0,"a":3}'],
    ["only quotation mark, reverse solidus and controls escaped", '"\\u00e9 \\/ \\"q\\" \\\\ \\u0001 \\n"', '"é / \\"q\\" \\\\ \\u0001 \\n"'],
    ["a lone surrogate in lower-case hex", '"\\uD800x"', '"\\ud800x"'],
    ["numbers in their shortest form", "[1e20, 1e21, 0.1, -0, 100.0]", "[100000000000000000000,1e+21,0.1,0,100]"],
  ])("is that of the compact text: %s", async (_name, line, compact) => {
    expect(await resultHashOf(JSON.parse(line))).toBe(sha256(compact));
  });
});

describe("choosing and running the path of a generation in local mode", () => {
  let service: AccountService;
  let fake: FakeBridge;
  let uid: string;

  withTestAccountService((started) => (service = started));

  beforeAll(async () => {
    uid = (await createTestAccount("local-generation")).uid;
  }, 90_000);

  const local: ProviderSettings = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } };

  beforeEach(() => {
    setCloudMode(false);
    fake = installFakeBridge();
    fake.handle("get_provider_settings", () => local);
  });

  afterEach(() => {
    fake.uninstall();
  });

  const template = {
    id: "reading-practice",
    name: "Reading practice",
    timing: "10 minutes",
    durationMinutes: 10,
    questionCount: 4,
    difficulty: "medium",
    sections: ["Words", "Reading"],
    sectionTypes: ["multiple_choice", "reading_comprehension"],
    sectionItemCounts: [3, 1],
    sectionPointsPerQuestion: [1, 2],
    contentLanguage: "en" as const,
    shortened: { timing: "5 minutes", durationMinutes: 5, questionCount: 2 },
  };
  const skeleton: ExamSkeleton = { ...buildExamSkeleton(template, "Rivers"), vocabularyWords: ["flood"] };
  const stripped = structuredClone(skeleton);
  delete stripped.sections[1].passage;

  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  }

  const calls = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args);

  it("runs the core's job, hears only its own progress, and stops listening when it ends", async () => {
    const answer = deferred<Json>();
    fake.handle("generate_exam", () => answer.promise as unknown as Json);
    const progress: string[] = [];
    const parent = { ...skeleton, adaptivePlan: { mode: "section", blocks: [] } };
    const run = generateExam(skeleton, (m) => progress.push(m), "Notes on rivers", "q-not-sent", parent);
    await vi.waitFor(() => expect(calls("generate_exam")).toHaveLength(1));

    const { request } = calls("generate_exam")[0] as { request: { jobId: string } };
    expect(request).toEqual({ jobId: expect.stringMatching(/^generate-[0-9a-f-]{36}$/), accountId: uid, skeleton: stripped,
      materialText: "Notes on rivers", vocabularyWords: ["flood"] });
    for (const payload of [
      { jobId: "generate-other", type: "progress", message: "generating_section_1_of_9" },
      { jobId: request.jobId, type: "progress", message: "preparing_worker" },
      { jobId: request.jobId, type: "progress" },
      { jobId: request.jobId, type: "result", payload: {} },
    ])
      fake.emit("ai-generation-job", payload);
    const draft = draftFromSkeleton(stripped);
    answer.resolve(draft as unknown as Json);

    expect(await run).toEqual({ draft });
    expect(progress).toEqual(["preparing_worker", ""]);
    expect(fake.subscriptions.size).toBe(0);
    expect(service.requests()).toEqual([]);
  });

  it("cancels the running job in the core by its id, and rejects with the core's text", async () => {
    const answer = deferred<Json>();
    fake.handle("generate_exam", () => answer.promise as unknown as Json);
    fake.handle("cancel_job", () => {
      answer.reject("cancelled");
      return null;
    });
    const run = generateExam(skeleton, () => {});
    await vi.waitFor(() => expect(calls("generate_exam")).toHaveLength(1));
    await cancelRunningGeneration();
    await expect(run).rejects.toMatchObject({ message: "cancelled" });
    const { request } = calls("generate_exam")[0] as { request: { jobId: string } };
    expect(calls("cancel_job")).toEqual([{ request: { jobId: request.jobId } }]);
    expect(fake.subscriptions.size).toBe(0);
  });

  it("is cancelled before it starts when the cancel comes while the provider is still being looked up", async () => {
    const settings = deferred<ProviderSettings>();
    fake.handle("get_provider_settings", () => settings.promise as unknown as ProviderSettings);
    const run = generateExam(skeleton, () => {});
    await vi.waitFor(() => expect(calls("get_provider_settings")).toHaveLength(1));
    await cancelRunningGeneration();
    settings.resolve(local);
    await expect(run).rejects.toMatchObject({ code: "cancelled" });
    expect(calls("generate_exam")).toEqual([]);
  });

  it("refuses a local provider that is not on this computer without starting anything", async () => {
    fake.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://192.168.1.20:11434/v1", model: "m" } } }));
    await expect(generateExam(skeleton, () => {})).rejects.toThrow("provider_not_configured");
    expect(calls("generate_exam")).toEqual([]);
  });

  it("goes to the account service with the hosted provider active, although hosted mode is off", async () => {
    fake.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    const quote = await requestGenerationQuote(skeleton);
    const result = await generateExam(skeleton, () => {}, undefined, quote.quoteId);
    expect(result.draft.questions).toHaveLength(4);
    expect(typeof result.acknowledge).toBe("function");
    expect(calls("generate_exam")).toEqual([]);
    expect(service.requests().map((r) => [r.path, r.uid, r.body])).toEqual([
      ["/v1/generation-quote", uid, { skeleton: stripped, vocabularyWords: ["flood"] }],
      ["/v1/generate-exam", uid, { skeleton: stripped, vocabularyWords: ["flood"], quoteId: quote.quoteId }],
    ]);
  });

  it("writes the first block of an adaptive exam with the hosted provider, into the exam's shell, billed as the whole exam", async () => {
    fake.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    const words = { ...template, sectionItemCounts: [3, 3], questionCount: 6, sectionTypes: ["multiple_choice", "true_false"] };
    const base = buildExamSkeleton(words, "Rivers");
    const full: ExamSkeleton = { ...base, adaptivePlan: buildAdaptivePlan(base.sections) };
    const block0 = buildBlockSkeleton(full, full.adaptivePlan!, 0, 50);
    const quote = await requestGenerationQuote(full);
    const store = createGenerationStore({ ...defaultGenerationServices(), storage: memoryStorage(), wait: async () => {} });
    const shell = { ...full, questions: [], validation: [] };
    await store.getState().startGeneration(uid, block0, "standard", words, "", { shell, billingSkeleton: full, blockSectionIndex: 0 }, "section", quote);

    const { status, draft, billingState } = store.getState();
    expect([status, billingState]).toEqual(["ready", "settled"]);
    expect(draft!.questions.map((q) => [q.id, q.sectionIndex])).toEqual([0, 1, 2].map((n) => [`${full.id}:q${n}`, 0]));
    expect([draft!.adaptivePlan, draft!.fundedAiParentJobId, draft!.fundedAiSettledBlockIndex]).toEqual([
      full.adaptivePlan,
      `job-${quote.quoteId}`,
      0,
    ]);
    const generation = service.requests().find((r) => r.path === "/v1/generate-exam")!;
    expect(generation.body).toEqual({ skeleton: block0, quoteId: quote.quoteId, adaptiveParentSkeleton: full, adaptiveBlockIndex: 0 });
  });

  it("in hosted mode never prices or starts an adaptive exam, whose later blocks the service cannot write", async () => {
    setCloudMode(true);
    try {
      const adaptive = { ...skeleton, adaptivePlan: { mode: "section", blocks: [{ sectionIndex: 0, questionCount: 3 }] } };
      const refused = (error: unknown) => error instanceof CloudError && error.code === "adaptive_not_supported";
      await expect(requestGenerationQuote(adaptive).catch(refused)).resolves.toBe(true);
      await expect(generateExam(skeleton, () => {}, undefined, "q-1", adaptive).catch(refused)).resolves.toBe(true);
      expect(service.requests()).toEqual([]);
    } finally {
      setCloudMode(false);
    }
  });
});
