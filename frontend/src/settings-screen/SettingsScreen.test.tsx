import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { useDocumentPreferences } from "../foundation/documentPreferences";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountPrefs, ProviderSettings, WorkerJobRequest, WorkerMessage } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { SettingsScreen } from "./SettingsScreen";
import { createTestAccount, withTestIdentityService } from "../foundation/sign-in/testIdentityService";

// The settings screen in its frame, with the document following the preference store as the root component
// has it, signed in at the identity-service emulator, and the core's commands answered by the bridge's
// stand-in from a small in-memory store.

let bridge: FakeBridge;
let core: { provider: ProviderSettings; prefs: AccountPrefs; runJob: (request: WorkerJobRequest) => WorkerMessage; failing: Set<string> };

withTestIdentityService();
beforeAll(async () => {
  const { user } = await createTestAccount("settings");
  useAuthStore.getState().applyUser({ uid: user.uid, displayName: "Dana", email: user.email });
}, 90_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en", theme: "light", textSize: "medium" });
  core = {
    provider: { active: "nolvex", providers: {} },
    prefs: { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false },
    runJob: (request) => ({ jobId: request.jobId, type: "result", payload: { ok: true, message: "Connected.", models: ["m"] } }),
    failing: new Set(),
  };
  bridge = installFakeBridge();
  const failIf = (command: string) => {
    if (core.failing.has(command)) throw "database is locked";
  };
  bridge.handle("get_provider_settings", () => (failIf("get_provider_settings"), structuredClone(core.provider)));
  bridge.handle("set_provider_settings", ({ settings }) => (failIf("set_provider_settings"), (core.provider = settings), null));
  bridge.handle("get_account_prefs", () => (failIf("get_account_prefs"), structuredClone(core.prefs)));
  bridge.handle("set_account_prefs", ({ json }) => (failIf("set_account_prefs"), (core.prefs = json), null));
  bridge.handle("run_job", ({ request }) => core.runJob(request));
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  setCloudMode(false);
  vi.useRealTimers();
});

const calls = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

function WithDocument() {
  useDocumentPreferences();
  return <SettingsScreen />;
}

async function openSettings(path = "/settings", loads = ["get_provider_settings", "get_account_prefs"]) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <WithDocument />
    </MemoryRouter>,
  );
  await screen.findByRole("heading", { level: 1, name: "Settings" });
  await waitFor(() => expect(bridge.calls.map((c) => c.command)).toEqual(expect.arrayContaining(loads)));
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const threshold = (i: number) => document.getElementById(`account-grade-threshold-${i}`) as HTMLInputElement;
const apply = () => button("Apply grading settings") as HTMLButtonElement;
const alerts = () => screen.queryAllByRole("alert").map((alert) => alert.textContent);

