// The run screen in local mode against the bridge's stand-in: the guard, the needs-practice marks as words
// are missed, the un-learning of missed words at the end, the summary's learned marks, and the AI example
// batches a local model server writes (the worker's job held by the test until it answers or fails).
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { flashcardsPath, flashcardsRunPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { createTestAccount, withTestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { CommandArgs, Json, WordBankRow } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { FlashcardExample } from "./flashcardExamples";
import type { FlashcardLaunch } from "./flashcardLaunch";
import { FlashcardsRunScreen } from "./FlashcardsRunScreen";

let bridge: FakeBridge;

const row = (n: number): WordBankRow => ({
  id: `w${n}`,
  english: `word${n}`,
  translations: [`מילה${n}`],
  source: "nolvex",
  learned: false,
  has_override: false,
  cefr: null,
  ngsl_rank: null,
  needs_practice: false,
});

const launch = (change: Partial<FlashcardLaunch> = {}): FlashcardLaunch => ({
  deck: [row(1), row(2), row(3)],
  direction: "en_to_he",
  method: "typing",
  runMode: "normal",
  promptStyle: "direct",
  adaptiveExamples: false,
  accountId: "u1",
  initialExamples: {},
  source: "wordbank",
  contentLanguage: "en",
  ...change,
});

function open(state: unknown) {
  render(
    <MemoryRouter initialEntries={[{ pathname: flashcardsRunPath(), state }]}>
      <Routes>
        <Route path={flashcardsRunPath()} element={<FlashcardsRunScreen />} />
        <Route path={flashcardsPath()} element={<p>setup</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

const callsOf = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

function answer(text: string) {
  fireEvent.change(screen.getByLabelText("Type the translation"), { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: "Check answer" }));
  fireEvent.click(screen.getByRole("button", { name: "Next" }));
}

beforeEach(() => {
  setCloudMode(false);
  usePreferenceStore.getState().setLanguage("en");
  useAuthStore.setState({ status: "signed-in", uid: "u1", displayName: "Dana" });
  bridge = installFakeBridge();
  bridge.handle("set_word_needs_practice", () => null);
  bridge.handle("set_word_learned", () => null);
});
afterEach(cleanup);

describe("FlashcardsRunScreen", () => {
  it.each([
    ["no launch", undefined],
    ["another account's launch", launch({ accountId: "u2" })],
    ["an empty deck", launch({ deck: [] })],
  ])("goes to the setup with %s", async (_, state) => {
    open(state);
    expect(await screen.findByText("setup")).toBeTruthy();
  });

  it("marks a missed word once, un-learns the missed words at the end and marks the known ones learned", async () => {
    open(launch());
    expect(screen.getByRole("button", { name: "Skip" })).toHaveProperty("disabled", false);
    answer("מילה1");
    answer("wrong");
    expect(screen.getByRole("button", { name: "Skip" })).toHaveProperty("disabled", true);
    // Back shows the missed visit; nothing can be answered there.
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByText("You marked this card Didn't know.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Submit early" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    answer("מילה3");
    await screen.findByText("Run complete");
    await waitFor(() => expect(callsOf("set_word_learned")).toEqual([{ accountId: "u1", wordId: "w2", learned: false }]));
    expect(callsOf("set_word_needs_practice")).toEqual([{ accountId: "u1", wordId: "w2", needsPractice: true }]);
    fireEvent.click(screen.getByRole("button", { name: "Mark all 2 successful words as learned" }));
    expect((await screen.findAllByText("✓ All marked learned")).length).toBeGreaterThan(0);
    expect(callsOf("set_word_learned").slice(1)).toEqual([
      { accountId: "u1", wordId: "w1", learned: true },
      { accountId: "u1", wordId: "w3", learned: true },
    ]);
  });

  it("gives each side of a Hebrew AI deck's cards its own direction in the summary, and isolates an answer in its line", async () => {
    const card = (n: number, front: string, back: string): WordBankRow => ({ ...row(n), english: front, translations: [back] });
    open(launch({ source: "session", method: "typing", contentLanguage: "he",
      deck: [card(1, "מתי נכבשה הבסטיליה?", "ב־1789"), card(2, "Who wrote The Social Contract?", "Rousseau")] }));
    fireEvent.change(screen.getByLabelText("Type the translation"), { target: { value: "לא יודע" } });
    fireEvent.click(screen.getByRole("button", { name: "Check answer" }));
    const accepted = document.querySelector<HTMLElement>(".flashcards-feedback > span")!;
    expect([accepted.dir, accepted.textContent, accepted.querySelector("bdi")?.textContent]).toEqual(["ltr", "Answer: ב־1789", "ב־1789"]);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    answer("Rousseau");
    await screen.findByText("Run complete");
    const sides = [...document.querySelectorAll(".flashcards-summary-list li")].map((li) => [...li.querySelectorAll("span")].map((side) => [side.textContent, side.dir]));
    expect(sides).toEqual([
      [["Who wrote The Social Contract?", "ltr"], ["Rousseau", "ltr"]],
      [["מתי נכבשה הבסטיליה?", "rtl"], ["ב־1789", "rtl"]],
    ]);
  });

  it("leaves the word bank alone for an AI deck", async () => {
    open(launch({ source: "session", method: "self_check", runMode: "play" }));
    for (let i = 0; i < 3; i++) {
      expect(screen.getByRole("button", { name: "Didn't know" })).toHaveProperty("disabled", true);
      fireEvent.click(screen.getByRole("button", { name: "Flip to reveal the answer" }));
      fireEvent.click(screen.getByRole("button", { name: "Didn't know" }));
    }
    expect(await screen.findByText("Play score: 0 points")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open Learning Workspace" })).toBeTruthy();
    expect(callsOf("set_word_needs_practice")).toEqual([]);
    expect(callsOf("set_word_learned")).toEqual([]);
  });
});

describe("AI example batches", () => {
  // Examples go through the account's provider settings, which name the signed-in account.
  let uid: string;
  withTestIdentityService();
  beforeAll(async () => {
    uid = (await createTestAccount("flashcard-run")).uid;
  }, 90_000);

  // Each job of the worker waits here for the test to answer or fail it.
  const STALLED = "The model server started its answer and then stopped sending: nothing came for 5 minutes.";
  let jobs: Array<{ words: string[]; difficulty: number; answer: () => void; fail: () => void }>;
  const example = (card: WordBankRow): FlashcardExample => ({
    prompt: `A sentence with ${card.english}.`,
    choices: [card.translations[0], "אחת", "שתיים", "שלוש"],
    correctChoiceIndex: 0,
  });
  const deck = Array.from({ length: 25 }, (_, i) => row(i + 1));

  beforeEach(() => {
    useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
    jobs = [];
    bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
    bridge.handle("run_job", ({ request }: CommandArgs<"run_job">) => {
      const payload = request.payload as { words: Array<{ english: string }>; difficultyTarget: number };
      const cards = payload.words.map((w) => deck.find((c) => c.english === w.english)!);
      return new Promise((resolve, reject) =>
        jobs.push({
          words: payload.words.map((w) => w.english),
          difficulty: payload.difficultyTarget,
          answer: () => resolve({ jobId: request.jobId, type: "result", payload: { items: cards.map(example) } as unknown as Json }),
          fail: () => reject(`model_server_stalled: ${STALLED}`),
        }),
      ) as never;
    });
  });

  const openWithExamples = (adaptiveExamples: boolean) =>
    open(launch({ deck, accountId: uid, method: "multiple_choice", promptStyle: "example", adaptiveExamples, flashcardExamplesJobId: "job-1",
      initialExamples: Object.fromEntries(deck.slice(0, 10).map((card, i) => [i, example(card)])) }));
  const wordsOf = (from: number, to: number) => deck.slice(from - 1, to).map((c) => c.english);
  const settle = (job: { answer: () => void } | { fail: () => void }) =>
    act(async () => ("answer" in job ? job.answer() : job.fail()));
  // Answers the shown card from its example: right, or "I don't know".
  const prompt = () => document.querySelector(".flashcards-prompt-sentence")?.textContent ?? null;
  const answerCard = (right: boolean) => {
    const n = Number(document.querySelector(".flashcards-target-word")!.textContent!.slice("word".length));
    fireEvent.click(screen.getByRole("button", { name: right ? `מילה${n}` : "I don’t know" }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
  };

  it("asks for the next ten while the first ten are answered, so that card 11 is ready at once", async () => {
    openWithExamples(false);
    await waitFor(() => expect(jobs.map((j) => [j.words, j.difficulty])).toEqual([[wordsOf(11, 20), 50]]));
    await settle(jobs[0]);
    for (let i = 0; i < 10; i++) answerCard(true);
    expect(screen.getByText("11 of 25")).toBeTruthy();
    expect(prompt()).toBe("A sentence with word11.");
    expect(screen.queryByText("Generating example cards…")).toBeNull();
    // The last batch is five cards.
    await waitFor(() => expect(jobs.map((j) => j.words)).toEqual([wordsOf(11, 20), wordsOf(21, 25)]));
  });

  it("asks for the next ten on reaching card 11, at a difficulty that follows cards 1 to 10", async () => {
    openWithExamples(true);
    for (let i = 0; i < 10; i++) answerCard(i < 7);
    expect(jobs).toEqual([]);
    await waitFor(() => expect(jobs.map((j) => [j.words, j.difficulty])).toEqual([[wordsOf(11, 20), 55]]));
    const status = screen.getByRole("status");
    expect([status.textContent, status.getAttribute("aria-busy")]).toEqual(["Generating example cards…", "true"]);
    await settle(jobs[0]);
    expect(prompt()).toBe("A sentence with word11.");
  });

  it.each([
    ["before card 11 is reached: it is asked again there", true],
    ["after card 11 is reached", false],
  ])("shows the failure of the batch asked ahead that fails %s, and Retry asks again", async (_, early) => {
    openWithExamples(false);
    await waitFor(() => expect(jobs).toHaveLength(1));
    if (early) {
      await settle({ fail: jobs[0].fail });
      expect(screen.queryByRole("alert")).toBeNull();
    }
    for (let i = 0; i < 10; i++) answerCard(true);
    const cardEleven = () => jobs.filter((j) => j.words[0] === "word11");
    await waitFor(() => expect(cardEleven()).toHaveLength(early ? 2 : 1));
    expect(screen.getByRole("status").getAttribute("aria-busy")).toBe("true");
    await settle({ fail: cardEleven().at(-1)!.fail });
    const shown = () => [screen.getByRole("alert").querySelector("p")!.textContent, screen.getByRole("alert").querySelector("details code")!.textContent];
    const failure = [
      "The model server started its answer and then stopped sending. Check that it is still running (restart it if it hangs), then try again.",
      STALLED,
    ];
    expect(shown()).toEqual(failure);
    // The batch after it arriving meanwhile leaves the failure on show.
    await settle(jobs.find((j) => j.words[0] === "word21")!);
    expect(shown()).toEqual(failure);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(cardEleven()).toHaveLength(early ? 3 : 2));
    await settle(cardEleven().at(-1)!);
    expect(prompt()).toBe("A sentence with word11.");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
