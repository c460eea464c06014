import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import type { ProviderSettings, WorkerMessage } from "../../platform";
import { resolveHostedRoute, runHostedOrLocalJob } from "../account-service/hostedAiClient";
import { setCloudMode } from "../mode";
import { createTestAccount, withTestIdentityService } from "../sign-in/testIdentityService";
import { loadAccountPrefs, normalizeAccountPrefs, saveAccountPrefs } from "./settingsRepository";
import { isLoopbackUrl, testProviderConnection } from "./providerSettings";
import { loadProviderSettings, requireLocalProvider, saveProviderSettings } from "./settingsRepository";

// The provider and preference clients in local mode against the bridge's stand-in, with the account id of
// a real sign-in at the identity-service emulator.

const DEFAULTS = { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false };

// The table the core and the worker are held to as well.
const loopbackTable: { url: string; loopback: boolean }[] = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../../testdata/loopback/urls.json"), "utf8"),
);

describe("loopback addresses", () => {
  it.each(loopbackTable.map(({ url, loopback }) => [url, loopback] as const))("%j is loopback: %s", (url, expected) => {
    expect(isLoopbackUrl(url)).toBe(expected);
  });
});

describe("normalising study preferences", () => {
  it.each<[string, unknown, object]>([
    ["null", null, DEFAULTS],
    ["a list", [1, 2], DEFAULTS],
    ["switches not stored as true", { englishFocus: "true", showGradeDescriptions: 1 }, DEFAULTS],
    ["switches stored as true", { englishFocus: true, showGradeDescriptions: true }, { ...DEFAULTS, englishFocus: true, showGradeDescriptions: true }],
    ["a scale with a text among its values", { gradeScale: [54, "x", 70, 80, 90, 95] }, { ...DEFAULTS, gradeScale: [54, 70, 80, 90, 95] }],
    ["a scale with null and nested values among its own", { gradeScale: [50, null, [1], 60, 70, 80, 90] }, { ...DEFAULTS, gradeScale: [50, 60, 70, 80, 90] }],
    ["a scale with a repeated value", { gradeScale: [55, 70, 70, 90, 95] }, DEFAULTS],
    ["a scale starting at 0", { gradeScale: [0, 70, 80, 90, 95] }, DEFAULTS],
    ["a scale ending at 100", { gradeScale: [55, 70, 80, 90, 100] }, DEFAULTS],
    ["a scale with fractions", { gradeScale: [55.5, 70, 80, 90, 95] }, { ...DEFAULTS, gradeScale: [55.5, 70, 80, 90, 95] }],
    ["six rising values", { gradeScale: [50, 55, 70, 80, 90, 95] }, DEFAULTS],
    ["a scale that is not a list", { gradeScale: "55,70,80,90,95" }, DEFAULTS],
  ])("%s", (_name, raw, expected) => {
    expect(normalizeAccountPrefs(raw)).toEqual(expected);
  });

  it("hands each caller a copy of the default scale of its own", () => {
    const first = normalizeAccountPrefs(null);
    first.gradeScale[0] = 1;
    expect(normalizeAccountPrefs(undefined).gradeScale).toEqual([55, 70, 80, 90, 95]);
  });
});

describe("resolving the route of an AI request", () => {
  const local = (config?: object, active = "ollama") => ({ active, providers: config ? { ollama: config } : {} }) as ProviderSettings;
  it.each<[string, ProviderSettings, unknown]>([
    ["the hosted provider in a build with the hosted service", { active: "nolvex", providers: {} }, { path: "/v1/x" }],
    ["the hosted provider in a build without it", { active: "nolvex", providers: {} }, "provider_not_configured"],
    ["a configured local provider", local({ base_url: "http://127.0.0.1:11434/v1", model: "llama3" }), null],
    ["a local provider on another computer", local({ base_url: "http://192.168.1.20:11434/v1", model: "llama3" }), "provider_not_configured"],
    ["a local provider without a model", local({ base_url: "http://127.0.0.1:11434/v1", model: "   " }), "provider_not_configured"],
    ["a local provider without configuration", local(), "provider_not_configured"],
    ["an unknown provider", local({ base_url: "http://127.0.0.1:11434/v1", model: "m" }, "openai"), "provider_not_configured"],
  ])("%s", (name, settings, expected) => {
    const fake = installFakeBridge();
    if (name.includes("with the hosted service")) fake.bridge.testAccountServiceUrl = "http://127.0.0.1:9/";
    let outcome: unknown;
    try {
      outcome = resolveHostedRoute(settings, "/v1/x");
    } catch (error) {
      outcome = (error as Error).message;
    }
    fake.uninstall();
    expect(outcome).toEqual(expected);
  });
});

