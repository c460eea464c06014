// The card against the scripted account service over real HTTP, its bearer tokens checked with the
// identity-service emulator the page signed in to.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { signInWithEmailAndPassword, signOut } from "firebase/auth";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService } from "../../../../testkit/account-service/server.mjs";
import { withTestAccountService } from "../account-service/testAccountService";
import { usePreferenceStore } from "../preferenceStore";
import { useAuthStore } from "../sign-in/authStore";
import { getSignInAuth } from "../sign-in/signInAuth";
import { createTestAccount, TEST_PASSWORD } from "../sign-in/testIdentityService";
import { formatAgorot, formatDate } from "../formatting";
import { UsageHistoryCard } from "./UsageHistoryCard";

let service: AccountService;
const accounts: Record<"first" | "second", { email: string; uid: string }> = {
  first: { email: "", uid: "" },
  second: { email: "", uid: "" },
};

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  for (const which of ["first", "second"] as const) {
    const { email, uid } = await createTestAccount(which);
    accounts[which] = { email, uid };
  }
}, 90_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
});

afterEach(() => {
  cleanup();
});

async function signInAs(which: "first" | "second") {
  const { user } = await signInWithEmailAndPassword(getSignInAuth(), accounts[which].email, TEST_PASSWORD);
  act(() => useAuthStore.getState().applyUser(user));
}

const HISTORY = "/v1/billing-history";
const state = () => document.querySelector(".billing-history-state");

const examRecord = {
  receiptId: "exam-1",
  kind: "exam",
  occurredAt: "2025-03-01T09:30:00.000Z",
  status: "completed",
  estimatedChargeAgorot: 450,
  maximumAmountAgorot: 1234,
  actualChargeAgorot: 1234,
  releasedAmountAgorot: 0,
  finalBalanceAgorot: 1700,
};

const learningRecord = {
  receiptId: "learn-1",
  kind: "learning_workspace",
  occurredAt: "2025-03-02T10:00:00.000Z",
  status: "completed",
  title: null,
  purchases: [
    { amountAgorot: 150, kind: "initial_bundle", occurredAt: "2025-03-02T10:00:00.000Z" },
    { amountAgorot: 50, kind: "response_pack", occurredAt: "2025-03-02T10:30:00.000Z" },
  ],
  estimatedChargeAgorot: 200,
  maximumAmountAgorot: 200,
  actualChargeAgorot: 200,
  releasedAmountAgorot: 0,
  finalBalanceAgorot: 1500,
};

const adaptiveRecord = { ...examRecord, receiptId: "adaptive-1", kind: "adaptive", status: "partial", actualChargeAgorot: 300, releasedAmountAgorot: 934 };

