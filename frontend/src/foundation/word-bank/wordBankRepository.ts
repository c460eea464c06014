// The learner's word bank as the screens read it: the account service's study routes in hosted mode, the
// core's word-bank commands in local mode. Both answer the same shapes.
import { invoke, type CefrLevel, type WordBankFilter, type WordBankList, type WordBankSort } from "../../platform";
import { studyRequest } from "../account-service/cloudStudyClient";
import { isCloudMode } from "../mode";

const WORD_BANK = "/v1/study/word-bank";

const pad = (n: number) => String(n).padStart(2, "0");

/**
 * The week's key: the local date of the Sunday that begins the week of `date`, as YYYY-MM-DD. Every day
 * from Sunday to Saturday gives the same key.
 */
export function weekKeyFor(date: Date = new Date()): string {
  // Calendar arithmetic at local midnight: a day below 1 rolls back into the month and year before.
  const sunday = new Date(date.getFullYear(), date.getMonth(), date.getDate() - date.getDay());
  return `${String(sunday.getFullYear()).padStart(4, "0")}-${pad(sunday.getMonth() + 1)}-${pad(sunday.getDate())}`;
}

export interface WordBankQuery {
  filter: WordBankFilter;
  search: string;
  offset: number;
  limit: number;
  weekKey?: string | null;
  levels?: readonly CefrLevel[];
  sort?: WordBankSort;
}

/** The list route's query: fixed keys in a fixed order, then the optional ones, then one pair per level. */
export function wordBankQueryString(query: WordBankQuery): string {
  const pairs = new URLSearchParams();
  pairs.append("filter", query.filter);
  pairs.append("search", query.search);
  pairs.append("offset", String(query.offset));
  pairs.append("limit", String(query.limit));
  pairs.append("sort", query.sort ?? "alpha");
  if (query.weekKey) pairs.append("weekKey", query.weekKey);
  for (const level of query.levels ?? []) pairs.append("level", level);
  return pairs.toString();
}

export async function listWordBank(accountId: string, query: WordBankQuery, signal?: AbortSignal): Promise<WordBankList> {
  if (isCloudMode()) return (await studyRequest(`${WORD_BANK}?${wordBankQueryString(query)}`, { signal })) as WordBankList;
  return invoke("list_word_bank", {
    accountId,
    filter: query.filter,
    search: query.search,
    offset: query.offset,
    limit: query.limit,
    ...(query.weekKey ? { weekKey: query.weekKey } : {}),
    levels: [...(query.levels ?? [])],
    sort: query.sort ?? "alpha",
  });
}

// The service makes the week's set on its first request; callers asking meanwhile share that request.
const weeklySetRequests = new Map<string, Promise<string[]>>();

function postWeeklySet(weekKey: string): Promise<string[]> {
  const pending = weeklySetRequests.get(weekKey);
  if (pending) return pending;
  const request = (studyRequest(`${WORD_BANK}/weekly`, { method: "POST", body: { weekKey } }) as Promise<string[]>).finally(() =>
    weeklySetRequests.delete(weekKey),
  );
  weeklySetRequests.set(weekKey, request);
  return request;
}

/** The ids of the week's words; the set is made on the first request of the week. */
export async function getWeeklySet(accountId: string, weekKey: string): Promise<string[]> {
  if (isCloudMode()) return postWeeklySet(weekKey);
  return invoke("get_weekly_set", { accountId, weekKey });
}
