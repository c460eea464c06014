// The flashcard setup in local mode against the bridge's stand-in: a small word bank behind the word-bank
// commands, a local model server behind the job commands. The chosen options and the summary, the pools and
// counts, the hand-over to the run route, the AI decks from a topic and from material, and the failures.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { dictionaryFor } from "../foundation/dictionary";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { flashcardsPath, flashcardsRunPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { createTestAccount, withTestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { CommandArgs, Json, WordBankRow } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { FlashcardLaunch } from "./flashcardLaunch";
import { FlashcardsSetupScreen } from "./FlashcardsSetupScreen";

let bridge: FakeBridge;
let uid: string;
let words: WordBankRow[];
let weekly: string[];
let failDraw: boolean;
let examples: (payload: Record<string, unknown>) => unknown;
let learning: (request: Record<string, unknown>) => unknown;

const row = (n: number, change: Partial<WordBankRow> = {}): WordBankRow => ({
  id: `w${n}`,
  english: `word${n}`,
  translations: [`מילה${n}`],
  source: "nolvex",
  learned: false,
  has_override: false,
  cefr: null,
  ngsl_rank: null,
  needs_practice: false,
  ...change,
});

// The core's draw, without its randomness: the first `count` words of the pool.
function draw({ pool, count }: CommandArgs<"draw_word_pool">) {
  if (failDraw) throw "database is locked";
  const inPool = words.filter((w) =>
    pool === "this_week" ? weekly.includes(w.id) : pool === "not_learned" ? !w.learned : pool === "needs_practice" ? w.needs_practice : true,
  );
  return { rows: inPool.slice(0, count), pool_total: inPool.length };
}

const itemsFor = (payload: Record<string, unknown>) => ({
  items: (payload.words as Array<{ english: string; translations: string[] }>).map((w) => ({
    prompt: `A sentence with ${w.english}.`,
    choices: [w.translations[0], "אחת", "שתיים", "שלוש"],
    correctChoiceIndex: 0,
  })),
});

// The account the page is signed in to, at the identity-service emulator.
withTestIdentityService();
beforeAll(async () => {
  uid = (await createTestAccount("flashcard-setup")).uid;
}, 90_000);

beforeEach(() => {
  setCloudMode(false);
  usePreferenceStore.getState().setLanguage("en");
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
  words = Array.from({ length: 45 }, (_, i) => row(i + 1));
  weekly = [];
  failDraw = false;
  examples = itemsFor;
  learning = () => ({ outputType: "flashcards", title: "Cells", cards: [{ front: "cell", back: "תא" }] });
  bridge = installFakeBridge();
  bridge.handle("draw_word_pool", draw);
  bridge.handle("get_weekly_set", () => weekly);
  bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
  bridge.handle("run_job", ({ request }) => {
    const payload = examples(request.payload as Record<string, unknown>);
    return payload instanceof Promise ? (payload as never) : { jobId: request.jobId, type: "result", payload: payload as Json };
  });
  bridge.handle("learning_request", ({ request }) => learning(request as unknown as Record<string, unknown>) as Json);
});
afterEach(cleanup);

function LaunchProbe() {
  return <pre data-testid="launch">{JSON.stringify(useLocation().state)}</pre>;
}

