// The exam builder and its word-bank tab on their route, in local mode: the core's commands answered by a
// small in-memory word bank behind the bridge's stand-in, the account of a real sign-in at the
// identity-service emulator.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { ProviderSettings, WordBankRow } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { ExamBuilderScreen } from "./ExamBuilderScreen";
import { ephemeralTemplateFromStructure } from "./templateModel";
import { resetSavedTemplateCache } from "./templateRepository";

let identity: TestIdentityService;
let uid: string;
let bridge: FakeBridge;
let location: { pathname: string; state: unknown };
let englishFocus: boolean;
let provider: ProviderSettings;
let extraction: () => { text: string; truncated: boolean };

const AMIRNET = "amirnet-english-practice";
const word = (english: string, n: number): WordBankRow => ({
  id: `w${n}`,
  english,
  translations: [`תרגום ${n}`],
  source: "nolvex",
  learned: false,
  has_override: false,
  cefr: "B1",
  ngsl_rank: n,
  needs_practice: false,
});
// Sixty words; this week's set is the first twenty.
const BANK = Array.from({ length: 60 }, (_, i) => word(`word${String(i + 1).padStart(2, "0")}`, i + 1));
const WEEK = BANK.slice(0, 20);

function installCore() {
  bridge.handle("get_provider_settings", () => provider);
  bridge.handle("get_account_prefs", () => ({ englishFocus, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false }));
  bridge.handle("list_templates", () => ({ templates: [], skipped_count: 0 }));
  bridge.handle("get_weekly_set", () => WEEK.map((w) => w.id));
  bridge.handle("list_word_bank", ({ filter, search, offset, limit }) => {
    const matching = filter === "week" ? WEEK : BANK.filter((w) => w.english.includes(search.toLowerCase()));
    return { rows: matching.slice(offset, offset + limit), total: matching.length };
  });
  // A draw of all words starts past this week's, so that it has words to fill with.
  bridge.handle("draw_word_pool", ({ pool, count }) => ({ rows: (pool === "all" ? BANK.slice(20) : BANK).slice(0, count), pool_total: 40 }));
  bridge.handle("extract_material_file", () => extraction());
}

function Probe() {
  const here = useLocation();
  location = { pathname: here.pathname, state: here.state };
  return null;
}

function open(state: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: "/exam/new/builder", state }]}>
      <Routes>
        <Route path="/exam/new/builder" element={<ExamBuilderScreen />} />
        <Route path="*" element={null} />
      </Routes>
      <Probe />
    </MemoryRouter>,
  );
}

const calls = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);
const chip = (group: string, name: string) => within(screen.getByRole("group", { name: group })).getByRole("button", { name }) as HTMLButtonElement;
const pressed = (group: string) =>
  within(screen.getByRole("group", { name: group }))
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-pressed") === "true")
    .map((b) => b.textContent);
const rowWords = () => [...document.querySelectorAll(".builder-wordbank-row")].map((row) => row.querySelector("strong")?.textContent);
const reviewCost = () => screen.getByRole("button", { name: "Review cost" }) as HTMLButtonElement;

async function openWordBankTab() {
  fireEvent.click(await screen.findByRole("tab", { name: "English Word Bank" }));
  await waitFor(() => expect(rowWords().length).toBeGreaterThan(0));
}

beforeAll(async () => {
  identity = await startTestIdentityService();
  uid = (await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("builder-screen"), "a long password")).user.uid;
}, 90_000);
afterAll(() => identity?.stop(), 60_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
  resetSavedTemplateCache();
  englishFocus = true;
  provider = { active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } };
  extraction = () => ({ text: "Cells divide by mitosis.", truncated: false });
  bridge = installFakeBridge();
  installCore();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  setCloudMode(false);
});

describe("opening the builder", () => {
  it("shows a built-in template with its focus, lengths and settings", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    expect(screen.getByRole("heading", { level: 2, name: "Amirnet-style English practice" })).toBeTruthy();
    expect(document.querySelector(".builder-summary-meta")?.textContent).toBe("23 questions · English");
    expect((screen.getByLabelText("Focus and instructions") as HTMLTextAreaElement).value).toMatch(/^Create a balanced Amirnet-style/);
    expect(pressed("Test length")).toEqual(["Standard"]);
    expect(within(screen.getByRole("group", { name: "Test length" })).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Standard",
      "Shortened",
      "Extended",
    ]);
    expect(pressed("Difficulty")).toEqual(["Medium"]);
    await waitFor(() => expect(reviewCost().disabled).toBe(false));

    fireEvent.click(chip("Test length", "Shortened"));
    fireEvent.click(chip("Difficulty", "Hard"));
    expect([pressed("Test length"), pressed("Difficulty")]).toEqual([["Shortened"], ["Hard"]]);
    expect(document.querySelector(".builder-summary-meta")?.textContent).toBe("13 questions · English");
  });

  it.each<[string, unknown]>([
    ["another account's state", { accountId: "someone-else", templateId: AMIRNET }],
    ["a template nobody knows", { accountId: "", templateId: "no-such-template" }],
  ])("goes back to the templates with %s", async (_name, state) => {
    const own = state as { accountId: string };
    if (own.accountId === "") own.accountId = uid;
    open(state);
    await waitFor(() => expect(location.pathname).toBe("/exam/new/template"));
  });

  it("starts a sample's one-use template of mixed difficulty at medium, with the sample's text as material", async () => {
    const template = ephemeralTemplateFromStructure({ sections: [{ title: "Part A", type: "multiple_choice", count: 6 }], detectedLanguage: "en", truncated: true });
    open({ accountId: uid, ephemeralTemplate: template, difficulty: "mixed", initialMaterialText: "Sample text", initialMaterialTruncated: true });
    expect(pressed("Difficulty")).toEqual(["Medium"]);
    expect(document.querySelector(".builder-material-compact .sample-file-name")?.textContent).toBe("Sample text");
    expect(screen.getByText(/^This document is long/)).toBeTruthy();
  });
});

