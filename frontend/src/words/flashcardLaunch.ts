// What the setup screen hands to the run screen in the route state, and how the setup reads its query.
import type { WordBankRow } from "../foundation/word-bank/wordRepository";
import type { FlashcardDirection } from "./flashcardDeck";
import type { FlashcardExample } from "./flashcardExamples";
import { isRecord } from "../foundation/records";

export type FlashcardMethod = "self_check" | "multiple_choice" | "typing";
export type FlashcardRunMode = "normal" | "play";
export type FlashcardPromptStyle = "direct" | "example";
export type FlashcardPool = "week" | "needs_practice" | "not_learned" | "all" | "group";

export interface FlashcardLaunch {
  deck: WordBankRow[];
  direction: FlashcardDirection;
  method: FlashcardMethod;
  runMode: FlashcardRunMode;
  promptStyle: FlashcardPromptStyle;
  adaptiveExamples: boolean;
  accountId: string;
  initialExamples: Record<number, FlashcardExample>;
  flashcardExamplesJobId?: string;
  source: "wordbank" | "session";
  contentLanguage: string;
  decoyWords?: WordBankRow[];
}

/** The pool a query names; "group" exists in hosted mode only, and anything unknown is the words not learned. */
export function normalizeFlashcardPool(value: string | null, hosted: boolean): FlashcardPool {
  if (value === "week" || value === "needs_practice" || value === "not_learned" || value === "all") return value;
  if (value === "group" && hosted) return value;
  return "not_learned";
}

/** Fisher–Yates over a copy. */
export function shuffleWords<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const copy = [...items];
  for (let i = copy.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export type CountChoice = "30" | "60" | "custom" | "all";

export function requestedCount(choice: CountChoice, customCount: number, poolTotal: number): number {
  if (choice === "all") return poolTotal;
  if (choice === "custom") return customCount;
  return Number(choice);
}

/** A typed custom count kept within 1 and the pool's size (1 for an empty pool). */
export function clampCustomCount(value: number, poolTotal: number): number {
  const top = Math.max(poolTotal, 1);
  if (!Number.isFinite(value)) return 1;
  return Math.min(top, Math.max(1, Math.trunc(value)));
}

/** The launch in a route state, when it is one of the given account's; anything else is none. */
export function readFlashcardLaunch(state: unknown, accountId: string | null): FlashcardLaunch | null {
  if (!isRecord(state) || accountId === null || state.accountId !== accountId) return null;
  if (!Array.isArray(state.deck) || state.deck.length === 0) return null;
  if (state.direction !== "en_to_he" && state.direction !== "he_to_en") return null;
  const source = state.source === "session" ? "session" : "wordbank";
  return {
    deck: state.deck as WordBankRow[],
    direction: state.direction,
    method: state.method === "multiple_choice" || state.method === "typing" ? state.method : "self_check",
    runMode: state.runMode === "play" ? "play" : "normal",
    promptStyle: state.promptStyle === "example" ? "example" : "direct",
    adaptiveExamples: state.adaptiveExamples === true,
    accountId,
    initialExamples: isRecord(state.initialExamples) ? (state.initialExamples as Record<number, FlashcardExample>) : {},
    flashcardExamplesJobId:
      typeof state.flashcardExamplesJobId === "string" ? state.flashcardExamplesJobId : crypto.randomUUID(),
    source,
    contentLanguage:
      typeof state.contentLanguage === "string" ? state.contentLanguage : source === "wordbank" ? "en" : "unknown",
    decoyWords: Array.isArray(state.decoyWords) ? (state.decoyWords as WordBankRow[]) : [],
  };
}
