// The page's only way to the learner's word bank and word groups: `WordRepository`, with a local
// implementation (the core's word-bank commands) and a hosted one (the account service's study routes),
// chosen in app/. Word groups exist in hosted mode only. Failures pass through untranslated: a
// StudyApiError in hosted mode, the core's text in local mode.

import { invoke } from "../../platform";
import type {
  CefrLevel,
  ImportWordEntry,
  ImportWordOutcome,
  WordBankFilter,
  WordBankList,
  WordBankSort,
  WordKey,
  WordPool,
  WordPoolDraw,
} from "../../platform";
import { studyRequest } from "../account-service/cloudStudyClient";
import { collapseWhiteSpace, trimWhiteSpace } from "../exam/whiteSpace";
import { dataAccess } from "../dataAccess";

export type {
  CefrLevel,
  ImportWordEntry,
  ImportWordOutcome,
  WordBankList,
  WordBankRow,
  WordBankSort,
  WordKey,
  WordPool,
  WordPoolDraw,
} from "../../platform";
import { isRecord } from "../records";

/** The listing's filters; "group" is hosted mode's alone and needs a group id. */
export type WordBankListFilter = WordBankFilter | "group";

export const CEFR_LEVELS: readonly CefrLevel[] = ["A1", "A2", "B1", "B2", "C1", "C2"];

export const WORD_GROUP_COLORS = ["red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"] as const;
export type WordGroupColor = (typeof WORD_GROUP_COLORS)[number];

export interface WordGroup {
  id: string;
  name: string;
  color: WordGroupColor | null;
  /** Words in the group. */
  count: number;
}

/** The refusal of every group change in local mode. */
export const WORD_GROUPS_WEB_ONLY = "word_groups_web_only";

const WORD_BANK = "/v1/study/word-bank";
const WORD_GROUPS = "/v1/study/word-groups";

const wordPath = (wordId: string, action: string) => `${WORD_BANK}/${encodeURIComponent(wordId)}/${action}`;
const groupPath = (groupId: string, action: string) => `${WORD_GROUPS}/${encodeURIComponent(groupId)}/${action}`;

// A listing the screens can page through; anything else is a service fault, not an empty bank.
function readList(answer: unknown): WordBankList {
  if (!isRecord(answer) || !Array.isArray(answer.rows) || typeof answer.total !== "number") throw new Error("unavailable");
  return answer as unknown as WordBankList;
}

function readArray<T>(answer: unknown): T[] {
  if (!Array.isArray(answer)) throw new Error("unavailable");
  return answer as T[];
}

// ---- Listing ----

export interface WordBankQuery {
  filter: WordBankListFilter;
  search: string;
  offset: number;
  limit: number;
  sort?: WordBankSort;
  weekKey?: string;
  groupId?: string;
  levels?: readonly CefrLevel[];
  /** The id of the last word already shown: the page continues after it in the listing's order. */
  afterId?: string;
}

/** The list route's query, form-encoded (a space as "+"), its pairs always in this order. */
export function wordBankQueryString(query: WordBankQuery): string {
  const pairs = new URLSearchParams();
  pairs.append("filter", query.filter);
  pairs.append("search", query.search);
  pairs.append("offset", String(query.offset));
  pairs.append("limit", String(query.limit));
  pairs.append("sort", query.sort ?? "alpha");
  if (query.weekKey) pairs.append("weekKey", query.weekKey);
  if (query.groupId) pairs.append("groupId", query.groupId);
  for (const level of query.levels ?? []) pairs.append("level", level);
  if (query.afterId) pairs.append("afterId", query.afterId);
  return pairs.toString();
}

// ---- Weekly set ----

/** The hosted weekly-set requests in flight, by week key. */
export const weeklySetRequests = new Map<string, Promise<string[]>>();

/**
 * The week's set from the account service, which makes it on the first request. Callers asking while a
 * request for the same week is in flight share it; once it settles, the next call asks again.
 */
export function postWeeklySet(weekKey: string): Promise<string[]> {
  const pending = weeklySetRequests.get(weekKey);
  if (pending) return pending;
  const request: Promise<string[]> = studyRequest(`${WORD_BANK}/weekly`, { method: "POST", body: { weekKey } })
    .then((answer) => readArray<string>(answer))
    .finally(() => {
      if (weeklySetRequests.get(weekKey) === request) weeklySetRequests.delete(weekKey);
    });
  weeklySetRequests.set(weekKey, request);
  return request;
}

// ---- The interface ----

