import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { AppError, type ProviderSettings } from "../../platform";
import { appStorage } from "../appStorage";
import { setCloudMode } from "../mode";
import {
  buyResponsePack,
  cancelLearningRequest,
  LEARNING_SESSION_KEY,
  learningSessionId,
  requestLearning,
  setLearningServices,
  startLearningSession,
  type HostedOrLocal,
  type LearningServices,
} from "./learningRepository";

const local: ProviderSettings = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } };

let fake: FakeBridge;
let account: string | null;
let uuids: number;

function services(extra: Partial<LearningServices> = {}): void {
  setLearningServices({
    requireAccountId: () => {
      if (account === null) throw new Error("account_id_required");
      return account;
    },
    currentAccountId: () => account,
    randomUUID: () => `uuid-${++uuids}`,
    ...extra,
  });
}

beforeEach(() => {
  fake = installFakeBridge();
  account = "learner-1";
  uuids = 0;
  appStorage.removeItem(LEARNING_SESSION_KEY);
  setCloudMode(false);
  services();
});

afterEach(() => {
  fake.uninstall();
  setLearningServices();
  setCloudMode(false);
});

describe("requestLearning with a local model server", () => {
  it("sends the job to the core with the account and every given part of the input, and answers as it came", async () => {
    fake.handle("get_provider_settings", () => local);
    const answer = { title: "T", answer: "A", extra: 1 };
    fake.handle("learning_request", () => answer);

    await expect(
      requestLearning({
        question: "Q",
        answerLanguage: "he",
        material: { text: "notes", groundingMode: "material_only" },
        transform: { sourceType: "summary", sourceText: "s", targetType: "presentation_outline", slideCount: 7 },
        jobId: "learning-x",
        depth: "thorough",
      }),
    ).resolves.toBe(answer);
    const call = fake.calls.find((c) => c.command === "learning_request");
    expect(call?.args).toEqual({
      request: {
        jobId: "learning-x",
        accountId: "learner-1",
        question: "Q",
        answerLanguage: "he",
        depth: "thorough",
        material: { text: "notes", groundingMode: "material_only" },
        transform: { sourceType: "summary", sourceText: "s", targetType: "presentation_outline", slideCount: 7 },
      },
    });
    // Absent parts are not sent at all, and a job id is made when none is given.
    await requestLearning({ question: "Q2", answerLanguage: "en" });
    const second = fake.calls.filter((c) => c.command === "learning_request")[1];
    expect(second.args).toEqual({
      request: {
        jobId: expect.stringMatching(/^learning-uuid-\d+$/),
        accountId: "learner-1",
        question: "Q2",
        answerLanguage: "en",
        depth: "standard",
      },
    });
  });

  it.each<[string, ProviderSettings | null, string]>([
    ["a local server elsewhere", { active: "ollama", providers: { ollama: { base_url: "http://10.0.0.5:11434/v1", model: "m" } } }, "provider_not_configured"],
    ["a local server without a model", { active: "lmstudio", providers: { lmstudio: { base_url: "http://localhost:1234/v1", model: " " } } }, "provider_not_configured"],
    ["the hosted source, not reachable from this page", { active: "nolvex", providers: {} }, "unavailable"],
  ])("refuses %s before any job", async (_, settings, message) => {
    fake.handle("get_provider_settings", () => settings as ProviderSettings);
    await expect(requestLearning({ question: "Q", answerLanguage: "en" })).rejects.toThrow(message);
    expect(fake.calls.some((c) => c.command === "learning_request")).toBe(false);
  });

  it("rejects with the core's text", async () => {
    fake.handle("get_provider_settings", () => local);
    fake.handle("learning_request", () => {
      throw "learning request returned no answer";
    });
    await expect(requestLearning({ question: "Q", answerLanguage: "en" })).rejects.toMatchObject({ message: "learning request returned no answer" });
  });
});

