// @vitest-environment node
// The vocabulary picker's rules: the words a request carries, the rows it shows, and what each pool loads,
// read through a small in-memory word bank in place of the data layer.
import { describe, expect, it } from "vitest";
import type { WordGroup } from "../foundation/word-bank/wordRepository";
import type { WordBankRow } from "../platform";
import {
  chosenWordsOf,
  clampWordCount,
  extraWordRow,
  fillCandidatesExist,
  loadPool,
  rowsShown,
  vocabularyForExam,
  type WordBankReader,
} from "./vocabularyPicker";

const row = (english: string, id = `w-${english}`): WordBankRow => ({ ...extraWordRow(english), id, source: "nolvex", translations: ["מילה"] });
const words = (n: number, prefix = "word") => Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`);

describe("vocabularyForExam", () => {
  it.each<[string, string[], string[], "repeat" | "fill", number, string[] | null, string[]]>([
    ["keeps the chosen words when repeating", ["a", "b", "c"], [], "repeat", 20, ["x", "y"], ["a", "b", "c"]],
    ["fills up to the limit from words neither chosen nor excluded", ["a", "b", "c"], ["d"], "fill", 5, ["A", "d", "x", "y", "z"], ["a", "b", "c", "x", "y"]],
    ["fills nothing without fill words", ["a"], [], "fill", 5, null, ["a"]],
    ["fills nothing into an empty list", [], [], "fill", 5, ["x"], []],
    ["fills nothing once the limit is reached", ["a", "b"], [], "fill", 2, ["x"], ["a", "b"]],
    ["sends at most 40 words", words(45), [], "fill", 30, ["x"], words(40)],
  ])("%s", (_name, chosen, excluded, mode, limit, fill, expected) => {
    expect(vocabularyForExam(chosen, excluded, mode, limit, fill)).toEqual(expected);
  });

  it("offers to fill 3 chosen words up to 20 once the draw holds new words, and fills 17 at most", () => {
    const chosen = ["cat", "dog", "owl"];
    expect(fillCandidatesExist(chosen, [], ["Cat", "DOG"], 20)).toBe(false);
    const draw = [...chosen, ...words(30, "new")];
    expect(fillCandidatesExist(chosen, [], draw, 20)).toBe(true);
    const sent = vocabularyForExam(chosen, [], "fill", 20, draw);
    expect([sent.length, sent.slice(0, 3)]).toEqual([20, chosen]);
  });
});

describe("the rows shown", () => {
  it("lists extras after the pool, once, whatever their id or letter case, and only once the pool is ready", () => {
    const pool = [row("Apple"), row("river")];
    const extras = [extraWordRow("apple"), extraWordRow("storm"), row("Storm", "w-other")];
    expect(rowsShown(pool, "ready", extras).map((r) => r.english)).toEqual(["Apple", "river", "storm"]);
    expect(rowsShown(pool, "loading", extras).map((r) => r.english)).toEqual(["apple", "storm"]);
    expect(chosenWordsOf(rowsShown(pool, "ready", extras), ["river"])).toEqual(["Apple", "storm"]);
  });

  it.each<[number, number | null]>([
    [0, 1],
    [99, 40],
    [15, 15],
    [2.6, 3],
    [Number.NaN, null],
  ])("a typed count of %d becomes %s", (typed, count) => {
    expect(clampWordCount(typed)).toBe(count);
  });
});

// A word bank of `size` words, with groups, answering as the data layer does and noting every call.
function wordBank(size: number, groups: WordGroup[] = []) {
  const all = Array.from({ length: size }, (_, i) => row(`w${String(i + 1).padStart(3, "0")}`));
  const calls: string[] = [];
  const reader: WordBankReader = {
    async listWordBank(_account, filter, _search, offset, limit, weekKey, _levels, _sort, _signal, groupId) {
      calls.push(`list ${filter} ${offset} ${limit} ${weekKey ?? "-"}${groupId ? ` ${groupId}` : ""}`);
      // The service may answer more than asked; the picker keeps what it shows.
      const rows = filter === "group" ? all.slice(offset, offset + limit) : all.slice(offset, offset + limit + 20);
      return { rows, total: all.length };
    },
    async listWordGroups() {
      calls.push("groups");
      return { groups };
    },
    async drawWordPool(_account, pool, count, weekKey) {
      calls.push(`draw ${pool} ${count} ${weekKey}`);
      return { rows: all.slice(0, count), pool_total: all.length };
    },
    async getWeeklySet(_account, weekKey) {
      calls.push(`weekly ${weekKey}`);
      return all.slice(0, 50).map((r) => r.id);
    },
  };
  return { reader, calls };
}

describe("loadPool", () => {
  const group: WordGroup = { id: "g1", name: "Travel", color: "teal", count: 120 };

  it("makes this week's set before listing it, and shows the first 50 of a fixed pool", async () => {
    const { reader, calls } = wordBank(120);
    const content = await loadPool(reader, "u1", "this_week", 15, null, "2025-03-02");
    expect([content.rows.length, content.total, content.rows[49].english]).toEqual([50, 120, "w050"]);
    expect(calls).toEqual(["weekly 2025-03-02", "list week 0 50 2025-03-02"]);
  });

  it("reads a whole group of 120 words 50 at a time", async () => {
    const { reader, calls } = wordBank(120, [group]);
    const content = await loadPool(reader, "u1", "group", 15, "g1", "2025-03-02");
    expect([content.rows.length, content.total, content.groupId]).toEqual([120, 120, "g1"]);
    expect(calls).toEqual(["groups", "list group 0 50 2025-03-02 g1", "list group 50 50 2025-03-02 g1", "list group 100 50 2025-03-02 g1"]);
  });

  it("forgets a group that no longer exists and lists the groups there are", async () => {
    const { reader, calls } = wordBank(10, [group]);
    expect(await loadPool(reader, "u1", "group", 15, "gone", "2025-03-02")).toEqual({ rows: [], total: 0, groups: [group], groupId: null });
    expect(calls).toEqual(["groups"]);
  });

  it.each<["not_learned" | "all" | "needs_practice" | "mine", string[]]>([
    ["not_learned", ["draw not_learned 7 2025-03-02"]],
    ["all", ["draw all 7 2025-03-02"]],
    ["needs_practice", ["list needs_practice 0 50 2025-03-02"]],
    ["mine", ["list mine 0 50 2025-03-02"]],
  ])("loads the pool %s", async (pool, expected) => {
    const { reader, calls } = wordBank(60);
    const content = await loadPool(reader, "u1", pool, 7, null, "2025-03-02");
    expect(calls).toEqual(expected);
    expect(content.rows.length).toBe(expected[0].startsWith("draw") ? 7 : 50);
  });
});
