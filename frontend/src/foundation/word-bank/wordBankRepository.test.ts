import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { getWeeklySet, listWordBank, weekKeyFor, wordBankQueryString } from "./wordBankRepository";

describe("weekKeyFor", () => {
  it.each([
    [new Date(2025, 0, 1, 12), "2024-12-29"],
    [new Date(2024, 2, 2, 23, 59), "2024-02-25"],
    [new Date(2024, 2, 3, 0, 0), "2024-03-03"],
    [new Date(2024, 2, 9, 23, 59), "2024-03-03"],
  ])("%s is in the week of %s", (date, key) => {
    expect(weekKeyFor(date)).toBe(key);
  });
});

describe("the word bank's list query", () => {
  it.each([
    [{ filter: "all", search: "", offset: 0, limit: 50, levels: ["A1", "B2"] }, "filter=all&search=&offset=0&limit=50&sort=alpha&level=A1&level=B2"],
    [{ filter: "week", search: "ice cream", offset: 10, limit: 5, weekKey: "2024-03-03", sort: "frequency" }, "filter=week&search=ice+cream&offset=10&limit=5&sort=frequency&weekKey=2024-03-03"],
  ] as const)("%j reads %s", (query, text) => {
    expect(wordBankQueryString(query)).toBe(text);
  });
});

describe("local mode", () => {
  let bridge: FakeBridge;
  afterEach(() => bridge.uninstall());

  it("calls the core's commands, the week key only when given", async () => {
    bridge = installFakeBridge();
    bridge.handle("list_word_bank", () => ({ rows: [], total: 0 }));
    bridge.handle("get_weekly_set", () => ["w1"]);
    await listWordBank("ann", { filter: "learned", search: "", offset: 0, limit: 1 });
    expect(await getWeeklySet("ann", "2024-03-03")).toEqual(["w1"]);
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { accountId: "ann", filter: "learned", search: "", offset: 0, limit: 1, levels: [], sort: "alpha" },
      { accountId: "ann", weekKey: "2024-03-03" },
    ]);
  });
});