describe("requestLearning through the account service", () => {
  it("posts the body with the session and request ids, reports billing and answers the payload", async () => {
    setCloudMode(true);
    const bodies: unknown[] = [];
    services({
      runHostedOrLocalJob: async (path, input) => {
        bodies.push({ path, body: await input() });
        return { hosted: true, payload: { answer: "ok" }, learningBilling: { availableResponses: 3 } } as HostedOrLocal;
      },
    });
    const onBilling = vi.fn();
    await expect(
      requestLearning({ question: "Q", answerLanguage: "en", outputType: "study_bundle", ids: { sessionId: "s1", requestId: "r1", onBilling } }),
    ).resolves.toEqual({ answer: "ok" });
    expect(onBilling).toHaveBeenCalledWith({ availableResponses: 3 });
    // The flashcards name their job instead of a session.
    await requestLearning({ question: "Q", answerLanguage: "en", outputType: "flashcards", ids: { flashcardJobId: "flashcards-1" } });
    expect(bodies).toEqual([
      {
        path: "/v1/learning-request",
        body: {
          input: { question: "Q", answerLanguage: "en", depth: "standard", outputType: "study_bundle" },
          learningSessionId: "s1",
          learningRequestId: "r1",
        },
      },
      {
        path: "/v1/learning-request",
        body: { input: { question: "Q", answerLanguage: "en", depth: "standard", outputType: "flashcards" }, flashcardJobId: "flashcards-1" },
      },
    ]);
    expect(fake.calls).toEqual([]);
  });

  it("is unavailable in hosted mode when the route is not the hosted one", async () => {
    setCloudMode(true);
    services({ runHostedOrLocalJob: async () => ({ hosted: false, settings: local }) });
    await expect(requestLearning({ question: "Q", answerLanguage: "en" })).rejects.toMatchObject({ code: "unavailable" });
    expect(fake.calls).toEqual([]);
  });
});

describe("cancelLearningRequest", () => {
  it("aborts a hosted request and, in local mode, cancels the job in the core", async () => {
    let signal: AbortSignal | undefined;
    services({
      runHostedOrLocalJob: (_path, _input, _progress, s) => {
        signal = s;
        return new Promise((_, reject) => s.addEventListener("abort", () => reject(new AppError("cancelled"))));
      },
    });
    fake.handle("cancel_job", () => null);
    const running = requestLearning({ question: "Q", answerLanguage: "en", jobId: "learning-7" });
    await vi.waitFor(() => expect(signal).toBeDefined());
    await cancelLearningRequest("learning-7");
    await expect(running).rejects.toMatchObject({ code: "cancelled" });
    expect(fake.calls).toEqual([{ command: "cancel_job", args: { request: { jobId: "learning-7" } } }]);

    // Nothing to name, or hosted mode: nothing for the core.
    await cancelLearningRequest("");
    setCloudMode(true);
    await cancelLearningRequest("learning-8");
    expect(fake.calls).toHaveLength(1);
  });
});

describe("the learning session", () => {
  it("keeps one session per account and starts a new one for another account or an unreadable entry", () => {
    const first = learningSessionId();
    expect(first).toBe("uuid-1");
    expect(learningSessionId()).toBe(first);
    expect(JSON.parse(appStorage.getItem(LEARNING_SESSION_KEY) ?? "")).toEqual({ accountId: "learner-1", sessionId: first });

    account = "learner-2";
    expect(learningSessionId()).toBe("uuid-2");
    account = null;
    expect(learningSessionId()).toBe("uuid-3");
    expect(JSON.parse(appStorage.getItem(LEARNING_SESSION_KEY) ?? "")).toEqual({ accountId: "anonymous", sessionId: "uuid-3" });

    for (const entry of ["not json", "null", '{"accountId":"anonymous","sessionId":""}', '{"accountId":"anonymous"}']) {
      appStorage.setItem(LEARNING_SESSION_KEY, entry);
      expect(learningSessionId()).toMatch(/^uuid-/);
      expect(learningSessionId()).toBe(learningSessionId());
    }
    expect(startLearningSession()).not.toBe(learningSessionId("someone-else"));
  });

  it("buys a pack under the purchase id it is given", async () => {
    const bodies: unknown[] = [];
    services({
      requestJson: async <T,>(path: string, _signal?: AbortSignal, body?: unknown) => {
        bodies.push({ path, body });
        return { availableResponses: 20 } as T;
      },
    });
    await expect(buyResponsePack("s1", "p1")).resolves.toEqual({ availableResponses: 20 });
    expect(bodies).toEqual([{ path: "/v1/learning-workspace-pack", body: { sessionId: "s1", purchaseId: "p1" } }]);
  });
});