function open(entry: string | { pathname: string; state: unknown } = flashcardsPath()) {
  render(
    <MemoryRouter initialEntries={[entry]}>
      <Routes>
        <Route path={flashcardsPath()} element={<FlashcardsSetupScreen />} />
        <Route path={flashcardsRunPath()} element={<LaunchProbe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const launched = async (): Promise<FlashcardLaunch> => JSON.parse((await screen.findByTestId("launch")).textContent!);
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const summary = () => document.querySelector(".flashcards-session-summary")!.textContent;
const start = () => screen.getByRole<HTMLButtonElement>("button", { name: /^Start \d+-card practice$/ });
const callsOf = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const customise = (label = "Customize session") => fireEvent.click(button(label));
const choose = (group: string, option: string) =>
  fireEvent.click(within(screen.getByRole("group", { name: group })).getByRole("button", { name: option }));

// The pressed chips of the customise panel, one list per group, in page order.
const chosen = () =>
  [...document.querySelectorAll(".flashcards-option-group")].map((g) => {
    const chips = [...g.querySelectorAll(".chip")];
    expect(chips.filter((c) => c.classList.contains("active")).map((c) => c.textContent)).toEqual(
      chips.filter((c) => c.getAttribute("aria-pressed") === "true").map((c) => c.textContent),
    );
    return [g.querySelector(".eyebrow")!.textContent, ...chips.filter((c) => c.classList.contains("active")).map((c) => c.textContent)];
  });

describe("FlashcardsSetupScreen", () => {
  it("shows every choice as chosen exactly once and says the same in the summary", async () => {
    open();
    await waitFor(() => expect(start().textContent).toBe("Start 30-card practice"));
    customise();
    const COUNT = ["Number of cards", "30"];
    const steps: Array<[string, string, string[][], string, string | null]> = [
      ["How do you want to answer?", "Type the answer", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Type the answer"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Type the answer · Study mode", null],
      ["How do you want to answer?", "Choose an answer", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Choose an answer"], ["Multiple-choice prompt", "Direct translation"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Choose an answer · Study mode", null],
      ["Multiple-choice prompt", "AI example", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Choose an answer"], ["Multiple-choice prompt", "AI example"], ["Adaptive examples", "Off"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Choose an answer · Study mode", "₪0.30 for AI examples in this practice."],
      ["Adaptive examples", "On", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Choose an answer"], ["Multiple-choice prompt", "AI example"], ["Adaptive examples", "On"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Choose an answer · Study mode", "₪0.30 for AI examples in this practice."],
      // Direct translation switches adaptive examples off; coming back to AI examples finds them off.
      ["Multiple-choice prompt", "Direct translation", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Choose an answer"], ["Multiple-choice prompt", "Direct translation"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Choose an answer · Study mode", null],
      ["Multiple-choice prompt", "AI example", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Choose an answer"], ["Multiple-choice prompt", "AI example"], ["Adaptive examples", "Off"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Choose an answer · Study mode", "₪0.30 for AI examples in this practice."],
      ["How do you want to answer?", "Reveal and rate", [COUNT, ["Card direction", "English → Hebrew"], ["How do you want to answer?", "Reveal and rate"], ["Session mode", "Study"]],
        "30 cards · English → Hebrew · Reveal and rate · Study mode", null],
      ["Card direction", "Hebrew → English", [COUNT, ["Card direction", "Hebrew → English"], ["How do you want to answer?", "Reveal and rate"], ["Session mode", "Study"]],
        "30 cards · Hebrew → English · Reveal and rate · Study mode", null],
      ["Session mode", "Game", [COUNT, ["Card direction", "Hebrew → English"], ["How do you want to answer?", "Reveal and rate"], ["Session mode", "Game"]],
        "30 cards · Hebrew → English · Reveal and rate · Game mode", null],
    ];
    for (const [group, option, expected, said, price] of steps) {
      choose(group, option);
      expect([option, chosen(), summary(), document.querySelector(".flashcards-ai-cost")?.textContent ?? null]).toEqual([option, expected, said, price]);
    }
    // The panel closes and opens again on the same choices.
    customise();
    expect(document.querySelector(".flashcards-customize-panel")).toBeNull();
    customise();
    expect(chosen()).toEqual(steps.at(-1)![2]);
  });

  it.each<[string, string, string[], number]>([
    ["this week, 30 of 50", "pool=week", ["30"], 30],
    ["this week, all of 50", "pool=week", ["All weekly words"], 50],
    ["a custom count of 0 is 1", "pool=all", ["Custom", "0"], 1],
    ["a custom count above the pool is the pool", "pool=all", ["Custom", "999"], 60],
    ["a custom count within the pool", "pool=all", ["Custom", "12"], 12],
    ["a pool outside the list is the words not learned", "pool=learned", ["60"], 55],
    ["the groups of local mode are the words not learned", "pool=group&groupId=g1", [], 30],
  ])("%s", async (_, query, choices, size) => {
    words = Array.from({ length: 60 }, (_, i) => row(i + 1, { learned: i >= 55 }));
    weekly = words.slice(0, 50).map((w) => w.id).reverse();
    open(`${flashcardsPath()}?${query}`);
    await waitFor(() => expect(start()).toHaveProperty("disabled", false));
    customise();
    for (const choice of choices) {
      if (/^\d+$/.test(choice) && screen.queryByRole("spinbutton")) fireEvent.change(screen.getByRole("spinbutton"), { target: { value: choice } });
      else choose("Number of cards", choice);
    }
    await waitFor(() => expect([start().textContent, start().disabled]).toEqual([`Start ${size}-card practice`, false]));
    fireEvent.click(start());
    const launch = await launched();
    expect(launch.deck).toHaveLength(size);
    expect(new Set(launch.deck.map((c) => c.id)).size).toBe(size);
    if (query === "pool=week") expect(launch.deck.every((c) => weekly.includes(c.id))).toBe(true);
    if (query.includes("learned") || query.includes("group")) expect(launch.deck.every((c) => !c.learned)).toBe(true);
    expect(launch).toMatchObject({ direction: "en_to_he", method: "self_check", runMode: "normal", promptStyle: "direct", adaptiveExamples: false,
      accountId: uid, initialExamples: {}, source: "wordbank", contentLanguage: "en" });
    expect(launch.flashcardExamplesJobId).toBeUndefined();
  });

  it("offers this week's words as 30 or all of them, and the other pools a count of the learner's own", async () => {
    open(`${flashcardsPath()}?pool=week`);
    customise();
    const chips = () => [...within(screen.getByRole("group", { name: "Number of cards" })).getAllByRole("button")].map((b) => b.textContent);
    expect(chips()).toEqual(["30", "All weekly words"]);
    choose("Word pool", "All");
    expect(chips()).toEqual(["30", "60", "Custom"]);
  });

  it("lets the custom count be cleared and retyped, and keeps it within the pool shown", async () => {
    words = Array.from({ length: 60 }, (_, i) => row(i + 1, { learned: i >= 50 }));
    open(`${flashcardsPath()}?pool=all`);
    customise();
    choose("Number of cards", "Custom");
    const field = () => screen.getByRole<HTMLInputElement>("spinbutton");
    await waitFor(() => expect(start().textContent).toBe("Start 30-card practice"));
    fireEvent.change(field(), { target: { value: "" } });
    expect([field().value, start().disabled]).toEqual(["", true]);
    fireEvent.change(field(), { target: { value: "5" } });
    await waitFor(() => expect([field().value, start().textContent, start().disabled]).toEqual(["5", "Start 5-card practice", false]));
    fireEvent.change(field(), { target: { value: "172" } });
    await waitFor(() => expect([field().value, start().textContent]).toEqual(["60", "Start 60-card practice"]));
    // A smaller pool brings the count down to its size.
    choose("Word pool", "Not learned");
    choose("Number of cards", "Custom");
    await waitFor(() => expect([field().value, field().max, start().textContent]).toEqual(["50", "50", "Start 50-card practice"]));
    fireEvent.click(start());
    expect((await launched()).deck).toHaveLength(50);
  });

  it("asks for the first ten examples before a practice with AI examples, and hands them over", async () => {
    open(`${flashcardsPath()}?pool=all`);
    customise();
    choose("Number of cards", "60");
    choose("How do you want to answer?", "Choose an answer");
    choose("Multiple-choice prompt", "AI example");
    choose("Adaptive examples", "On");
    choose("Card direction", "Hebrew → English");
    await waitFor(() => expect(start().textContent).toBe("Start 45-card practice"));
    expect(screen.getByText("₪0.60 for AI examples in this practice.")).toBeTruthy();
    fireEvent.click(start());
    const launch = await launched();
    const [job] = callsOf("run_job") as Array<CommandArgs<"run_job">>;
    expect(job.request).toMatchObject({ kind: "generate_flashcard_examples", payload: {
      direction: "he_to_en", difficultyTarget: 50, choiceCount: 4, words: words.slice(0, 10).map(({ english, translations }) => ({ english, translations })),
      provider: { baseUrl: "http://127.0.0.1:11434/v1", apiKey: "", model: "m" } } });
    expect(job.request.jobId).toMatch(/^flashcard-examples-[0-9a-f-]{36}$/);
    expect(launch).toMatchObject({ direction: "he_to_en", method: "multiple_choice", promptStyle: "example", adaptiveExamples: true });
    expect(launch.flashcardExamplesJobId).toMatch(/^[0-9a-f-]{36}$/);
    expect(Object.keys(launch.initialExamples)).toEqual(["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"]);
    expect(launch.initialExamples[9]).toEqual(itemsFor({ words: [words[9]] }).items[0]);
  });

  it("shows the word bank's failure in the error line", async () => {
    failDraw = true;
    open();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The word bank could not be loaded."));
    expect(start()).toHaveProperty("disabled", true);
  });

  it.each<[string, () => void, string]>([
    ["the worker fails", () => (examples = () => Promise.reject("worker exited")), "worker exited"],
    ["the examples come back without items", () => (examples = () => ({ cards: [] })), "The examples did not come back. Try again."],
    ["no provider is set up", () => bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: {} })),
      "No AI provider is set up. Open Settings, then try again."],
  ])("stays on the screen with the error when %s, ready to start again", async (_, fault, shown) => {
    fault();
    open();
    customise();
    choose("How do you want to answer?", "Choose an answer");
    choose("Multiple-choice prompt", "AI example");
    await waitFor(() => expect(start()).toHaveProperty("disabled", false));
    fireEvent.click(start());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(shown));
    expect(screen.queryByTestId("launch")).toBeNull();
    expect(start()).toHaveProperty("disabled", false);
    examples = itemsFor;
    bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
    fireEvent.click(start());
    expect((await launched()).deck).toHaveLength(30);
  });

  it("disables the start and says so when the pool is empty", async () => {
    words = words.map((w) => ({ ...w, learned: true }));
    open();
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Add or select some words before starting."));
    expect(start()).toHaveProperty("disabled", true);
  });
});

