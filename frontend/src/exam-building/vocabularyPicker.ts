// The builder's English vocabulary: which words of the word bank a pool holds, how the learner's picks
// become the words of the generation request, and the rows of words added by search.
import { VOCABULARY_CAP } from "../foundation/exam/examModel";
import {
  drawWordPool,
  getWeeklySet,
  listWordBank,
  listWordGroups,
  type WordGroup,
} from "../foundation/word-bank/wordRepository";
import type { WordBankRow, WordPool } from "../platform";
import { extraVocabularyWords, isFixedWordSource } from "./vocabulary";

export type PickerPool = "this_week" | "needs_practice" | "not_learned" | "mine" | "all" | "group";
export type FillMode = "repeat" | "fill";
export type ListStatus = "idle" | "loading" | "ready" | "failed";

export const PICKER_POOLS: readonly PickerPool[] = ["this_week", "needs_practice", "not_learned", "mine", "all", "group"];
/** Rows a fixed pool shows, and the page size of a group. */
export const POOL_PAGE = 50;
export const MIN_WORD_COUNT = 1;
export const MAX_WORD_COUNT = 40;
export const DEFAULT_WORD_COUNT = 15;
export const SEARCH_RESULTS = 8;

/** A row for a bare word: one the learner added, or one a resumed generation used. */
export function extraWordRow(word: string): WordBankRow {
  return {
    id: `session-extra:${word.toLowerCase()}`,
    english: word,
    translations: [],
    source: "user",
    learned: false,
    has_override: false,
    cefr: null,
    ngsl_rank: null,
    needs_practice: false,
  };
}

export function isSameWord(a: Pick<WordBankRow, "id" | "english">, b: Pick<WordBankRow, "id" | "english">): boolean {
  return a.id === b.id || a.english.toLowerCase() === b.english.toLowerCase();
}

/** The loaded pool (once ready), then each extra that is not a word already listed. */
export function rowsShown(poolRows: readonly WordBankRow[], status: ListStatus, extras: readonly WordBankRow[]): WordBankRow[] {
  const rows = status === "ready" ? [...poolRows] : [];
  for (const extra of extras) if (!rows.some((row) => isSameWord(row, extra))) rows.push(extra);
  return rows;
}

export function chosenWordsOf(rows: readonly WordBankRow[], excluded: readonly string[]): string[] {
  return rows.filter((row) => !excluded.includes(row.english)).map((row) => row.english);
}

/** A typed count, kept within 1..40; null for a text that is no number. */
export function clampWordCount(value: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Math.min(MAX_WORD_COUNT, Math.max(MIN_WORD_COUNT, Math.round(value)));
}

/**
 * The words of the generation request: the first 40 chosen, topped up from the fill words up to the limit
 * when the learner asked for that.
 */
export function vocabularyForExam(
  chosen: readonly string[],
  excluded: readonly string[],
  fillMode: FillMode,
  wordLimit: number,
  fillWords: readonly string[] | null,
): string[] {
  const words = chosen.slice(0, VOCABULARY_CAP);
  if (fillMode !== "fill" || !fillWords || fillWords.length === 0 || words.length === 0 || words.length >= wordLimit) return words;
  return [...words, ...extraVocabularyWords(words, excluded, fillWords, wordLimit - words.length)];
}

/** Whether "fill the rest" would add any word. */
export function fillCandidatesExist(
  chosen: readonly string[],
  excluded: readonly string[],
  fillWords: readonly string[] | null,
  wordLimit: number,
): boolean {
  if (!fillWords || fillWords.length === 0 || chosen.length >= wordLimit) return false;
  return extraVocabularyWords(chosen, excluded, fillWords, wordLimit - chosen.length).length > 0;
}

/** The word-bank operations the picker uses. */
export interface WordBankReader {
  listWordBank: typeof listWordBank;
  listWordGroups: typeof listWordGroups;
  drawWordPool: typeof drawWordPool;
  getWeeklySet: typeof getWeeklySet;
}

export const wordBankReader: WordBankReader = { listWordBank, listWordGroups, drawWordPool, getWeeklySet };

export interface PoolContent {
  rows: WordBankRow[];
  total: number;
  groups: WordGroup[];
  /** The group still shown: null when none was chosen or it no longer exists. */
  groupId: string | null;
}

/** Every word of a group, a page at a time, until a page comes back empty or the total is reached. */
export async function listWholeGroup(
  reader: WordBankReader,
  accountId: string,
  groupId: string,
  weekKey: string,
): Promise<{ rows: WordBankRow[]; total: number }> {
  const rows: WordBankRow[] = [];
  let total = 0;
  for (;;) {
    const page = await reader.listWordBank(accountId, "group", "", rows.length, POOL_PAGE, weekKey, [], "alpha", undefined, groupId);
    total = typeof page.total === "number" ? page.total : 0;
    if (!Array.isArray(page.rows) || page.rows.length === 0) break;
    rows.push(...page.rows);
    if (rows.length >= total) break;
  }
  return { rows, total };
}

/** What a pool holds now. This week's set is made first, so that it exists before it is listed. */
export async function loadPool(
  reader: WordBankReader,
  accountId: string,
  pool: PickerPool,
  count: number,
  groupId: string | null,
  weekKey: string,
): Promise<PoolContent> {
  if (pool === "group") {
    const { groups } = await reader.listWordGroups(accountId);
    const group = groupId === null ? undefined : groups.find((candidate) => candidate.id === groupId);
    if (!group) return { rows: [], total: 0, groups, groupId: null };
    return { ...(await listWholeGroup(reader, accountId, group.id, weekKey)), groups, groupId: group.id };
  }
  if (pool === "this_week") await reader.getWeeklySet(accountId, weekKey);
  if (isFixedWordSource(pool)) {
    const filter = pool === "this_week" ? "week" : pool === "mine" ? "mine" : "needs_practice";
    const list = await reader.listWordBank(accountId, filter, "", 0, POOL_PAGE, weekKey);
    return { rows: list.rows.slice(0, POOL_PAGE), total: list.total, groups: [], groupId: null };
  }
  const draw = await reader.drawWordPool(accountId, pool as WordPool, count, weekKey);
  return { rows: draw.rows, total: draw.pool_total, groups: [], groupId: null };
}
