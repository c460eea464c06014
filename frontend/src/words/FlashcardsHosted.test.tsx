// The flashcard setup in hosted mode, against the scripted account service over real HTTP (every bearer token
// checked with the identity-service emulator): practice from a word group, read page after page, and AI
// examples from the service's examples route, with its failures.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { AccountService, ScriptReply } from "../../../testkit/account-service/server.mjs";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { flashcardsPath, flashcardsRunPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { createWordGroup, deleteWordGroup, type WordBankRow } from "../foundation/word-bank/wordRepository";
import type { FlashcardLaunch } from "./flashcardLaunch";
import { FlashcardsSetupScreen } from "./FlashcardsSetupScreen";

let service: AccountService;
let uid: string;

withTestAccountService((started) => (service = started));
beforeAll(async () => {
  uid = (await createTestAccount("flashcards-hosted")).uid;
}, 90_000);

beforeEach(() => {
  setCloudMode(true);
  usePreferenceStore.getState().setLanguage("en");
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
});
afterEach(() => {
  cleanup();
  setCloudMode(false);
});

function LaunchProbe() {
  return <pre data-testid="launch">{JSON.stringify(useLocation().state)}</pre>;
}

function open(query = "") {
  render(
    <MemoryRouter initialEntries={[`${flashcardsPath()}${query}`]}>
      <Routes>
        <Route path={flashcardsPath()} element={<FlashcardsSetupScreen />} />
        <Route path={flashcardsRunPath()} element={<LaunchProbe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const launched = async (): Promise<FlashcardLaunch> => JSON.parse((await screen.findByTestId("launch")).textContent!);
const start = () => screen.getByRole<HTMLButtonElement>("button", { name: /^Start \d+-card practice$/ });
const choose = (group: string, option: string) =>
  fireEvent.click(within(screen.getByRole("group", { name: group })).getByRole("button", { name: option }));
const groupCards = () => [...document.querySelectorAll(".wordbank-group-card strong")].map((e) => e.textContent);
const alphabetical = () => service.words.rowsOf(uid) as unknown as WordBankRow[];
const requestsTo = (path: string) => service.requests().filter((r) => r.path === path);

describe("a word group's practice", () => {
  it("reads a large group page after page, and starts with all of it once it has come", async () => {
    const words = alphabetical().slice(0, 250);
    // Given in another order: the group's words come back in the listing's order.
    const { id } = (await createWordGroup(uid, "Thursday exam", [...words].reverse().map((w) => w.id), "teal")) as { id: string };
    await createWordGroup(uid, "Verbs", words.slice(0, 3).map((w) => w.id));
    service.script({});
    open("?pool=group");
    await waitFor(() => expect(groupCards()).toEqual(["Thursday exam", "Verbs"]));
    expect(start()).toHaveProperty("disabled", true);
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Thursday exam/ }));
    await waitFor(() => expect(start().textContent).toBe("Start 30-card practice"));
    expect(document.querySelector(".wordbank-group-heading")!.textContent).toBe("Thursday exam");
    fireEvent.click(screen.getByRole("button", { name: "Customize session" }));
    choose("Number of cards", "All");
    // Until the rest of the group has come, starting would give thirty cards under a button that says 250.
    expect(start()).toHaveProperty("disabled", true);
    await waitFor(() => expect([start().textContent, start().disabled]).toEqual(["Start 250-card practice", false]));
    const pages = requestsTo("/v1/study/word-bank").map((r) => new URLSearchParams(r.query));
    expect(pages.at(-2)!.get("offset")).toBe("0");
    expect(pages.at(-2)!.get("limit")).toBe("200");
    expect([pages.at(-1)!.get("offset"), pages.at(-1)!.get("limit"), pages.at(-1)!.get("groupId")]).toEqual(["200", "50", id]);
    fireEvent.click(start());
    expect((await launched()).deck.map((c) => c.id)).toEqual(words.map((w) => w.id));
  });

  it.each<[string, (ids: Record<string, string>) => string, string[] | null, number | null]>([
    ["a group named in the query is open at once", (ids) => `?pool=group&groupId=${ids.Verbs}`, null, 3],
    ["a group that is gone is dropped without a word", (ids) => `?pool=group&groupId=${ids.Gone}`, ["Verbs"], null],
  ])("%s", async (_, query, cards, size) => {
    const words = alphabetical();
    const ids: Record<string, string> = {};
    for (const [name, count] of [["Verbs", 3], ["Gone", 2]] as const)
      ids[name] = ((await createWordGroup(uid, `${name} ${Date.now()}`, words.slice(0, count).map((w) => w.id))) as { id: string }).id;
    await deleteWordGroup(uid, ids.Gone);
    open(query(ids));
    if (size !== null) {
      await waitFor(() => expect(start().textContent).toBe(`Start ${size}-card practice`));
      fireEvent.click(screen.getByRole("button", { name: "All groups" }));
    }
    await waitFor(() => expect(groupCards().map((name) => name!.split(" ")[0])).toEqual(cards ?? ["Verbs"]));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(start()).toHaveProperty("disabled", true);
  });
});

describe("AI examples from the account service", () => {
  const startWithExamples = async () => {
    open("?pool=all");
    await waitFor(() => expect(start()).toHaveProperty("disabled", false));
    fireEvent.click(screen.getByRole("button", { name: "Customize session" }));
    choose("How do you want to answer?", "Choose an answer");
    choose("Multiple-choice prompt", "AI example");
    fireEvent.click(start());
  };

  it("asks the examples route for the first ten cards in the practice's name and hands the examples over", async () => {
    await startWithExamples();
    const launch = await launched();
    const [asked] = requestsTo("/v1/flashcard-examples");
    const body = asked.body as Record<string, unknown>;
    expect(body).toEqual({
      direction: "en_to_he",
      difficultyTarget: 50,
      words: launch.deck.slice(0, 10).map(({ english, translations }) => ({ english, translations })),
      choiceCount: 4,
      flashcardJobId: launch.flashcardExamplesJobId,
      cardCount: 30,
    });
    expect(Object.keys(launch.initialExamples)).toHaveLength(10);
    launch.deck.slice(0, 10).forEach((card, i) => {
      const example = launch.initialExamples[i];
      expect(example.prompt).toContain(card.english);
      expect(example.choices[example.correctChoiceIndex]).toBe(card.translations[0]);
    });
  });

  it.each<[string, ScriptReply, string, string | null]>([
    ["a refusal with a code", { status: 402, json: { code: "insufficient_credit" } }, "There is not enough balance for this. Buy more in Billing.", "Open Billing"],
    ["an error line in the stream", { lines: [{ type: "error", code: "rate_limited" }] }, "Too many requests. Wait a moment and try again.", null],
    ["a stream that ends without a result", { lines: [{ type: "progress", message: "writing_examples" }] }, "Nolvex cloud could not complete this generation.", null],
    ["a result without items", { lines: [{ type: "result", payload: { cards: [] } }] }, "The examples did not come back. Try again.", null],
  ])("stays on the screen after %s", async (_, reply, message, action) => {
    service.script({ rules: [{ match: { path: "/v1/flashcard-examples" }, reply }] });
    await startWithExamples();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(message));
    expect(screen.queryByRole("button", { name: "Open Billing" })?.textContent ?? null).toBe(action);
    expect(screen.queryByTestId("launch")).toBeNull();
    expect(start()).toHaveProperty("disabled", false);
  });
});
