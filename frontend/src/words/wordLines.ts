// Words typed into the add panel: one word per line, "English | translation, translation", checked against
// the keys the bank already holds before anything is imported.

import { trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { normalizeEnglishWord, type WordKey } from "../foundation/word-bank/wordRepository";

export type WordLineError = "missing_english" | "missing_translation";

export interface WordLineEntry {
  /** 1-based, blank lines counted. */
  line: number;
  english: string;
  englishKey: string;
  translations: string[];
  error: WordLineError | null;
}

export interface PreviewLine extends WordLineEntry {
  /** The word already in the bank under the same key. */
  collision: WordKey | null;
  /** A key one typing slip away, when the line collides with nothing. */
  typo: string | null;
  /** Only for a collision with a built-in word: keep its translations or use the line's. */
  resolution: "keep" | "override" | null;
}

/** The pieces between commas, trimmed, empty ones dropped. */
export function splitTranslations(text: string): string[] {
  return text
    .split(",")
    .map((piece) => trimWhiteSpace(piece))
    .filter((piece) => piece !== "");
}

export function parseWordLines(text: string): WordLineEntry[] {
  const entries: WordLineEntry[] = [];
  text.split(/\r?\n/).forEach((raw, index) => {
    if (trimWhiteSpace(raw) === "") return;
    const bar = raw.indexOf("|");
    const { english, englishKey } = normalizeEnglishWord(bar < 0 ? raw : raw.slice(0, bar));
    const translations = bar < 0 ? [] : splitTranslations(raw.slice(bar + 1));
    const error: WordLineError | null = english === "" ? "missing_english" : translations.length === 0 ? "missing_translation" : null;
    entries.push({ line: index + 1, english, englishKey, translations, error });
  });
  return entries;
}

/** One character changed, two neighbours swapped, or one inserted or removed; by code points. */
export function isPossibleTypo(a: string, b: string): boolean {
  if (a === b) return false;
  const x = Array.from(a);
  const y = Array.from(b);
  if (Math.abs(x.length - y.length) > 1) return false;
  if (x.length === y.length) {
    const differ: number[] = [];
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) differ.push(i);
    if (differ.length === 1) return true;
    if (differ.length !== 2) return false;
    const [i, j] = differ;
    return j === i + 1 && x[i] === y[j] && x[j] === y[i];
  }
  const [longer, shorter] = x.length > y.length ? [x, y] : [y, x];
  let at = 0;
  let skipped = false;
  for (const character of longer) {
    if (at < shorter.length && character === shorter[at]) at++;
    else if (skipped) return false;
    else skipped = true;
  }
  return true;
}

/** Each line with the word its key collides with, else the first near key in the order given. */
export function previewLines(entries: WordLineEntry[], keys: WordKey[]): PreviewLine[] {
  return entries.map((entry) => {
    const collision = keys.find((key) => key.english_key === entry.englishKey) ?? null;
    const typo =
      collision === null && entry.error === null ? (keys.find((key) => isPossibleTypo(entry.englishKey, key.english_key))?.english_key ?? null) : null;
    return { ...entry, collision, typo, resolution: collision?.source === "nolvex" ? "keep" : null };
  });
}
