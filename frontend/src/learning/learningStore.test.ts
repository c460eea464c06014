import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { appStorage } from "../foundation/appStorage";
import { AppError } from "../platform";
import { LEARNING_SESSION_KEY, setLearningServices, type HostedOrLocal } from "../foundation/learning-service/learningRepository";
import type { LearningResult } from "../foundation/learning-service/learningOutputs";
import { setGenerationStatusSource, useLearningStore } from "./learningStore";

// The account service as the store meets it: each learning call takes the next scripted answer (a value, or
// a failure), and the recorded bodies show what was asked.
interface Call {
  body: { input: Record<string, unknown>; learningSessionId?: string; learningRequestId?: string };
  settle: (outcome: { payload?: unknown; error?: unknown; billing?: number }) => void;
}

let calls: Call[];
let packCalls: Array<{ sessionId: string; purchaseId: string }>;
let packOutcomes: Array<() => unknown>;
let fake: FakeBridge;
let uuids: number;

const store = () => useLearningStore.getState();

const bundle = {
  results: [
    { outputType: "summary", title: "Cells", answer: "Cells divide." },
    { outputType: "key_concepts", title: "Cells", concepts: [{ term: "Nucleus", explanation: "Holds DNA" }] },
    { outputType: "learning_path", title: "Cells", steps: [{ step: "Read", detail: "Ch. 1" }] },
  ],
};

function outline(slides: number): LearningResult {
  return {
    outputType: "presentation_outline",
    title: "Deck",
    slides: Array.from({ length: slides }, (_, i) => ({ slideTitle: `S${i}`, bullets: [] })),
  };
}

// Waits until the n-th call has been made.
async function call(n: number): Promise<Call> {
  for (let i = 0; i < 50 && calls.length < n; i++) await Promise.resolve();
  expect(calls.length).toBeGreaterThanOrEqual(n);
  return calls[n - 1];
}

// Starts a request, lets the service answer it, and waits for the store to take the answer in.
async function answered(start: () => Promise<boolean>, outcome: Parameters<Call["settle"]>[0]): Promise<boolean> {
  const before = calls.length;
  const started = start();
  const c = await call(before + 1);
  c.settle(outcome);
  return started;
}

beforeEach(() => {
  calls = [];
  packCalls = [];
  packOutcomes = [];
  uuids = 0;
  fake = installFakeBridge();
  fake.handle("cancel_job", () => null);
  appStorage.removeItem(LEARNING_SESSION_KEY);
  setGenerationStatusSource(() => "idle");
  setLearningServices({
    currentAccountId: () => "learner-1",
    requireAccountId: () => "learner-1",
    randomUUID: () => `uuid-${++uuids}`,
    runHostedOrLocalJob: async (_path, input) => {
      const body = (await input()) as Call["body"];
      return new Promise<HostedOrLocal>((resolve, reject) => {
        calls.push({
          body,
          settle: ({ payload, error, billing }) => {
            if (error !== undefined) reject(error);
            else resolve({ hosted: true, payload, ...(billing !== undefined ? { learningBilling: { availableResponses: billing } } : {}) });
          },
        });
      });
    },
    requestJson: async <T,>(path: string, _signal?: AbortSignal, body?: unknown) => {
      if (path === "/v1/learning-workspace-pack") {
        packCalls.push(body as { sessionId: string; purchaseId: string });
        return (packOutcomes.shift() ?? (() => ({ availableResponses: 10 })))() as T;
      }
      return { initialized: true, availableResponses: 4 } as T;
    },
  });
  store().handleAccountChange("learner-1");
  store().initializeLanguage("en");
});

afterEach(() => {
  fake.uninstall();
  setLearningServices();
});