describe("the settings screen", () => {
  it("opens on the preferences tab, or on billing with the AI-source card open", async () => {
    await openSettings();
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Preferences");
    cleanup();
    await openSettings("/settings?tab=billing");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Billing");
    expect(document.getElementById("billing-plan-heading")!.getAttribute("aria-expanded")).toBe("true");
    expect(document.getElementById("billing-history-panel-content")!.getAttribute("aria-hidden")).toBe("true");
  });

  it("changes theme, text size and language for the whole application at once", async () => {
    await openSettings();
    fireEvent.click(button("Dark"));
    fireEvent.click(button("Large"));
    expect([document.documentElement.dataset.theme, document.documentElement.dataset.textSize]).toEqual(["dark", "large"]);
    expect(button("Large").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(button("עברית"));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["he", "rtl"]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("הגדרות");
    expect(screen.getByRole("button", { name: "English" })).toBeTruthy();
    expect(usePreferenceStore.getState()).toMatchObject({ theme: "dark", textSize: "large", language: "he" });
  });

  it("shows the signed-in address", async () => {
    await openSettings();
    expect(document.querySelector(".preference-account-email")!.textContent).toBe(useAuthStore.getState().email);
  });
});

describe("the grade scale", () => {
  it.each<[string, Array<[number, string]>]>([
    ["a falling pair", [[1, "85"], [2, "80"]]],
    ["a fraction", [[0, "70.5"]]],
    ["an emptied field", [[3, ""]]],
    ["a value above 99", [[4, "100"]]],
  ])("refuses %s: the message shows and Apply is off", async (_name, edits) => {
    await openSettings();
    await waitFor(() => expect(apply().disabled).toBe(false));
    for (const [i, value] of edits) fireEvent.change(threshold(i), { target: { value } });
    expect(alerts()).toEqual(["Thresholds must strictly increase from left to right."]);
    expect(apply().disabled).toBe(true);
    fireEvent.click(apply());
    expect(calls("set_account_prefs")).toEqual([]);
  });

  it("applies a valid scale with the descriptions switch, and says so until the next edit", async () => {
    await openSettings();
    await waitFor(() => expect(apply().disabled).toBe(false));
    [60, 72, 81, 90, 97].forEach((value, i) => fireEvent.change(threshold(i), { target: { value: String(value) } }));
    fireEvent.click(screen.getByRole("switch", { name: "Show grade descriptions" }));
    fireEvent.click(apply());
    await screen.findByText("Grading settings saved.");
    expect(calls("set_account_prefs").at(-1)!.json).toEqual({ englishFocus: false, gradeScale: [60, 72, 81, 90, 97], showGradeDescriptions: true });

    fireEvent.change(threshold(0), { target: { value: "61" } });
    expect(screen.queryByText("Grading settings saved.")).toBeNull();
  });

  it("shows a stored scale with fractions as it is, but will not apply it until it is whole", async () => {
    core.prefs = { englishFocus: false, gradeScale: [55.5, 70, 80, 90, 95], showGradeDescriptions: false };
    await openSettings();
    await waitFor(() => expect(threshold(0).value).toBe("55.5"));
    expect(apply().disabled).toBe(true);
  });

  it("says when it cannot save", async () => {
    core.failing.add("set_account_prefs");
    await openSettings();
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    await waitFor(() => expect(alerts()).toEqual(["Profile grading settings could not be saved."]));
  });
});

describe("English focus", () => {
  it("saves the stored preferences with only the switch changed, never grade edits not yet applied", async () => {
    core.prefs = { englishFocus: false, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: true };
    await openSettings();
    const focus = screen.getByRole("switch", { name: "English vocabulary focus" });
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.change(threshold(1), { target: { value: "40" } });
    fireEvent.click(screen.getByRole("switch", { name: "Show grade descriptions" }));

    fireEvent.click(focus);
    await waitFor(() => expect(focus.getAttribute("aria-checked")).toBe("true"));
    expect(calls("set_account_prefs")).toEqual([
      { accountId: useAuthStore.getState().uid, json: { englishFocus: true, gradeScale: [50, 60, 70, 80, 90], showGradeDescriptions: true } },
    ]);
    // The edits are still on screen, still unapplied.
    expect([threshold(1).value, apply().disabled]).toEqual(["40", true]);

    // Applied afterwards, the scale goes with the switch as it now stands.
    fireEvent.change(threshold(1), { target: { value: "65" } });
    fireEvent.click(apply());
    await screen.findByText("Grading settings saved.");
    expect(core.prefs).toEqual({ englishFocus: true, gradeScale: [50, 65, 70, 80, 90], showGradeDescriptions: false });
  });

  it("does not flip when the save fails, and says so under the switch", async () => {
    await openSettings();
    await waitFor(() => expect(apply().disabled).toBe(false));
    core.failing.add("set_account_prefs");
    const focus = screen.getByRole("switch", { name: "English vocabulary focus" });
    fireEvent.click(focus);
    await waitFor(() => expect(alerts()).toEqual(["The English focus setting could not be saved."]));
    expect(focus.getAttribute("aria-checked")).toBe("false");
  });

  it("and Apply do nothing when the preferences could not be loaded", async () => {
    core.failing.add("get_account_prefs");
    await openSettings();
    await waitFor(() => expect(alerts()).toEqual(["Profile grading settings could not be loaded."]));
    fireEvent.click(screen.getByRole("switch", { name: "English vocabulary focus" }));
    fireEvent.change(threshold(0), { target: { value: "50" } });
    expect(apply().disabled).toBe(true);
    fireEvent.click(apply());
    expect(calls("set_account_prefs")).toEqual([]);
  });
});

describe("the AI source", () => {
  const baseUrl = () => document.getElementById("provider-base-url") as HTMLInputElement;
  const model = () => document.getElementById("provider-model") as HTMLInputElement | HTMLSelectElement;
  // A build with the hosted service names it (nothing listens there: these tests never reach it).
  beforeEach(() => void (bridge.bridge.testAccountServiceUrl = "http://127.0.0.1:9/"));

  it("in a build without the hosted service, opens a stored hosted choice on the local source, storing nothing until saved", async () => {
    delete bridge.bridge.testAccountServiceUrl;
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect(button(/^Local AI/).getAttribute("aria-pressed")).toBe("true"));
    expect([button("Ollama").getAttribute("aria-pressed"), baseUrl().value]).toEqual(["true", "http://127.0.0.1:11434/v1"]);
    expect(calls("set_provider_settings")).toEqual([]);
    fireEvent.change(model(), { target: { value: "llama3" } });
    fireEvent.click(button("Save"));
    await screen.findByText("Saved.");
    expect(core.provider).toEqual({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "llama3" } } });
  });

  it("keeps a source chosen while the stored settings were still loading", async () => {
    core.provider = { active: "nolvex", providers: { lmstudio: { base_url: "http://127.0.0.1:1234/v1", model: "qwen" } } };
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    bridge.handle("get_provider_settings", (() => held.then(() => structuredClone(core.provider))) as never);
    await openSettings("/settings?tab=billing");
    fireEvent.click(button(/^Local AI/));
    await act(async () => release());
    await waitFor(() => expect((button("Save") as HTMLButtonElement).disabled).toBe(false));
    expect([button(/^Local AI/).getAttribute("aria-pressed"), button("LM Studio").getAttribute("aria-pressed"), baseUrl().value, model().value]).toEqual(
      ["true", "true", "http://127.0.0.1:1234/v1", "qwen"],
    );
  });

  it("chooses Ollama with its preset the first time, and keeps an edited address across presets", async () => {
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect((button("Save AI choice") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/^Local AI/));
    expect([baseUrl().value, model().value]).toEqual(["http://127.0.0.1:11434/v1", ""]);
    expect(button("Ollama").getAttribute("aria-pressed")).toBe("true");

    fireEvent.change(baseUrl(), { target: { value: "http://localhost:9999/v1" } });
    fireEvent.click(button("LM Studio"));
    expect(baseUrl().value).toBe("http://127.0.0.1:1234/v1");
    fireEvent.click(button("Ollama"));
    expect(baseUrl().value).toBe("http://localhost:9999/v1");

    // Back and forth through the hosted card, the first preset with a configuration comes back.
    fireEvent.click(button(/^Nolvex tokens/));
    expect(screen.queryByRole("button", { name: "Ollama" })).toBeNull();
    fireEvent.click(button(/^Local AI/));
    expect(baseUrl().value).toBe("http://localhost:9999/v1");
  });

  it("tests a loopback address through the worker and offers the models it lists", async () => {
    core.provider = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "mine" } } };
    core.runJob = (request) => ({ jobId: request.jobId, type: "result", payload: { ok: true, message: "Connected.", models: ["m", "llama3:latest"] } });
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect(baseUrl().value).toBe("http://127.0.0.1:11434/v1"));
    fireEvent.click(button("Test connection"));
    await screen.findByText("Connection succeeded.");
    const select = model() as HTMLSelectElement;
    expect(select.tagName).toBe("SELECT");
    expect([...select.options].map((o) => o.value)).toEqual(["mine", "m", "llama3:latest"]);
    fireEvent.change(select, { target: { value: "m" } });
    fireEvent.click(button("Save"));
    await screen.findByText("Saved.");
    expect(core.provider).toEqual({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } });
  });

  it.each([
    ["chooses the only model a server lists when none is chosen", "", "qwen3:4b"],
    ["keeps a chosen model when the server lists one other", "mine", "mine"],
  ])("%s", async (_, stored, chosen) => {
    core.provider = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: stored } } };
    core.runJob = (request) => ({ jobId: request.jobId, type: "result", payload: { ok: true, message: "Connected.", models: ["qwen3:4b"] } });
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect(baseUrl().value).toBe("http://127.0.0.1:11434/v1"));
    fireEvent.click(button("Test connection"));
    await screen.findByText("Connection succeeded.");
    expect(model().value).toBe(chosen);
    fireEvent.click(button("Save"));
    await screen.findByText("Saved.");
    expect(core.provider.providers.ollama?.model).toBe(chosen);
  });

  it("says why an address elsewhere cannot be used", async () => {
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect((button("Save AI choice") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/^Local AI/));
    const hint = () => document.getElementById("provider-base-url-not-local")?.textContent ?? null;
    expect(hint()).toBeNull();
    for (const [address, shown] of [
      ["http://192.168.1.20:11434/v1", true],
      ["http://[::1]:11434/v1", true],
      ["http://localhost:11434/v1", false],
      ["", false],
    ] as const) {
      fireEvent.change(baseUrl(), { target: { value: address } });
      expect(hint() !== null).toBe(shown);
    }
    fireEvent.change(baseUrl(), { target: { value: "http://10.0.0.2:1234/v1" } });
    expect(hint()).toBe(
      "This address is not on this computer. Local AI talks only to a model server on this computer: use localhost as its host.",
    );
  });

  it("refuses an address on another computer without calling anything", async () => {
    core.provider = { active: "ollama", providers: { ollama: { base_url: "http://192.168.1.20:11434/v1", model: "m" } } };
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect(baseUrl().value).toBe("http://192.168.1.20:11434/v1"));
    fireEvent.click(button("Refresh models"));
    await waitFor(() => expect(alerts()).toEqual(["Connection failed: provider_not_configured"]));
    expect(calls("run_job")).toEqual([]);
    expect(model().tagName).toBe("INPUT");
  });

  it("shows the Saved toast for a while after a save", async () => {
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect((button("Save AI choice") as HTMLButtonElement).disabled).toBe(false));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => fireEvent.click(button("Save AI choice")));
    expect(document.querySelector(".settings-toast")?.textContent).toBe("Saved.");
    act(() => vi.advanceTimersByTime(2499));
    expect(document.querySelector(".settings-toast")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector(".settings-toast")).toBeNull();
  });

  it("keeps the save buttons off and says so when the settings cannot be loaded, and reports a failed save", async () => {
    core.failing.add("get_provider_settings");
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect(alerts()).toContain("Could not load provider settings."));
    expect((button("Save AI choice") as HTMLButtonElement).disabled).toBe(true);
    cleanup();

    core.failing = new Set(["set_provider_settings"]);
    await openSettings("/settings?tab=billing");
    await waitFor(() => expect((button("Save AI choice") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button("Save AI choice"));
    await waitFor(() => expect(alerts()).toContain("Could not save provider settings."));
  });

  it("in hosted mode offers only to save the hosted choice", async () => {
    setCloudMode(true);
    core.provider = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } };
    await openSettings("/settings?tab=billing", []);
    const card = document.getElementById("billing-plan-panel-content")!;
    expect(within(card).queryByRole("button", { name: /Local AI|Ollama/ })).toBeNull();
    expect(document.getElementById("provider-base-url")).toBeNull();
    expect(card.textContent).toContain("Nolvex automatically uses a tested model");
    fireEvent.click(button("Save AI choice"));
    await waitFor(() => expect(calls("set_provider_settings")).toEqual([{ accountId: useAuthStore.getState().uid, settings: { active: "nolvex", providers: {} } }]));
    expect(calls("get_provider_settings")).toEqual([]);
  });
});

