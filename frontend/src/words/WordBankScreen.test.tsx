// The word bank screen in local mode: the core's word-bank commands answered by a small in-memory bank behind
// the bridge's stand-in, and an intersection observer the test scrolls by hand.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { dictionary } from "../foundation/dictionary";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath, wordBankPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import type { CommandArgs, WordBankRow, WordKey } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { WordBankScreen } from "./WordBankScreen";

const LEVELS = ["A1", "A2", "B1", "B2", "C1", "C2"] as const;
let bridge: FakeBridge;
let words: WordBankRow[];
let weekly: string[];
// Listings wait here while the test holds them.
let holding = false;
let held: Array<{ args: CommandArgs<"list_word_bank">; release: () => void }>;
// One listing answers a word of the previous page again, as a shifted order would.
let repeatOnce = false;

const word = (n: number, change: Partial<WordBankRow> = {}): WordBankRow => ({
  id: `w${String(n).padStart(3, "0")}`,
  english: `word${String(n).padStart(3, "0")}`,
  translations: [`תרגום ${n}`],
  source: "nolvex",
  learned: false,
  has_override: false,
  cefr: LEVELS[n % 6],
  ngsl_rank: 300 + n,
  needs_practice: false,
  ...change,
});

function listing(args: CommandArgs<"list_word_bank">) {
  const key = args.search.trim().toLowerCase();
  const week = new Set(weekly);
  const passes = (row: WordBankRow) =>
    (args.filter !== "week" || week.has(row.id)) &&
    (args.filter !== "learned" || row.learned) &&
    (args.filter !== "not_learned" || !row.learned) &&
    (args.filter !== "needs_practice" || row.needs_practice) &&
    (args.filter !== "mine" || row.source === "user") &&
    (!args.levels?.length || args.levels.includes(row.cefr!)) &&
    (row.english.toLowerCase().includes(key) || row.translations.join().includes(key));
  const ordered = [...words].sort((a, b) => a.english.localeCompare(b.english));
  const start = args.afterId ? ordered.findIndex((row) => row.id === args.afterId) + 1 : 0;
  const matching = ordered.filter(passes);
  const after = ordered.slice(start).filter(passes);
  const page = after.slice(args.offset, args.offset + args.limit);
  if (repeatOnce && start > 0) {
    repeatOnce = false;
    page.unshift(ordered[start - 1]);
  }
  return { rows: page.map((row) => ({ ...row })), total: matching.length };
}

function installCore() {
  bridge.handle("list_word_bank", (args) => {
    if (!holding) return listing(args);
    return new Promise((resolve) => held.push({ args, release: () => resolve(listing(args)) })) as never;
  });
  bridge.handle("get_weekly_set", () => weekly);
  bridge.handle("set_word_learned", ({ wordId, learned }) => {
    words = words.map((row) => (row.id === wordId ? { ...row, learned, needs_practice: learned ? false : row.needs_practice } : row));
    return null;
  });
  bridge.handle("set_word_override", ({ wordId, translations }) => {
    words = words.map((row) => (row.id === wordId ? { ...row, has_override: !!translations, translations: translations ?? ["מקור"] } : row));
    return null;
  });
  bridge.handle("delete_word", ({ wordId }) => {
    words = words.filter((row) => row.id !== wordId);
    return null;
  });
  bridge.handle("list_word_keys", () =>
    words.map((row): WordKey => ({ id: row.id, english_key: row.english.toLowerCase(), source: row.source })).sort((a, b) => a.english_key.localeCompare(b.english_key)),
  );
  bridge.handle("import_words", ({ entries }) =>
    entries.map((entry, i) => {
      const existing = words.find((row) => row.english.toLowerCase() === entry.english.toLowerCase());
      if (existing) return { status: "collision", existing, source: existing.source };
      const added = word(900 + i, { id: `new${i}`, english: entry.english, translations: entry.translations, source: "user", cefr: null, ngsl_rank: null });
      words.push(added);
      return { status: "added", row: added };
    }),
  );
}