describe("asking", () => {
  it("refuses without a question, a language, or while the workspace or a generation is busy", async () => {
    const before = { ...store() };
    await expect(store().startRequest()).resolves.toBe(false);
    store().setQuestion("Cells?");
    store().handleAccountChange("learner-1"); // no language again
    store().setQuestion("Cells?");
    await expect(store().startRequest()).resolves.toBe(false);
    store().initializeLanguage("he");
    setGenerationStatusSource(() => "running");
    await expect(store().startRequest()).resolves.toBe(false);
    expect(calls).toEqual([]);
    expect(store().status).toBe(before.status);
    // A follow-up needs an answer or a trail to continue.
    setGenerationStatusSource(() => "idle");
    await expect(store().askFollowUp("more", "more")).resolves.toBe(false);
  });

  it("a first question asks for the study bundle, caches each result and empties the composer", async () => {
    store().setQuestion("  What are cells? ");
    await answered(() => store().startRequest(), { payload: bundle, billing: 7 });
    expect(calls[0].body).toEqual({
      input: { question: "What are cells?", answerLanguage: "en", depth: "standard", outputType: "study_bundle" },
      learningSessionId: store().sessionId,
      learningRequestId: expect.any(String),
    });
    const s = store();
    expect(s.status).toBe("ready");
    expect(s.answer).toEqual(bundle.results[0]);
    expect(Object.keys(s.outputCache).sort()).toEqual(["key_concepts", "learning_path", "summary"]);
    expect(s.question).toBe("");
    expect(s.topicQuestion).toBe("What are cells?");
    expect(s.remainingResponses).toBe(7);

    // A cached output needs no request; an outline of another length does.
    await expect(store().transformResult("key_concepts", "text")).resolves.toBe(true);
    expect(store().answer).toEqual(bundle.results[1]);
    expect(calls).toHaveLength(1);
  });

  it("an outline cached with 5 slides is asked again for 7, and kept for 5", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle });
    await answered(() => store().transformResult("presentation_outline", "summary text", "Deck", 5), { payload: outline(5) });
    expect(calls[1].body.input).toEqual({
      question: "Cells",
      answerLanguage: "en",
      depth: "standard",
      transform: { sourceType: "summary", sourceText: "summary text", targetType: "presentation_outline", slideCount: 5 },
    });
    // The transform kept the bundle's cache and added the outline.
    expect(Object.keys(store().outputCache).sort()).toEqual(["key_concepts", "learning_path", "presentation_outline", "summary"]);
    await expect(store().transformResult("presentation_outline", "x", "", 5)).resolves.toBe(true);
    expect(calls).toHaveLength(2);
    await answered(() => store().transformResult("presentation_outline", "x", "", 7), { payload: outline(7) });
    expect(calls).toHaveLength(3);
    expect(store().answer?.slides).toHaveLength(7);
  });

  it("an answer without a title is refused; the request can be retried", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: { results: [{ outputType: "summary", answer: "no title" }] } });
    expect(store().status).toBe("failed");
    expect(store().error).toBe("learning request returned invalid answer");
    await answered(() => store().retryRequest(), { payload: bundle });
    expect(store().status).toBe("ready");
    expect(calls[1].body.input.question).toBe("Cells");
  });
});

describe("follow-ups", () => {
  it("continue the topic question with the typed text as the instruction, and keep a trail", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle });
    store().setQuestion("Explain it simply");
    await answered(() => store().askFollowUp("Explain it simply", "Explain it simply"), { payload: { answer: "Tiny rooms." } });
    expect(calls[1].body.input).toEqual({
      question: "Cells",
      answerLanguage: "en",
      depth: "standard",
      followUp: { instruction: "Explain it simply", continuedAnswer: "Cells\n\nCells divide." },
    });
    expect(store().trail).toEqual([{ prompt: "Explain it simply", answer: "Tiny rooms." }]);
    expect(store().question).toBe("");

    // The next follow-up continues the last trail answer.
    await answered(() => store().askFollowUp("And?", "And?"), { error: new Error("offline") });
    expect((calls[2].body.input.followUp as { continuedAnswer: string }).continuedAnswer).toBe("Tiny rooms.");
    // A failed follow-up keeps the answer and the trail and gives the prompt back.
    const s = store();
    expect(s.status).toBe("ready");
    expect(s.followUpError).toBe("offline");
    expect(s.question).toBe("And?");
    expect(s.answer).toEqual(bundle.results[0]);
    expect(s.trail).toHaveLength(1);
  });

  it("an answer without `answer` is refused", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle });
    await answered(() => store().askFollowUp("p", "i"), { payload: { text: "x" } });
    expect(store().followUpError).toBe("learning follow-up returned invalid answer");
  });
});