describe("AI decks", () => {
  // Through the dictionary of the language the screen is in.
  type Labels = ReturnType<typeof dictionaryFor>;
  it.each<[string, "en" | "he", (t: Labels) => void, Record<string, unknown>]>([
    [
      "a topic",
      "en",
      (t) => {
        fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${t.flashcardTopicSource}`) }));
        const input = screen.getByPlaceholderText(t.flashcardsTopicPlaceholder);
        fireEvent.change(input, { target: { value: "   " } });
        expect(button(t.generateFlashcards)).toHaveProperty("disabled", true);
        fireEvent.change(input, { target: { value: "  cell biology " } });
      },
      { question: "Create self-check flashcards about: cell biology", answerLanguage: "en" },
    ],
    [
      "material, with general knowledge",
      "he",
      (t) => {
        fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${t.flashcardMaterialSource}`) }));
        fireEvent.change(screen.getByRole("textbox", { name: t.flashcardMaterialSource }), { target: { value: "Cells divide by mitosis." } });
        customise(t.customizeSession);
        choose(t.flashcardMaterialScope, t.flashcardUseMaterialAndKnowledge);
      },
      { question: "Create self-check flashcards from the supplied material.", answerLanguage: "he",
        material: { text: "Cells divide by mitosis.", groundingMode: "material_plus_knowledge" } },
    ],
  ])("builds a self-check deck from %s, leaving out cards without both faces", async (_, language, fill, request) => {
    usePreferenceStore.getState().setLanguage(language);
    const t = dictionaryFor(language);
    learning = () => ({ outputType: "flashcards", title: "Cells", cards: [
      { front: "cell", back: "תא" }, { front: "  ", back: "ריק" }, { front: "nucleus" }, "a card", { front: "mitosis", back: "מיטוזה" },
    ] });
    open();
    fill(t);
    expect(document.querySelector(".flashcards-session-summary")!.textContent).toContain(t.flashcardAnswerRevealAndRate);
    expect(document.querySelector(".flashcards-ai-cost")!.textContent).toBe(t.flashcardAiDeckCost);
    fireEvent.click(button(t.generateFlashcards));
    const launch = await launched();
    const [call] = callsOf("learning_request") as Array<CommandArgs<"learning_request">>;
    expect(call.request).toMatchObject({ ...request, outputType: "flashcards" });
    expect((call.request as { jobId: string }).jobId).toMatch(/^flashcards-[0-9a-f-]{36}$/);
    expect(launch.deck.map((c) => [c.id, c.english, c.translations])).toEqual([
      ["session:0", "cell", ["תא"]],
      ["session:4", "mitosis", ["מיטוזה"]],
    ]);
    expect(launch).toMatchObject({ direction: "en_to_he", method: "self_check", promptStyle: "direct", adaptiveExamples: false,
      source: "session", contentLanguage: language, accountId: uid, initialExamples: {} });
  });

  it.each<[string, unknown]>([
    ["an answer of another kind", { outputType: "summary", title: "Cells", answer: "Cells divide." }],
    ["flashcards none of which has both faces", { outputType: "flashcards", title: "Cells", cards: [{ front: "cell", back: "" }] }],
  ])("refuses %s and stays", async (_, answer) => {
    learning = () => answer;
    open({ pathname: flashcardsPath(), state: { initialMaterialText: "Cells divide by mitosis.", topic: "ignored" } });
    // Opened from the learning workspace: the material source, its text, and the Generate button.
    expect(screen.getByRole("radio", { name: /^Study material/ }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByRole("textbox", { name: "Study material" }) as HTMLTextAreaElement).value).toBe("Cells divide by mitosis.");
    fireEvent.click(button("Generate flashcards"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The cards could not be created. Try again."));
    expect(button("Generate flashcards")).toHaveProperty("disabled", false);
    expect(screen.queryByTestId("launch")).toBeNull();
  });

  it("says why the model could not write the deck, in the interface's language, its technical text folded beside it", async () => {
    usePreferenceStore.getState().setLanguage("he");
    learning = () => {
      throw "worker process exited unexpectedly";
    };
    open({ pathname: flashcardsPath(), state: { initialMaterialText: "Cells divide by mitosis.", topic: "ignored" } });
    fireEvent.click(button(dictionaryFor("he").generateFlashcards));
    await waitFor(() => expect(screen.getByRole("alert").querySelector("p")!.textContent).toBe(
      "משימת ה־AI נכשלה בגלל שגיאה פנימית. נסו שוב; אם היא נכשלת שוב, הפרטים הטכניים מתארים מה קרה.",
    ));
    expect(screen.getByRole("alert").querySelector("details code")!.textContent).toBe("worker process exited unexpectedly");
  });

  // A material file the page or the core refuses is named in the learner's words, not by its code.
  it.each<[string, "en" | "he", File, (t: Labels) => string]>([
    ["a file of another kind", "en", new File(["notes"], "notes.txt", { type: "text/plain" }), (t) => t.learnUnsupportedMaterialFile],
    ["a scan without text", "he", new File(["%PDF-1.4"], "scan.pdf", { type: "application/pdf" }), (t) => t.learnNoExtractableMaterial],
  ])("names %s in words (%s)", async (_, language, file, expected) => {
    usePreferenceStore.getState().setLanguage(language);
    const t = dictionaryFor(language);
    bridge.handle("extract_material_file", () => {
      throw "no_extractable_text";
    });
    open();
    fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${t.flashcardMaterialSource}`) }));
    fireEvent.change(document.querySelector(".flashcards-material-file input")!, { target: { files: [file] } });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(expected(t)));
  });
});

describe("with the hosted choice in a build without the hosted service", () => {
  const NO_SOURCE = "No AI provider is set up. Open Settings, then try again.";
  it.each<[string, () => void, () => HTMLButtonElement, boolean]>([
    ["an AI deck about a topic", () => {
      const t = dictionaryFor("en");
      fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${t.flashcardTopicSource}`) }));
      fireEvent.change(screen.getByPlaceholderText(t.flashcardsTopicPlaceholder), { target: { value: "cell biology" } });
    }, () => button("Generate flashcards") as HTMLButtonElement, true],
    ["word bank practice with AI examples", () => {
      customise();
      choose("How do you want to answer?", "Choose an answer");
      choose("Multiple-choice prompt", "AI example");
    }, start, true],
    ["word bank practice without AI", () => undefined, start, false],
  ])("%s states no price and starts no AI work, saying what to set up", async (_, fill, action, blocked) => {
    bridge.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    open();
    await waitFor(() => expect(start().textContent).toBe("Start 30-card practice"));
    fill();
    await waitFor(() => expect(bridge.calls.some((c) => c.command === "get_provider_settings")).toBe(true));
    await waitFor(() => expect(screen.queryByText(NO_SOURCE) !== null).toBe(blocked));
    expect([document.querySelector(".flashcards-ai-cost"), action().disabled]).toEqual([null, blocked]);
    expect(screen.queryByRole("button", { name: "Open Billing" }) !== null).toBe(blocked);
    fireEvent.click(action());
    if (!blocked) await launched();
    expect([callsOf("run_job"), callsOf("learning_request")]).toEqual([[], []]);
  });
});
