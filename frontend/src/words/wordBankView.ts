// What the word bank screen shows: one value per view, every change of which starts a fresh listing, and the
// rules that follow from it.

import type { CefrLevel, WordBankListFilter, WordBankRow, WordBankSort } from "../foundation/word-bank/wordRepository";

export type WordBankFilter = "week" | "not_learned" | "learned" | "needs_practice" | "mine" | "groups" | "all";

/** The chips in screen order; "groups" only in hosted mode. */
export const WORD_BANK_FILTERS: readonly WordBankFilter[] = ["week", "not_learned", "learned", "needs_practice", "mine", "groups", "all"];

export const WORD_BANK_PAGE_SIZE = 50;
export const WEEK_METER_LIMIT = 200;

export interface WordBankView {
  filter: WordBankFilter;
  /** The open group in the "groups" view. */
  groupId: string | null;
  search: string;
  /** In the order chosen. */
  levels: CefrLevel[];
  sort: WordBankSort;
  page: number;
  /** The last word shown when the page was asked for: the page continues after it. */
  after: string | null;
  /** Bumped to list the same view again from its start. */
  revision: number;
}

/** The All view when the page's query says so, else this week's. */
export function initialView(filterParameter: string | null): WordBankView {
  return { filter: filterParameter === "all" ? "all" : "week", groupId: null, search: "", levels: [], sort: "alpha", page: 0, after: null, revision: 0 };
}

const fresh = (view: WordBankView): WordBankView => ({ ...view, page: 0, after: null });

/** Another filter; "groups" also forgets the search and levels, any other keeps them. */
export function withFilter(view: WordBankView, filter: WordBankFilter): WordBankView {
  return filter === "groups"
    ? fresh({ ...view, filter, groupId: null, search: "", levels: [] })
    : fresh({ ...view, filter, groupId: null });
}

export function withGroup(view: WordBankView, groupId: string | null): WordBankView {
  return fresh({ ...view, filter: "groups", groupId, search: "", levels: [] });
}

export const withSearch = (view: WordBankView, search: string): WordBankView => fresh({ ...view, search });
export const withSort = (view: WordBankView, sort: WordBankSort): WordBankView => fresh({ ...view, sort });

export function withLevelToggled(view: WordBankView, level: CefrLevel): WordBankView {
  const levels = view.levels.includes(level) ? view.levels.filter((l) => l !== level) : [...view.levels, level];
  return fresh({ ...view, levels });
}

/** The same view listed again from its start. */
export const reloaded = (view: WordBankView): WordBankView => fresh({ ...view, revision: view.revision + 1 });

/** The next page, continuing after the last word shown. */
export const nextPage = (view: WordBankView, lastId: string | null): WordBankView => ({ ...view, page: view.page + 1, after: lastId });

export const isWeekView = (view: WordBankView) => view.filter === "week";
export const isGroupsList = (view: WordBankView) => view.filter === "groups" && view.groupId === null;
export const isGroupView = (view: WordBankView) => view.filter === "groups" && view.groupId !== null;

/** The listing's filter: the open group is "group"; the groups list lists nothing. */
export function listingFilter(view: WordBankView): WordBankListFilter {
  return view.filter === "groups" ? "group" : view.filter;
}

/**
 * Whether a row's marks still place it in the view. Marked rows are updated where they stand and stay shown
 * until the next load, so the views of the marks hold rows they no longer match.
 */
export function matchesMarks(filter: WordBankFilter, row: Pick<WordBankRow, "learned" | "needs_practice">): boolean {
  if (filter === "learned") return row.learned;
  if (filter === "not_learned") return !row.learned;
  if (filter === "needs_practice") return row.needs_practice;
  return true;
}

/** A later page's rows after the loaded ones, without any word already loaded. */
export function appendUniqueRows(loaded: WordBankRow[], page: WordBankRow[]): WordBankRow[] {
  const ids = new Set(loaded.map((row) => row.id));
  const added = page.filter((row) => {
    if (ids.has(row.id)) return false;
    ids.add(row.id);
    return true;
  });
  return added.length === 0 ? loaded : [...loaded, ...added];
}

export type EmptyTextKey =
  | "wordBankNoMatches"
  | "wordBankGroupsEmpty"
  | "wordBankWeekEmpty"
  | "wordBankNoneLearnedYet"
  | "wordBankNoNeedsPractice"
  | "wordBankNoWordsOfYourOwn"
  | "wordBankEmpty";

export function emptyTextKey(view: WordBankView): EmptyTextKey {
  if (view.search !== "") return "wordBankNoMatches";
  if (isGroupsList(view)) return "wordBankGroupsEmpty";
  if (view.filter === "week") return "wordBankWeekEmpty";
  if (view.filter === "learned") return "wordBankNoneLearnedYet";
  if (view.filter === "needs_practice") return "wordBankNoNeedsPractice";
  if (view.filter === "mine") return "wordBankNoWordsOfYourOwn";
  return "wordBankEmpty";
}