describe("in local mode, signed in", () => {
  let bridge: FakeBridge;
  let uid: string;

  withTestIdentityService();
  beforeAll(async () => {
    uid = (await createTestAccount("prefs")).uid;
  }, 90_000);
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => {
    bridge.uninstall();
    setCloudMode(false);
  });

  const commands = () => bridge.calls.map((call) => call.command);

  it("load provider settings without a hosted entry, keeping the active key as stored", async () => {
    bridge.handle("get_provider_settings", () => ({
      active: "nolvex",
      providers: { nolvex: { base_url: "x", model: "y" }, ollama: { base_url: "http://localhost:11434/v1", model: "m" } } as ProviderSettings["providers"],
    }));
    expect(await loadProviderSettings()).toEqual({ active: "nolvex", providers: { ollama: { base_url: "http://localhost:11434/v1", model: "m" } } });
    expect(bridge.calls[0].args).toEqual({ accountId: uid });
  });

  it("save provider settings without a hosted entry", async () => {
    bridge.handle("set_provider_settings", () => null);
    const settings = { active: "ollama", providers: { nolvex: { base_url: "x", model: "y" }, ollama: { base_url: "http://127.0.0.1:1/v1", model: "m" } } };
    await saveProviderSettings(settings as ProviderSettings);
    expect(bridge.calls[0].args).toEqual({ accountId: uid, settings: { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:1/v1", model: "m" } } } });
  });

  it.each<[string, object, string]>([
    ["a loopback address and a model", { active: "ollama", providers: { ollama: { base_url: "http://localhost:11434/v1", model: "llama3" } } }, "ok"],
    ["a model of three spaces", { active: "ollama", providers: { ollama: { base_url: "http://localhost:11434/v1", model: "   " } } }, "provider_not_configured"],
    ["another provider", { active: "openai", providers: { ollama: { base_url: "http://localhost:11434/v1", model: "m" } } }, "provider_not_configured"],
    ["a local-network address", { active: "lmstudio", providers: { lmstudio: { base_url: "http://10.0.0.5:1234/v1", model: "m" } } }, "provider_not_configured"],
    ["a blank address", { active: "lmstudio", providers: { lmstudio: { base_url: " ", model: "m" } } }, "provider_not_configured"],
  ])("require a usable local provider: %s", async (_name, settings, expected) => {
    bridge.handle("get_provider_settings", () => settings as ProviderSettings);
    const outcome = await requireLocalProvider().then(() => "ok", (error: Error) => error.message);
    expect(outcome).toBe(expected);
  });

  it("run a job locally when a local provider is configured, without building its body", async () => {
    const settings = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } } as ProviderSettings;
    bridge.handle("get_provider_settings", () => settings);
    let built = false;
    const outcome = await runHostedOrLocalJob("/v1/x", async () => ((built = true), {}));
    expect([outcome, built]).toEqual([{ hosted: false, settings }, false]);

    bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: {} }));
    // Left as the code: the screen localizes it.
    await expect(runHostedOrLocalJob("/v1/x", {})).rejects.toThrow(/^provider_not_configured$/);
  });

  it("in hosted mode, name the hosted provider without asking the core", async () => {
    setCloudMode(true);
    expect(await loadProviderSettings()).toEqual({ active: "nolvex", providers: {} });
    await expect(requireLocalProvider()).rejects.toThrow("provider_not_configured");
    expect(commands()).toEqual([]);
  });

  it("test a connection through the worker job, and never send a remote address anywhere", async () => {
    const sent: unknown[] = [];
    let answer: () => WorkerMessage = () => ({ jobId: "j", type: "result", payload: { ok: true, message: "Connected.", models: ["m", "llama3:latest"] } });
    bridge.handle("run_job", ({ request }) => (sent.push(request), answer()));

    expect(await testProviderConnection({ base_url: "http://192.168.1.20:11434/v1", model: "m" })).toEqual({ ok: false, message: "provider_not_configured", models: [] });
    expect(sent).toEqual([]);

    expect(await testProviderConnection({ base_url: "http://127.0.0.1:11434/v1", model: "m" })).toEqual({ ok: true, message: "Connected.", models: ["m", "llama3:latest"] });
    expect(sent[0]).toMatchObject({ kind: "test_connection", payload: { baseUrl: "http://127.0.0.1:11434/v1", apiKey: "", model: "m" } });
    expect((sent[0] as { jobId: string }).jobId).toMatch(/^test-connection-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    answer = () => ({ jobId: "j", type: "result" });
    expect(await testProviderConnection({ base_url: "http://localhost/v1", model: "" })).toEqual({ ok: true, message: "connected", models: [] });
    answer = () => ({ jobId: "j", type: "result", payload: { ok: "yes", models: ["a", 3] } });
    expect(await testProviderConnection({ base_url: "http://localhost/v1", model: "" })).toEqual({ ok: false, message: "", models: ["a"] });
    answer = () => {
      throw "worker program not found";
    };
    expect(await testProviderConnection({ base_url: "http://localhost/v1", model: "" })).toEqual({ ok: false, message: "worker program not found", models: [] });
  });

  it("load study preferences normalised and save them as given", async () => {
    bridge.handle("get_account_prefs", () => ({ englishFocus: true, gradeScale: [1, 2, 3], showGradeDescriptions: false }));
    bridge.handle("set_account_prefs", () => null);
    expect(await loadAccountPrefs(uid)).toEqual({ ...DEFAULTS, englishFocus: true });
    const prefs = { englishFocus: false, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: true };
    await saveAccountPrefs(uid, prefs);
    expect(bridge.calls.map((call) => [call.command, call.args])).toEqual([
      ["get_account_prefs", { accountId: uid }],
      ["set_account_prefs", { accountId: uid, json: prefs }],
    ]);
  });
});