describe("response packs", () => {
  it("a question past the allowance opens the prompt; a purchase repeats it with new ids", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { error: new AppError("learning_allowance_required") });
    let s = store();
    expect(s.status).toBe("idle");
    expect(s.billingPrompt).toBe(true);
    expect(s.question).toBe("Cells");
    expect(s.error).toBe("");

    const approving = store().approveLearningPack();
    const again = await call(2);
    expect(store().billingPrompt).toBe(false);
    expect(store().remainingResponses).toBe(10);
    again.settle({ payload: bundle });
    await expect(approving).resolves.toBe(true);
    s = store();
    expect(s.status).toBe("ready");
    expect(again.body.input.question).toBe("Cells");
    expect(again.body.learningRequestId).not.toBe(calls[0].body.learningRequestId);
    expect(packCalls).toEqual([{ sessionId: s.sessionId, purchaseId: expect.any(String) }]);
  });

  it("a failed purchase keeps the prompt open, and trying again is the same purchase", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { error: new AppError("learning_allowance_required") });
    packOutcomes.push(() => {
      throw new AppError("offline", "You are offline.");
    });
    await expect(store().approveLearningPack()).resolves.toBe(false);
    expect(store().billingPrompt).toBe(true);
    expect(store().billingPurchasePending).toBe(false);
    expect(store().error).toBe("You are offline.");

    const approving = store().approveLearningPack();
    (await call(2)).settle({ payload: bundle });
    await approving;
    expect(packCalls).toHaveLength(2);
    expect(packCalls[1].purchaseId).toBe(packCalls[0].purchaseId);

    // A later prompt is a new purchase.
    store().setQuestion("Atoms");
    await answered(() => store().startRequest(), { error: new AppError("learning_allowance_required") });
    const third = store().approveLearningPack();
    (await call(4)).settle({ payload: bundle });
    await third;
    expect(packCalls[2].purchaseId).not.toBe(packCalls[0].purchaseId);
  });

  it("dismissing the prompt after a follow-up returns to the answer with the prompt in the composer", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle });
    await answered(() => store().askFollowUp("Why?", "Why?"), { error: new AppError("learning_allowance_required") });
    expect(store().billingPrompt).toBe(true);
    store().dismissBillingPrompt();
    const s = store();
    expect(s.status).toBe("ready");
    expect(s.question).toBe("Why?");
    expect(s.requestMode).toBeNull();
    expect(s.purchaseId).toBeNull();
  });
});

describe("material, topics and accounts", () => {
  it("attaching material keeps the answer but empties the trail and the cache, and drops a running request", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle });
    await answered(() => store().askFollowUp("p", "i"), { payload: { answer: "a" } });
    const material = { label: "notes.pdf", text: "notes", truncated: false, groundingMode: "material_only" as const };
    store().setMaterial(material);
    let s = store();
    expect(s.answer).toEqual(bundle.results[0]);
    expect(s.trail).toEqual([]);
    expect(s.outputCache).toEqual({});

    // A regeneration with the material, interrupted by removing it: cancelled, and its late answer dropped.
    const regenerating = store().regenerateWithMaterial("with notes");
    const pending = await call(3);
    expect(pending.body.input).toMatchObject({ previousAnswer: "Cells\n\nCells divide.", outputType: "summary", material: { text: "notes", groundingMode: "material_only" } });
    const jobId = store().activeJobId;
    store().removeMaterial();
    expect(fake.calls).toContainEqual({ command: "cancel_job", args: { request: { jobId } } });
    expect(store().status).toBe("ready");
    pending.settle({ payload: { outputType: "summary", title: "Late", answer: "late" } });
    await regenerating;
    s = store();
    expect(s.answer?.title).toBe("Cells");
    expect(s.material).toBeNull();
  });

  it("a new topic starts a new session; an account change takes that account's session", async () => {
    store().setQuestion("Cells");
    await answered(() => store().startRequest(), { payload: bundle, billing: 5 });
    const session = store().sessionId;
    store().newTopic();
    let s = store();
    expect(s.sessionId).not.toBe(session);
    expect(s.remainingResponses).toBeNull();
    expect(s.answer).toBeNull();
    expect(s.answerLanguage).toBe("en");

    const mine = store().sessionId;
    store().handleAccountChange(null);
    expect(JSON.parse(appStorage.getItem(LEARNING_SESSION_KEY) ?? "")).toMatchObject({ accountId: "anonymous" });
    store().handleAccountChange("learner-1");
    s = store();
    expect(s.sessionId).not.toBe(mine); // the anonymous entry replaced the learner's
    expect(s.answerLanguage).toBeNull();
    expect(s.depth).toBe("standard");
  });
});