/** The learner's word bank and word groups. */
export interface WordRepository {
  /**
   * One page of the words that match. `total` counts every matching word, whatever the page. With `afterId`
   * (the id of the last word the caller shows) the page continues after that word in the listing's order, so
   * words that changed between two pages are neither skipped nor repeated; `offset` then counts from there.
   * Only a hosted listing can be aborted.
   */
  listWordBank(
    accountId: string,
    filter: WordBankListFilter,
    search: string,
    offset: number,
    limit: number,
    weekKey?: string,
    levels?: readonly CefrLevel[],
    sort?: WordBankSort,
    signal?: AbortSignal,
    groupId?: string,
    afterId?: string,
  ): Promise<WordBankList>;
  listWordKeys(accountId: string): Promise<WordKey[]>;
  drawWordPool(accountId: string, pool: WordPool, count: number, weekKey: string): Promise<WordPoolDraw>;
  /** The ids of the week's words; the set is made on the first call of a week. */
  getWeeklySet(accountId: string, weekKey: string): Promise<string[]>;
  // Marking learned also clears needs-practice; un-learning leaves it; marking for practice leaves learned.
  setWordLearned(accountId: string, wordId: string, learned: boolean): Promise<void>;
  setWordNeedsPractice(accountId: string, wordId: string, needsPractice?: boolean): Promise<void>;
  /** Null clears the learner's translations of a built-in word. */
  setWordOverride(accountId: string, wordId: string, translations: string[] | null): Promise<void>;
  /** Only the learner's own words can go. */
  deleteWord(accountId: string, wordId: string): Promise<void>;
  /** One outcome per entry, in entry order. */
  importWords(accountId: string, entries: ImportWordEntry[]): Promise<ImportWordOutcome[]>;
  // Word groups exist in hosted mode only: locally the list is empty and every change is refused with
  // WORD_GROUPS_WEB_ONLY, without any call.
  listWordGroups(accountId: string): Promise<{ groups: WordGroup[] }>;
  createWordGroup(accountId: string, name: string, wordIds: string[], color?: WordGroupColor | null): Promise<unknown>;
  addWordsToGroup(accountId: string, groupId: string, wordIds: string[]): Promise<unknown>;
  /** The answer holds `deleted: true` when the group became empty and is gone. */
  removeWordsFromGroup(accountId: string, groupId: string, wordIds: string[]): Promise<unknown>;
  renameWordGroup(accountId: string, groupId: string, name: string): Promise<unknown>;
  setWordGroupColor(accountId: string, groupId: string, color: WordGroupColor | null): Promise<unknown>;
  deleteWordGroup(accountId: string, groupId: string): Promise<void>;
}

// ---- Local: the core's word-bank commands ----

const refuseGroupChange = () => Promise.reject(new Error(WORD_GROUPS_WEB_ONLY));

export const localWordRepository: WordRepository = {
  listWordBank: (accountId, filter, search, offset, limit, weekKey, levels = [], sort = "alpha", _signal, groupId, afterId) =>
    invoke("list_word_bank", {
      accountId,
      // The core knows no "group" filter and says so.
      filter: filter as WordBankFilter,
      search,
      offset,
      limit,
      ...(weekKey !== undefined ? { weekKey } : {}),
      ...(groupId !== undefined ? { groupId } : {}),
      levels: [...levels],
      sort,
      ...(afterId !== undefined ? { afterId } : {}),
    }),
  listWordKeys: (accountId) => invoke("list_word_keys", { accountId }),
  drawWordPool: (accountId, pool, count, weekKey) => invoke("draw_word_pool", { accountId, pool, count, weekKey }),
  getWeeklySet: (accountId, weekKey) => invoke("get_weekly_set", { accountId, weekKey }),
  async setWordLearned(accountId, wordId, learned) {
    await invoke("set_word_learned", { accountId, wordId, learned });
  },
  async setWordNeedsPractice(accountId, wordId, needsPractice = true) {
    await invoke("set_word_needs_practice", { accountId, wordId, needsPractice });
  },
  async setWordOverride(accountId, wordId, translations) {
    await invoke("set_word_override", { accountId, wordId, translations });
  },
  async deleteWord(accountId, wordId) {
    await invoke("delete_word", { accountId, wordId });
  },
  importWords: (accountId, entries) => invoke("import_words", { accountId, entries }),
  listWordGroups: async () => ({ groups: [] }),
  createWordGroup: refuseGroupChange,
  addWordsToGroup: refuseGroupChange,
  removeWordsFromGroup: refuseGroupChange,
  renameWordGroup: refuseGroupChange,
  setWordGroupColor: refuseGroupChange,
  deleteWordGroup: refuseGroupChange,
};