describe("the billing cards", () => {
  it("open one at a time, by click or key, with the chevrons mirrored in Hebrew", async () => {
    await openSettings("/settings?tab=billing");
    const plan = document.getElementById("billing-plan-heading")!;
    const history = document.getElementById("billing-history-panel-heading")!;
    const chevrons = () => [plan, history].map((heading) => heading.querySelector(".billing-panel-chevron")!.textContent);
    expect(chevrons()).toEqual(["⌄", "‹"]);

    const keyReachedPage = vi.fn();
    document.addEventListener("keydown", keyReachedPage);
    fireEvent.keyDown(history, { key: "Enter" });
    document.removeEventListener("keydown", keyReachedPage);
    expect(keyReachedPage).not.toHaveBeenCalled();
    expect([plan.getAttribute("aria-expanded"), history.getAttribute("aria-expanded")]).toEqual(["false", "true"]);
    expect(document.querySelector(".billing-panel")!.classList.contains("billing-panel-history-active")).toBe(true);
    const closed = document.getElementById("billing-plan-panel-content")!;
    expect([closed.getAttribute("aria-hidden"), closed.hasAttribute("inert")]).toEqual(["true", true]);
    expect(chevrons()).toEqual(["›", "⌄"]);

    act(() => usePreferenceStore.getState().setLanguage("he"));
    expect(chevrons()).toEqual(["‹", "⌄"]);
    fireEvent.click(plan);
    expect(chevrons()).toEqual(["⌄", "›"]);
  });
});
