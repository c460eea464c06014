// The run screen in local mode against the bridge's stand-in: the guard, the needs-practice marks as words
// are missed, the un-learning of missed words at the end, and the summary's learned marks.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { flashcardsPath, flashcardsRunPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import type { WordBankRow } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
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
