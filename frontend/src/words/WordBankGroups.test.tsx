// Word groups on the word bank screen, hosted mode only: the screen against the scripted account service over
// real HTTP, signed in at the identity-service emulator.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { wordBankPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { WordBankScreen } from "./WordBankScreen";

let service: AccountService;
let uid: string;

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  uid = (await createTestAccount("word-groups")).uid;
}, 90_000);

beforeEach(() => {
  setCloudMode(true);
  usePreferenceStore.getState().setLanguage("en");
  useAuthStore.setState({ status: "signed-in", uid, displayName: "Dana" });
});

afterEach(() => {
  cleanup();
  setCloudMode(false);
});

function open() {
  render(
    <MemoryRouter initialEntries={[`${wordBankPath()}?filter=all`]}>
      <Routes>
        <Route path={wordBankPath()} element={<WordBankScreen />} />
      </Routes>
    </MemoryRouter>,
  );
}

const cards = () => [...document.querySelectorAll(".wordbank-word")];
const shown = () => cards().map((card) => card.querySelector(".wordbank-english")!.textContent);
const select = (english: string) => fireEvent.click(screen.getByRole("button", { name: `Select ${english}` }));
const filterChip = (name: string) => within(screen.getByRole("group", { name: "English Word Bank" })).getByRole("button", { name });
const button = (name: string) => screen.queryByRole("button", { name });
const search = (text: string) => fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });

it("makes a group of the selected words, opens, renames and colours it, and leaves it once its last words go", async () => {
  open();
  await waitFor(() => expect(cards()).toHaveLength(50));
  search("thirst");
  await waitFor(() => expect(shown()).toEqual(["thirst"]));
  select("thirst");
  // Without groups there is nothing to add to; an open composer hides its own button.
  expect(button("Add to group")).toBeNull();
  fireEvent.click(button("Save as group")!);
  expect(button("Save as group")).toBeNull();
  expect(screen.getByText("Name the set below, then Create group.")).toBeTruthy();
  const composer = document.querySelector(".wordbank-group-composer") as HTMLElement;
  fireEvent.click(within(composer).getByRole("button", { name: "Create group" }));
  expect(within(composer).getByRole("alert").textContent).toBe("Enter a name.");
  fireEvent.change(within(composer).getByPlaceholderText("e.g. Thursday exam"), { target: { value: "  Thursday exam " } });
  fireEvent.click(within(composer).getByRole("button", { name: "Teal" }));
  fireEvent.click(within(composer).getByRole("button", { name: "Create group" }));
  await waitFor(() => expect(document.querySelector(".wordbank-group-composer")).toBeNull());
  expect(document.querySelector(".wordbank-selection-bar")).toBeNull();

  // A second group under a name already used keeps the composer open with the name-taken text.
  search("water");
  await waitFor(() => expect(shown()).toContain("water"));
  select("water");
  await waitFor(() => expect(button("Add to group")).toBeTruthy());
  fireEvent.click(button("Save as group")!);
  fireEvent.change(screen.getByPlaceholderText("e.g. Thursday exam"), { target: { value: "thursday EXAM" } });
  fireEvent.click(button("Create group")!);
  await waitFor(() => expect(within(document.querySelector(".wordbank-group-composer")!).getByRole("alert").textContent).toBe(
    "You already have a group with that name.",
  ));
  fireEvent.click(button("Add to group")!);
  fireEvent.click(within(screen.getByRole("listbox", { name: "Add to group" })).getByRole("option", { name: "Thursday exam" }));
  await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());

  fireEvent.click(filterChip("Groups"));
  const groupCard = await screen.findByRole("button", { name: "Thursday exam2 words" });
  expect(groupCard.querySelector(".wordbank-group-sign")!.getAttribute("data-color")).toBe("teal");
  expect(screen.queryByRole("searchbox")).toBeNull();
  fireEvent.click(groupCard);
  await waitFor(() => expect(shown()).toEqual(["thirst", "water"]));
  expect(document.querySelector(".wordbank-group-heading")!.textContent).toBe("Thursday exam");

  fireEvent.click(button("Rename")!);
  const name = screen.getByRole("textbox", { name: "Group name" });
  expect(document.activeElement).toBe(name);
  fireEvent.change(name, { target: { value: "Monday" } });
  fireEvent.click(button("Save")!);
  await waitFor(() => expect(document.querySelector(".wordbank-group-heading")!.textContent).toBe("Monday"));
  fireEvent.click(button("Blue")!);
  await waitFor(() => expect(button("Blue")!.getAttribute("aria-pressed")).toBe("true"));

  select("thirst");
  fireEvent.click(button("Remove from group")!);
  await waitFor(() => expect(shown()).toEqual(["water"]));
  select("water");
  fireEvent.click(button("Remove from group")!);
  await waitFor(() => expect(screen.getByText("No groups yet. Select words on This week or All, name the set, then Create group.")).toBeTruthy());
  expect(service.words.groupsOf(uid)).toEqual([]);
});

it("leaves a group that no longer exists for the groups list, without an error", async () => {
  const thirst = service.words.builtinWord("thirst")!;
  open();
  await waitFor(() => expect(cards()).toHaveLength(50));
  search("thirst");
  await waitFor(() => expect(shown()).toEqual(["thirst"]));
  select("thirst");
  fireEvent.click(button("Save as group")!);
  fireEvent.change(screen.getByPlaceholderText("e.g. Thursday exam"), { target: { value: "Gone soon" } });
  fireEvent.click(button("Create group")!);
  fireEvent.click(filterChip("Groups"));
  fireEvent.click(await screen.findByRole("button", { name: /Gone soon/ }));
  await waitFor(() => expect(shown()).toEqual(["thirst"]));

  // Another device deletes it; the next listing of the group finds none.
  const [group] = service.words.groupsOf(uid);
  expect(group.wordIds).toEqual([thirst.id]);
  await act(async () => {
    await fetch(`${service.origin}/v1/study/word-groups/${group.id}/delete`, {
      method: "POST",
      headers: { authorization: `Bearer ${await getSignInAuth().currentUser!.getIdToken()}`, "content-type": "application/json" },
      body: "{}",
    });
  });
  fireEvent.click(button("Frequency")!);
  await waitFor(() => expect(screen.getByText(/No groups yet/)).toBeTruthy());
  expect(screen.queryByRole("alert")).toBeNull();
});

it("shows a group list that could not be loaded as a failure, not as no groups", async () => {
  service.script({ rules: [{ match: { method: "GET", path: "/v1/study/word-groups" }, reply: { status: 503, json: { error: "unavailable" } } }] });
  open();
  await waitFor(() => expect(cards()).toHaveLength(50));
  fireEvent.click(filterChip("Groups"));
  await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The word bank could not be loaded."));
  expect(screen.queryByText(/No groups yet/)).toBeNull();
});