// The screen's observer, scrolled into view on demand.
let observers: Array<{ callback: IntersectionObserverCallback; connected: boolean }>;
class TestObserver {
  private entry: { callback: IntersectionObserverCallback; connected: boolean };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, connected: true };
    observers.push(this.entry);
  }
  observe() {}
  disconnect() {
    this.entry.connected = false;
  }
}
// Waits for the one observer of the loaded page, then brings the sentinel into view.
async function scrollToEnd() {
  const live = () => observers.filter((o) => o.connected);
  await waitFor(() => expect(live()).toHaveLength(1));
  act(() => live()[0].callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
}

beforeEach(() => {
  setCloudMode(false);
  usePreferenceStore.getState().setLanguage("en");
  useAuthStore.setState({ status: "signed-in", uid: "u1", displayName: "Dana" });
  words = Array.from({ length: 120 }, (_, n) => word(n));
  weekly = words.slice(0, 60).map((row) => row.id);
  holding = false;
  held = [];
  repeatOnce = false;
  observers = [];
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = TestObserver;
  bridge = installFakeBridge();
  installCore();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
});

function open(query = "") {
  render(
    <MemoryRouter initialEntries={[`${wordBankPath()}${query}`]}>
      <Routes>
        <Route path={wordBankPath()} element={<WordBankScreen />} />
        <Route path={templateChooserPath()} element={<p>chooser</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const cards = () => [...document.querySelectorAll<HTMLElement>(".wordbank-word")];
const shown = () => cards().map((card) => card.querySelector(".wordbank-english")!.textContent);
const listCalls = () =>
  bridge.calls.filter((c) => c.command === "list_word_bank").map((c) => c.args as unknown as CommandArgs<"list_word_bank">);
const card = (english: string) => cards().find((c) => c.querySelector(".wordbank-english")!.textContent === english)!;
const chip = (name: string) => within(screen.getByRole("group", { name: "English Word Bank" })).getByRole("button", { name });

describe("views", () => {
  it.each([
    ["", "This week"],
    ["?filter=all", "All"],
    ["?filter=mine", "This week"],
  ])("opens %j on %s", async (query, label) => {
    open(query);
    await waitFor(() => expect(cards().length).toBeGreaterThan(0));
    expect(chip(label).getAttribute("aria-pressed")).toBe("true");
  });

  it("lists the whole weekly set's first page without level badges or paging, under a meter of its learned words", async () => {
    words[3] = { ...words[3], learned: true };
    words[70] = { ...words[70], learned: true };
    open();
    await waitFor(() => expect(cards()).toHaveLength(50));
    await waitFor(() => expect(document.querySelector(".wordbank-meter-top strong")!.textContent).toBe("1 / 60"));
    expect(document.querySelectorAll(".wordbank-level, .wordbank-sentinel")).toHaveLength(0);
    const bar = screen.getByRole("progressbar", { name: "Learned this week" });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual(["1", "60"]);

    // Level chips chosen in another view do not narrow the week.
    fireEvent.click(chip("All"));
    fireEvent.click(await screen.findByRole("button", { name: "B1" }));
    fireEvent.click(chip("This week"));
    await waitFor(() => expect(cards()).toHaveLength(50));
    expect(listCalls().at(-1)).toMatchObject({ filter: "week", levels: [] });
  });

  it("shows an empty meter and the week's empty text for an empty set", async () => {
    weekly = [];
    open();
    await waitFor(() => expect(screen.getByText("This week's words appear once your bank has words. Add some to get started.")).toBeTruthy());
    expect(document.querySelector(".wordbank-meter-top strong")!.textContent).toBe("0 / 0");
    expect((document.querySelector(".wordbank-meter-bar > span") as HTMLElement).style.width).toBe("0%");
  });

  it("lists on every keystroke and shows only the answer to the last one", async () => {
    open("?filter=all");
    await waitFor(() => expect(cards()).toHaveLength(50));
    holding = true;
    const search = screen.getByRole("searchbox", { name: "Search words or translations" });
    for (const text of ["w", "wo", "word11"]) fireEvent.change(search, { target: { value: text } });
    expect(held.map((h) => h.args.search)).toEqual(["w", "wo", "word11"]);
    await act(async () => held[2].release());
    await act(async () => held[0].release());
    await act(async () => held[1].release());
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `word${110 + i}`));
  });

  it("pages on after the last word shown as the grid scrolls, never showing a word twice", async () => {
    open("?filter=all");
    await waitFor(() => expect(cards()).toHaveLength(50));
    expect(screen.getByText("50 of 120")).toBeTruthy();
    repeatOnce = true;
    await scrollToEnd();
    await waitFor(() => expect(cards()).toHaveLength(100));
    expect(listCalls().at(-1)).toMatchObject({ offset: 0, limit: 50, afterId: "w049" });
    expect(new Set(shown()).size).toBe(100);
    await scrollToEnd();
    await waitFor(() => expect(cards()).toHaveLength(120));
    expect(document.querySelector(".wordbank-sentinel")).toBeNull();
  });
});

describe("marks", () => {
  it("offers both marks for a mixed selection; marking learned in the week moves the meter and clears Needs practice", async () => {
    words[0] = { ...words[0], learned: true };
    words[1] = { ...words[1], learned: true, needs_practice: true };
    words[2] = { ...words[2], needs_practice: true };
    open();
    await waitFor(() => expect(document.querySelector(".wordbank-meter-top strong")!.textContent).toBe("2 / 60"));
    for (const english of ["word000", "word001", "word002"]) fireEvent.click(within(card(english)).getByRole("button", { name: `Select ${english}` }));
    expect(screen.getByText("3 selected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Mark as unlearned" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Mark as learned" }));
    await waitFor(() => expect(document.querySelector(".wordbank-meter-top strong")!.textContent).toBe("3 / 60"));
    expect(card("word002").className).toBe("wordbank-word learned");
    expect(within(card("word002")).queryByText("Needs practice")).toBeNull();
    expect(document.querySelector(".wordbank-selection-bar")).toBeNull();

    words[1] = { ...words[1], needs_practice: true };
    fireEvent.click(chip("All"));
    fireEvent.click(chip("This week"));
    await waitFor(() => expect(within(card("word001")).queryByText("Needs practice")).toBeTruthy());
    fireEvent.click(within(card("word001")).getByRole("button", { name: "Select word001" }));
    expect(screen.queryByRole("button", { name: "Mark as learned" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Mark as unlearned" }));
    await waitFor(() => expect(card("word001").className).toBe("wordbank-word"));
    expect(within(card("word001")).getByText("Needs practice")).toBeTruthy();
    expect(document.querySelector(".wordbank-meter-top strong")!.textContent).toBe("2 / 60");
  });

  it("marks rows where they stand, counts every row it shows, and paging on afterwards neither skips a word nor stops early", async () => {
    open();
    fireEvent.click(chip("Not learned"));
    await waitFor(() => expect(cards()).toHaveLength(50));
    const marked = Array.from({ length: 30 }, (_, n) => `word${String(n + 10).padStart(3, "0")}`);
    for (const english of marked) fireEvent.click(within(card(english)).getByRole("button", { name: `Select ${english}` }));
    const before = listCalls().length;
    fireEvent.click(screen.getByRole("button", { name: "Mark as learned" }));
    await waitFor(() => expect(card("word010").className).toBe("wordbank-word learned"));
    // The learner stays where they were: nothing is listed again, the marked words stay in place, and the count
    // is of the rows on screen out of the listing as it was listed.
    const count = () => document.querySelector(".wordbank-count")!.textContent;
    expect([listCalls().length - before, shown().length, shown()[10], count()]).toEqual([0, 50, "word010", "50 of 120"]);
    while (document.querySelector(".wordbank-sentinel")) {
      const loaded = cards().length;
      await scrollToEnd();
      await waitFor(() => expect(cards().length).toBeGreaterThan(loaded));
      expect(count()).toBe(`${cards().length} of 120`);
    }
    expect(shown()).toEqual(Array.from({ length: 120 }, (_, n) => `word${String(n).padStart(3, "0")}`));
    fireEvent.click(chip("Learned"));
    await waitFor(() => expect(shown()).toEqual(marked));
  });

  it("shows a failed mark and keeps the rows and the selection", async () => {
    bridge.handle("set_word_learned", () => {
      throw "word_not_found";
    });
    open("?filter=all");
    await waitFor(() => expect(cards()).toHaveLength(50));
    fireEvent.click(within(card("word004")).getByRole("button", { name: "Select word004" }));
    fireEvent.click(screen.getByRole("button", { name: "Mark as learned" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The learned status could not be updated.");
    expect([card("word004").className, screen.getByText("1 selected") !== null]).toEqual(["wordbank-word selected", true]);
  });
});

describe("drawing", () => {
  // A card names its word for assistive technology each time it draws: the words named are the cards drawn.
  let named: MockInstance<(english: string) => string>;
  const drawn = () => {
    const english = named.mock.calls.map(([word]) => word);
    named.mockClear();
    return english;
  };
  const select = (english: string) => fireEvent.click(within(card(english)).getByRole("button", { name: `Select ${english}` }));
  afterEach(() => named.mockRestore());

  it("draws again only the cards whose row, selection or mark changed", async () => {
    words.push(word(500, { id: "own1", english: "quokka", source: "user", cefr: null, ngsl_rank: null }));
    open("?filter=all");
    await waitFor(() => expect(cards()).toHaveLength(50));
    named = vi.spyOn(dictionary.en, "wordBankSelectWord");
    for (const english of ["word007", "word020", "word007"]) {
      select(english);
      expect(drawn()).toEqual([english]);
    }

    // A page added draws its own cards alone.
    for (const loaded of [100, 121]) {
      await scrollToEnd();
      await waitFor(() => expect(cards()).toHaveLength(loaded));
      expect(drawn()).toEqual(shown().slice(loaded === 100 ? 50 : 100));
    }

    // Marking draws the marked card, and the one card with controls of its own while the edit runs.
    fireEvent.click(screen.getByRole("button", { name: "Mark as learned" }));
    await waitFor(() => expect(card("word020").className).toBe("wordbank-word learned"));
    expect(new Set(drawn())).toEqual(new Set(["word020", "quokka"]));
  });
});

describe("own words and overrides", () => {
  beforeEach(() => {
    words.push(word(500, { id: "own1", english: "quokka", source: "user", cefr: null, ngsl_rank: null }));
    words[5] = { ...words[5], has_override: true, translations: ["שלי"] };
  });

  it("deletes an own word after a confirmation that takes and gives back the focus", async () => {
    open("?filter=all");
    fireEvent.click(chip("My words"));
    await waitFor(() => expect(shown()).toEqual(["quokka"]));
    expect(within(card("quokka")).getByText("My word")).toBeTruthy();
    const remove = within(card("quokka")).getByRole("button", { name: "Delete word" });
    fireEvent.click(remove);
    const cancel = within(card("quokka")).getByRole("button", { name: "Cancel" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(document.activeElement).toBe(remove);
    expect(within(card("quokka")).queryByRole("button", { name: "Cancel" })).toBeNull();

    fireEvent.click(remove);
    fireEvent.click(within(card("quokka")).getByRole("button", { name: "Delete word" }));
    await waitFor(() => expect(screen.getByText("You haven't added any words of your own yet.")).toBeTruthy());
    expect(bridge.calls.filter((c) => c.command === "delete_word").map((c) => c.args)).toEqual([{ accountId: "u1", wordId: "own1" }]);
  });

  it("keeps the confirmation when the deletion fails", async () => {
    bridge.handle("delete_word", () => {
      throw "word_not_deletable";
    });
    open("?filter=all");
    fireEvent.click(chip("My words"));
    await waitFor(() => expect(shown()).toEqual(["quokka"]));
    fireEvent.click(within(card("quokka")).getByRole("button", { name: "Delete word" }));
    fireEvent.click(within(card("quokka")).getByRole("button", { name: "Delete word" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The word could not be deleted.");
    expect(within(card("quokka")).getByRole("button", { name: "Cancel" })).toBeTruthy();
  });

  it("resets a built-in word's own translations, and the focus goes from the button that went with them to the word", async () => {
    open("?filter=all");
    await waitFor(() => expect(within(card("word005")).getByText("Yours")).toBeTruthy());
    const reset = within(card("word005")).getByRole("button", { name: "Reset to Nolvex" });
    reset.focus();
    fireEvent.click(reset);
    await waitFor(() => expect(within(card("word005")).queryByText("Yours")).toBeNull());
    expect(bridge.calls.find((c) => c.command === "set_word_override")!.args).toEqual({ accountId: "u1", wordId: "w005", translations: null });
    await waitFor(() => expect(document.activeElement).toBe(within(card("word005")).getByRole("button", { name: "Select word005" })));
  });
});

describe("the add panel", () => {
  beforeEach(() => {
    words.push(
      word(600, { id: "thirst", english: "thirst", translations: ["צמא"] }),
      word(601, { id: "receive", english: "receive", translations: ["לקבל"] }),
      word(602, { id: "own1", english: "quokka", source: "user" }),
    );
  });

  const previewRows = () =>
    [...document.querySelectorAll(".wordbank-preview-row")].map((row) => [...row.children].map((cell) => cell.textContent));

  it("previews lines against the bank's keys and applies them, with a built-in word's translations replaced on request", async () => {
    open("?filter=all");
    await waitFor(() => expect(cards().length).toBeGreaterThan(0));
    const add = screen.getByRole("button", { name: "Add words" });
    fireEvent.click(add);
    const panel = screen.getByRole("dialog", { name: "Add words" });
    expect(document.activeElement).toBe(within(panel).getByRole("button", { name: "Close" }));

    fireEvent.click(within(panel).getByRole("button", { name: "Bulk entry" }));
    const bulk = within(panel).getByRole("textbox");
    fireEvent.change(bulk, { target: { value: "Thirst | צימאון\nquokka | קווקה\n\nrecieve | לקבל\ncat" } });
    fireEvent.click(within(panel).getByRole("button", { name: "Preview" }));
    await waitFor(() => expect(previewRows()).toHaveLength(4));
    expect(previewRows()).toEqual([
      ["Thirst", "צימאון", "Thirst already exists in your word bank.", "Keep NolvexUse mine"],
      ["quokka", "קווקה", "quokka already exists in your word bank."],
      ["recieve", "לקבל", "New word", "Possible typo — did you mean receive?"],
      ["cat", "Missing Hebrew translation", "Missing Hebrew translation"],
    ]);
    expect((within(panel).getByRole("button", { name: "Apply" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(bulk, { target: { value: "Thirst | צימאון\nquokka | קווקה\n\nrecieve | לקבל" } });
    expect(document.querySelector(".wordbank-preview")).toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "Preview" }));
    fireEvent.click(await within(panel).findByRole("button", { name: "Use mine" }));
    fireEvent.click(within(panel).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(screen.getByText("Word bank updated.")).toBeTruthy());
    expect(previewRows()).toEqual([
      ["Thirst", "Matched a Nolvex word"],
      ["quokka", "Already in your bank — unchanged"],
      ["recieve", "Added"],
    ]);
    expect((bulk as HTMLTextAreaElement).value).toBe("");
    expect(bridge.calls.filter((c) => c.command === "import_words" || c.command === "set_word_override").map((c) => c.args)).toEqual([
      {
        accountId: "u1",
        entries: [
          { english: "Thirst", translations: ["צימאון"] },
          { english: "quokka", translations: ["קווקה"] },
          { english: "recieve", translations: ["לקבל"] },
        ],
      },
      { accountId: "u1", wordId: "thirst", translations: ["צימאון"] },
    ]);

    fireEvent.click(within(panel).getByRole("button", { name: "Close" }));
    expect(document.activeElement).toBe(add);
  });

  it("asks for both parts of a single word before it previews anything", async () => {
    open("?filter=all");
    fireEvent.click(screen.getByRole("button", { name: "Add words" }));
    const panel = screen.getByRole("dialog", { name: "Add words" });
    fireEvent.change(within(panel).getByRole("textbox", { name: "Hebrew translations, comma-separated" }), { target: { value: " , " } });
    fireEvent.click(within(panel).getByRole("button", { name: "Preview" }));
    expect(within(panel).getAllByRole("alert").map((a) => a.textContent)).toEqual(["Enter an English word.", "Enter at least one Hebrew translation."]);
    expect(bridge.calls.some((c) => c.command === "list_word_keys")).toBe(false);
  });
});