describe("the usage history card", () => {
  it("lists the records in the service's order and opens one at a time", async () => {
    await signInAs("first");
    service.script({ rules: [{ match: { path: HISTORY }, reply: { json: { records: [examRecord, learningRecord, adaptiveRecord] } } }] });
    render(<UsageHistoryCard />);
    expect(screen.getByRole("status").textContent).toBe("Loading usage history…");
    await waitFor(() => expect(document.querySelector(".billing-history-table")).not.toBeNull());
    expect(service.requests().map((r) => [r.method, r.path, r.uid])).toEqual([["GET", HISTORY, accounts.first.uid]]);

    const rows = [...document.querySelectorAll(".billing-history-table tbody tr")];
    const cells = (row: Element) => [...row.children].map((cell) => cell.textContent);
    const date = (time: string) => formatDate(time, "en");
    expect(rows.map(cells)).toEqual([
      ["Exam generation⌄", date(examRecord.occurredAt), "Completed", formatAgorot(1234, "en")],
      [`Learning Workspace${`Learning session · ${date(learningRecord.occurredAt)}`}⌄`, date(learningRecord.occurredAt), "Completed", formatAgorot(200, "en")],
      ["Adaptive exam⌄", date(adaptiveRecord.occurredAt), "Partially completed", formatAgorot(300, "en")],
    ]);
    expect(formatAgorot(1234, "en")).toContain("12.34");
    expect(document.querySelector("caption")!.textContent).toBe("Usage history");

    const toggle = (id: string) => document.getElementById(`billing-history-toggle-${id}`)!;
    fireEvent.click(toggle("exam-1"));
    expect(toggle("exam-1").getAttribute("aria-expanded")).toBe("true");
    const details = document.getElementById("billing-history-details-exam-1")!;
    expect(details.getAttribute("aria-labelledby")).toBe("billing-history-toggle-exam-1");
    expect([...details.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent])).toEqual([
      ["Estimated charge", formatAgorot(450, "en")],
      ["Temporary hold", formatAgorot(1234, "en")],
      ["Actually charged", formatAgorot(1234, "en")],
      ["Amount released", formatAgorot(0, "en")],
      ["Final balance", formatAgorot(1700, "en")],
    ]);

    // Opening another closes the first; pressing the open one closes it.
    fireEvent.click(toggle("learn-1"));
    expect(document.getElementById("billing-history-details-exam-1")).toBeNull();
    const learning = document.getElementById("billing-history-details-learn-1")!;
    expect(learning.querySelector("p")!.textContent).toBe(`Amount used ${formatAgorot(200, "en")}`);
    expect([...learning.querySelectorAll("ol li")].map((li) => li.textContent)).toEqual([
      `Initial bundle ${formatAgorot(150, "en")}`,
      `2-response pack ${formatAgorot(50, "en")}`,
    ]);
    expect(toggle("learn-1").querySelector(".billing-history-chevron")!.textContent).toBe("⌃");
    fireEvent.click(toggle("learn-1"));
    expect(document.querySelectorAll(".billing-history-details")).toHaveLength(0);
  });

  it("shows a titled learning session with its title, in Hebrew", async () => {
    await signInAs("first");
    usePreferenceStore.setState({ language: "he" });
    const titled = { ...learningRecord, title: "פוטוסינתזה ונשימה תאית" };
    service.script({ rules: [{ match: { path: HISTORY }, reply: { json: { records: [titled] } } }] });
    render(<UsageHistoryCard />);
    const title = await screen.findByText("פוטוסינתזה ונשימה תאית");
    expect(title.className).toBe("billing-history-learning-title");
    expect(title.getAttribute("title")).toBe("פוטוסינתזה ונשימה תאית");
    expect(document.querySelector("thead")!.textContent).toBe("פריטתאריךסטטוסחיוב");
    expect(document.querySelector(".billing-history-money")!.textContent).toBe(formatAgorot(200, "he"));
  });

  it.each([
    ["an empty list", { json: { records: [] } }, "No completed usage yet.", null],
    ["a second top-level key", { json: { records: [], more: true } }, "Usage history is temporarily unavailable.", "alert"],
    ["one record that breaks a rule", { json: { records: [examRecord, { ...examRecord, receiptId: "x.1" }] } }, "Usage history is temporarily unavailable.", "alert"],
    ["an error answer", { status: 500, body: "<html>down</html>", contentType: "text/html" }, "Usage history is temporarily unavailable.", "alert"],
    ["a body that is not JSON", { body: "records", contentType: "text/plain" }, "Usage history is temporarily unavailable.", "alert"],
  ])("with %s shows one line and no table", async (_, reply, line, role) => {
    await signInAs("first");
    service.script({ rules: [{ match: { path: HISTORY }, reply }] });
    render(<UsageHistoryCard />);
    await waitFor(() => expect(state()?.textContent).toBe(line));
    expect(state()!.getAttribute("role")).toBe(role);
    expect(document.querySelector("table")).toBeNull();
  });

  it("without an account, or without an account service, is unavailable", async () => {
    await signOut(getSignInAuth());
    act(() => useAuthStore.getState().applyUser(null));
    render(<UsageHistoryCard />);
    await waitFor(() => expect(state()?.textContent).toBe("Usage history is temporarily unavailable."));
    cleanup();

    await signInAs("first");
    vi.stubEnv("AUTH_SERVICE_URL", "");
    render(<UsageHistoryCard />);
    await waitFor(() => expect(state()?.textContent).toBe("Usage history is temporarily unavailable."));
    expect(service.requests()).toEqual([]);
  });

  it("never shows the previous account's records after the account changes", async () => {
    const first = { ...examRecord, receiptId: "first-account-receipt" };
    const second = { ...examRecord, receiptId: "second-account-receipt" };
    service.script({
      rules: [
        { match: { path: HISTORY, uid: accounts.first.uid }, reply: { delayMs: 1500, json: { records: [first] } } },
        { match: { path: HISTORY, uid: accounts.second.uid }, reply: { json: { records: [second] } } },
      ],
    });
    await signInAs("first");
    render(<UsageHistoryCard />);
    // Every receipt the card ever puts on screen.
    const shown = new Set<string>();
    const observer = new MutationObserver(() => {
      for (const button of document.querySelectorAll(".billing-history-toggle")) shown.add(button.id);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });

    await waitFor(() => expect(service.requests().some((r) => r.uid === accounts.first.uid)).toBe(true));
    await signInAs("second");
    expect(state()?.textContent).toBe("Loading usage history…");
    await screen.findByText("Exam generation");
    // Until the first account's answer is due (or its request was given up), and a little beyond.
    const due = Date.now() + 1700;
    await waitFor(
      () => expect(service.requests().find((r) => r.uid === accounts.first.uid)!.aborted || Date.now() > due).toBe(true),
      { timeout: 5000 },
    );
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    observer.disconnect();
    expect([...shown]).toEqual(["billing-history-toggle-second-account-receipt"]);
    expect(document.querySelectorAll(".billing-history-toggle")).toHaveLength(1);
  });
});