// ---- Hosted: the account service's study routes ----
//
// The account service's bearer token names the account, so hosted calls do not send the id they take. The
// state route changes only the flag it is sent, so that clearing one flag never touches the other.

const post = (path: string, body: unknown) => studyRequest(path, { method: "POST", body });

export const hostedWordRepository: WordRepository = {
  async listWordBank(_accountId, filter, search, offset, limit, weekKey, levels = [], sort = "alpha", signal, groupId, afterId) {
    const query = wordBankQueryString({ filter, search, offset, limit, sort, weekKey, groupId, levels, afterId });
    return readList(await studyRequest(`${WORD_BANK}?${query}`, { signal }));
  },
  listWordKeys: async () => readArray<WordKey>(await studyRequest(`${WORD_BANK}/keys`)),
  async drawWordPool(_accountId, pool, count, weekKey) {
    const answer = await post(`${WORD_BANK}/draw`, { pool, count, weekKey });
    if (!isRecord(answer) || !Array.isArray(answer.rows)) throw new Error("unavailable");
    return answer as unknown as WordPoolDraw;
  },
  getWeeklySet: (_accountId, weekKey) => postWeeklySet(weekKey),
  async setWordLearned(_accountId, wordId, learned) {
    await post(wordPath(wordId, "state"), { learned });
  },
  async setWordNeedsPractice(_accountId, wordId, needsPractice = true) {
    await post(wordPath(wordId, "state"), { needsPractice });
  },
  async setWordOverride(_accountId, wordId, translations) {
    await post(wordPath(wordId, "override"), { translations });
  },
  async deleteWord(_accountId, wordId) {
    await post(wordPath(wordId, "delete"), {});
  },
  importWords: async (_accountId, entries) => readArray<ImportWordOutcome>(await post(`${WORD_BANK}/import`, { entries })),
  async listWordGroups() {
    const answer = await studyRequest(WORD_GROUPS);
    if (!isRecord(answer) || !Array.isArray(answer.groups)) throw new Error("unavailable");
    return { groups: answer.groups as WordGroup[] };
  },
  createWordGroup: (_accountId, name, wordIds, color = null) => post(WORD_GROUPS, { name, wordIds, color }),
  addWordsToGroup: (_accountId, groupId, wordIds) => post(groupPath(groupId, "add"), { wordIds }),
  removeWordsFromGroup: (_accountId, groupId, wordIds) => post(groupPath(groupId, "remove"), { wordIds }),
  renameWordGroup: (_accountId, groupId, name) => post(groupPath(groupId, "rename"), { name }),
  setWordGroupColor: (_accountId, groupId, color) => post(groupPath(groupId, "color"), { color }),
  async deleteWordGroup(_accountId, groupId) {
    await post(groupPath(groupId, "delete"), {});
  },
};

/** The word bank and groups, local or hosted as app/ chose. */
export const wordRepository = dataAccess({ local: localWordRepository, hosted: hostedWordRepository });
export const {
  listWordBank,
  listWordKeys,
  drawWordPool,
  getWeeklySet,
  setWordLearned,
  setWordNeedsPractice,
  setWordOverride,
  deleteWord,
  importWords,
  listWordGroups,
  createWordGroup,
  addWordsToGroup,
  removeWordsFromGroup,
  renameWordGroup,
  setWordGroupColor,
  deleteWordGroup,
} = wordRepository.calls;
// ---- Text and dates ----

/** The word as shown (trimmed, white-space runs collapsed) and its key (that in lower case). */
export function normalizeEnglishWord(text: string): { english: string; englishKey: string } {
  const english = collapseWhiteSpace(trimWhiteSpace(text));
  return { english, englishKey: english.toLowerCase() };
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/**
 * The week's key: the local date of the Sunday that begins the week of the moment (now when none is given),
 * as YYYY-MM-DD. Every caller names a week this way; the core stores the key without reading it.
 */
export function weekKeyFor(date: Date = new Date()): string {
  // Calendar arithmetic on the local date, a day before the 1st rolling into the previous month and year;
  // at noon, which every date has whatever its clock change.
  const sunday = new Date(date.getTime());
  sunday.setHours(12, 0, 0, 0);
  sunday.setDate(sunday.getDate() - sunday.getDay());
  return `${String(sunday.getFullYear()).padStart(4, "0")}-${twoDigits(sunday.getMonth() + 1)}-${twoDigits(sunday.getDate())}`;
}
