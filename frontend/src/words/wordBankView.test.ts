// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { WordBankRow } from "../foundation/word-bank/wordRepository";
import { appendUniqueRows, emptyTextKey, initialView, withFilter, withGroup, withLevelToggled, withSearch, type WordBankView } from "./wordBankView";

const row = (id: string): WordBankRow => ({
  id,
  english: id,
  translations: [],
  source: "nolvex",
  learned: false,
  has_override: false,
  cefr: null,
  ngsl_rank: null,
  needs_practice: false,
});

it("appends a later page without the words already loaded, nor any twice", () => {
  const loaded = [row("a"), row("b")];
  expect(appendUniqueRows(loaded, [row("b"), row("c"), row("c"), row("d")]).map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
  expect(appendUniqueRows(loaded, [row("a")])).toBe(loaded);
});

it.each([
  [null, "week"],
  ["all", "all"],
  ["learned", "week"],
  ["ALL", "week"],
])("opens on the query filter %s as %s", (query, filter) => {
  expect(initialView(query).filter).toBe(filter);
});

describe("view changes", () => {
  const browsing: WordBankView = withLevelToggled(withSearch(initialView("all"), "ice"), "B1");

  it("keep the search and levels across filters, but not into the groups, and start every change at page 0", () => {
    const week = withFilter({ ...browsing, page: 3, after: "x" }, "week");
    expect([week.search, week.levels, week.page, week.after]).toEqual(["ice", ["B1"], 0, null]);
    const groups = withFilter(browsing, "groups");
    expect([groups.search, groups.levels, groups.groupId]).toEqual(["", [], null]);
    expect(withLevelToggled(withLevelToggled(browsing, "A1"), "B1").levels).toEqual(["A1"]);
  });

  it.each([
    [withSearch(withFilter(browsing, "learned"), "zz"), "wordBankNoMatches"],
    [withFilter(browsing, "groups"), "wordBankGroupsEmpty"],
    [withSearch(withFilter(browsing, "week"), ""), "wordBankWeekEmpty"],
    [withSearch(withFilter(browsing, "learned"), ""), "wordBankNoneLearnedYet"],
    [withSearch(withFilter(browsing, "needs_practice"), ""), "wordBankNoNeedsPractice"],
    [withSearch(withFilter(browsing, "mine"), ""), "wordBankNoWordsOfYourOwn"],
    [withSearch(withGroup(browsing, "g"), ""), "wordBankEmpty"],
    [withSearch(browsing, ""), "wordBankEmpty"],
  ])("shows the empty text of the view (%#)", (view, key) => {
    expect(emptyTextKey(view)).toBe(key);
  });
});