describe("focus and material", () => {
  it("asks for the material a template needs, then for a focus, marking the focus tab", async () => {
    open({ accountId: uid, templateId: "generic-multi-section-exam" });
    expect(screen.getByText("Required", { selector: ".required-label" })).toBeTruthy();
    await waitFor(() => expect(reviewCost().disabled).toBe(false));

    fireEvent.click(reviewCost());
    expect(screen.getByRole("alert").textContent).toBe("This template requires pasted or uploaded material before generation.");
    const focusTab = await screen.findByRole("tab", { name: /Focus & material/ });
    expect([focusTab.getAttribute("aria-invalid"), focusTab.textContent]).toEqual(["true", "Focus & materialNeeds attention"]);

    fireEvent.change(screen.getByLabelText("Pasted material"), { target: { value: "Chapter 3: cell division." } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.change(screen.getByLabelText("Focus and instructions"), { target: { value: "  " } });
    fireEvent.click(reviewCost());
    const focus = screen.getByLabelText("Focus and instructions");
    expect([focus.getAttribute("aria-invalid"), focus.getAttribute("aria-describedby"), screen.getByRole("alert").id]).toEqual([
      "true",
      "topic-focus-error",
      "topic-focus-error",
    ]);
    expect(calls("generate_exam")).toEqual([]);
  });

  it("keeps a chosen adaptive mode while material rules it out, and applies it again once the material is cleared", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    fireEvent.click(chip("Adjust difficulty between sections", "Adjusts between sections"));
    expect(screen.getByText("6 planned AI calls")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Add study material" }));
    fireEvent.change(screen.getByLabelText("Pasted material"), { target: { value: "x".repeat(50_001) } });
    const section = chip("Adjust difficulty between sections", "Adjusts between sections");
    expect([section.disabled, pressed("Adjust difficulty between sections")]).toEqual([true, ["Fixed difficulty"]]);
    expect(document.getElementById("adaptive-mode-reason")?.textContent).toMatch(/^Not available with attached material/);
    expect(screen.queryByText(/^This document is long/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.getByText(/^This document is long/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(pressed("Adjust difficulty between sections")).toEqual(["Adjusts between sections"]);
    expect(screen.getByRole("button", { name: "Add study material" })).toBeTruthy();
  });

  it("takes material from a file, and says why a file gave none", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    fireEvent.click(screen.getByRole("button", { name: "Add study material" }));
    fireEvent.change(screen.getByLabelText("Pasted material"), { target: { value: "typed first" } });
    fireEvent.click(screen.getByRole("button", { name: "Upload file" }));
    const pick = (name: string) =>
      fireEvent.change(document.querySelector(".sample-file-input")!, { target: { files: [new File(["%PDF"], name, { type: "" })] } });

    extraction = () => {
      throw "no_extractable_text";
    };
    pick("scan.pdf");
    await screen.findByText("No extractable text — scanned documents are not supported.");
    expect(calls("extract_material_file")).toHaveLength(1);

    extraction = () => ({ text: "Cells divide by mitosis.", truncated: false });
    pick("Biology notes.docx");
    await screen.findByText("Uploaded material");
    expect(screen.getByTitle("Biology notes.docx").textContent).toBe("Biology notes.docx");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("offers no adaptive exam in hosted mode, where the service cannot write its later sections", async () => {
    setCloudMode(true);
    open({ accountId: uid, templateId: AMIRNET });
    await waitFor(() => expect(reviewCost().disabled).toBe(false));
    expect(chip("Adjust difficulty between sections", "Adjusts between sections").disabled).toBe(true);
    expect(document.getElementById("adaptive-mode-reason")?.textContent).toMatch(/^Not available with Nolvex cloud/);
    expect(bridge.calls.filter((call) => !call.command.startsWith("plugin:"))).toEqual([]);
  });

  it("advises a larger model for Hebrew content on a model server of this computer", async () => {
    open({ accountId: uid, templateId: "hebrew-practice" });
    await screen.findByText(/^Small local models often produce poor Hebrew\./);
    expect(screen.queryByRole("tab")).toBeNull();
  });
});

describe("the word-bank tab", () => {
  it("lists this week's set once it exists, keeps unchecked words across tabs, and counts what the exam uses", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    await openWordBankTab();
    expect(calls("get_weekly_set").length).toBe(1);
    expect(calls("list_word_bank")).toEqual([
      { accountId: uid, filter: "week", search: "", offset: 0, limit: 50, weekKey: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), levels: [], sort: "alpha" },
    ]);
    expect(rowWords()).toEqual(WEEK.map((w) => w.english));
    fireEvent.click(screen.getByRole("checkbox", { name: /word01/ }));
    expect(screen.getByText("This exam will use these 19 words.")).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Focus & material" }));
    fireEvent.click(screen.getByRole("tab", { name: "English Word Bank" }));
    expect([(screen.getByRole("checkbox", { name: /word01/ }) as HTMLInputElement).checked, calls("list_word_bank").length]).toEqual([false, 1]);

    fireEvent.click(chip("Word pool", "All"));
    await waitFor(() => expect(rowWords().length).toBe(15));
    expect((screen.getByRole("checkbox", { name: /word21/ }) as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByRole("button", { name: "Groups" })).toBeNull();
  });

  it("clamps the count of a drawn pool, and adds a searched word once", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    await openWordBankTab();
    fireEvent.click(chip("Word pool", "Not learned"));
    const count = (await screen.findByRole("spinbutton")) as HTMLInputElement;
    await waitFor(() => expect(rowWords().length).toBe(15));
    const draws = () => calls("draw_word_pool").filter((args) => args.pool === "not_learned").map((args) => args.count);
    fireEvent.change(count, { target: { value: "0" } });
    await waitFor(() => expect(rowWords().length).toBe(1));
    fireEvent.change(count, { target: { value: "99" } });
    await waitFor(() => expect(rowWords().length).toBe(40));
    fireEvent.change(count, { target: { value: "40" } });
    expect([count.value, draws()]).toEqual(["40", [15, 1, 40]]);

    const search = screen.getByLabelText("Add a word");
    fireEvent.change(search, { target: { value: "WORD0" } });
    fireEvent.click(await screen.findByRole("button", { name: /word05/ }));
    expect([rowWords().length, (search as HTMLInputElement).value]).toEqual([40, ""]);
    fireEvent.click(chip("Word pool", "My words"));
    await waitFor(() => expect(rowWords().length).toBe(50));
    fireEvent.change(search, { target: { value: "Word50" } });
    fireEvent.click(await screen.findByRole("button", { name: /word50/ }));
    expect(rowWords().length).toBe(50);
    fireEvent.change(search, { target: { value: "word59" } });
    fireEvent.click(await screen.findByRole("button", { name: /word59/ }));
    expect(rowWords().slice(-2)).toEqual(["word50", "word59"]);

    // A pool that holds the added word takes it over: it is shown once, and no longer carried as added.
    fireEvent.click(chip("Word pool", "All"));
    await waitFor(() => expect(rowWords()[0]).toBe("word21"));
    expect([rowWords().length, rowWords().filter((w) => w === "word59").length]).toEqual([40, 1]);
    fireEvent.click(chip("Word pool", "My words"));
    await waitFor(() => expect(rowWords()[0]).toBe("word01"));
    expect(rowWords()).not.toContain("word59");
  });

  it("offers to fill the rest from the word bank once a draw has words not chosen", async () => {
    open({ accountId: uid, templateId: AMIRNET });
    await openWordBankTab();
    const fill = await screen.findByRole("button", { name: "Fill the rest from the word bank" });
    expect(calls("draw_word_pool")).toEqual([{ accountId: uid, pool: "all", count: 40, weekKey: expect.any(String) }]);
    expect(screen.getByRole("button", { name: "Repeat my words" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(fill);
    expect(fill.getAttribute("aria-pressed")).toBe("true");
  });

  it("moves between the tabs with the arrows as the reading direction goes", async () => {
    act(() => usePreferenceStore.setState({ language: "he" }));
    open({ accountId: uid, templateId: AMIRNET });
    const focusTab = await screen.findByRole("tab", { name: "מיקוד וחומר" });
    fireEvent.keyDown(focusTab, { key: "ArrowRight" });
    const wordTab = screen.getByRole("tab", { name: "מאגר מילים באנגלית" });
    expect([wordTab.getAttribute("aria-selected"), wordTab.tabIndex, focusTab.tabIndex]).toEqual(["true", 0, -1]);
    fireEvent.keyDown(wordTab, { key: "ArrowLeft" });
    expect(focusTab.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(focusTab, { key: "End" });
    expect(wordTab.getAttribute("aria-selected")).toBe("true");
  });

  it("is not offered without the English focus preference", async () => {
    englishFocus = false;
    open({ accountId: uid, templateId: AMIRNET });
    await waitFor(() => expect(calls("get_account_prefs")).toHaveLength(1));
    await waitFor(() => expect(reviewCost().disabled).toBe(false));
    expect(screen.queryByRole("tab")).toBeNull();
  });
});
