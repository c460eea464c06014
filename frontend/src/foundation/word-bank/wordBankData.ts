// The word bank as the screens reach it: the account service's study routes in hosted mode, the core's
// word-bank commands in local mode. Word groups exist in hosted mode only.
import {
  invoke,
  type CefrLevel,
  type CommandArgs,
  type WordBankFilter,
  type WordBankList,
  type WordBankSort,
  type WordPool,
  type WordPoolDraw,
} from "../../platform";
import { studyRequest } from "../account-service/cloudStudyClient";
import { isCloudMode } from "../mode";

export type WordBankListFilter = WordBankFilter | "group";

export const WORD_GROUP_COLORS = ["red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"] as const;
export type WordGroupColor = (typeof WORD_GROUP_COLORS)[number];

export interface WordGroup {
  id: string;
  name: string;
  color: WordGroupColor | null;
  count: number;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local date of the Sunday that begins the week of `date`, as YYYY-MM-DD. */
export function weekKeyFor(date: Date = new Date()): string {
  const sunday = new Date(date.getFullYear(), date.getMonth(), date.getDate() - date.getDay());
  return `${String(sunday.getFullYear()).padStart(4, "0")}-${pad(sunday.getMonth() + 1)}-${pad(sunday.getDate())}`;
}

export function wordBankQueryString(
  filter: string,
  search: string,
  offset: number,
  limit: number,
  weekKey?: string,
  levels: readonly CefrLevel[] = [],
  sort: WordBankSort = "alpha",
  groupId?: string,
): string {
  const query = new URLSearchParams();
  query.append("filter", filter);
  query.append("search", search);
  query.append("offset", String(offset));
  query.append("limit", String(limit));
  query.append("sort", sort);
  if (weekKey) query.append("weekKey", weekKey);
  if (groupId) query.append("groupId", groupId);
  for (const level of levels) query.append("level", level);
  return query.toString();
}

export async function listWordBank(
  accountId: string,
  filter: WordBankListFilter,
  search: string,
  offset: number,
  limit: number,
  weekKey?: string,
  levels: readonly CefrLevel[] = [],
  sort: WordBankSort = "alpha",
  signal?: AbortSignal,
  groupId?: string,
): Promise<WordBankList> {
  if (isCloudMode()) {
    const query = wordBankQueryString(filter, search, offset, limit, weekKey, levels, sort, groupId);
    return (await studyRequest(`/v1/study/word-bank?${query}`, { signal })) as WordBankList;
  }
  // Groups are hosted only: the local listing has no group filter.
  const args: CommandArgs<"list_word_bank"> = { accountId, filter: filter as WordBankFilter, search, offset, limit, levels: [...levels], sort };
  if (weekKey !== undefined) args.weekKey = weekKey;
  return invoke("list_word_bank", args);
}

export async function listWordGroups(accountId: string): Promise<{ groups: WordGroup[] }> {
  void accountId;
  if (!isCloudMode()) return { groups: [] };
  return (await studyRequest("/v1/study/word-groups")) as { groups: WordGroup[] };
}

export async function drawWordPool(accountId: string, pool: WordPool, count: number, weekKey: string): Promise<WordPoolDraw> {
  if (isCloudMode())
    return (await studyRequest("/v1/study/word-bank/draw", { method: "POST", body: { pool, count, weekKey } })) as WordPoolDraw;
  return invoke("draw_word_pool", { accountId, pool, count, weekKey });
}

const weeklySetRequests = new Map<string, Promise<string[]>>();

function postWeeklySet(weekKey: string): Promise<string[]> {
  const pending = weeklySetRequests.get(weekKey);
  if (pending) return pending;
  const request = (studyRequest("/v1/study/word-bank/weekly", { method: "POST", body: { weekKey } }) as Promise<string[]>).finally(() =>
    weeklySetRequests.delete(weekKey),
  );
  weeklySetRequests.set(weekKey, request);
  return request;
}

export async function getWeeklySet(accountId: string, weekKey: string): Promise<string[]> {
  if (isCloudMode()) return postWeeklySet(weekKey);
  return invoke("get_weekly_set", { accountId, weekKey });
}
