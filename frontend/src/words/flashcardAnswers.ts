// Answers of a flashcard: typed-answer checking, deterministic multiple-choice options (the same deck and
// card always give the same options in the same order, on every run), the seeded order of AI-made options,
// and the difficulty step of adaptive examples.
import { blockScorePercent, nextHiddenLevel } from "../foundation/exam/adaptivePlanning";
import { normalizeAnswerText } from "../foundation/exam/answerChecking";
import type { FlashcardCard, FlashcardDirection } from "./flashcardDeck";

/** The texts that count as the answer of a card in a direction. */
export function answerTexts(card: FlashcardCard, direction: FlashcardDirection): string[] {
  return direction === "en_to_he" ? card.translations : [card.english];
}

export function checkFlashcardAnswer(typed: string, card: FlashcardCard, direction: FlashcardDirection): boolean {
  const given = normalizeAnswerText(typed);
  return given !== "" && answerTexts(card, direction).some((text) => normalizeAnswerText(text) === given);
}

/** 32-bit FNV-1a over UTF-16 code units, as an unsigned number. */
export function fnv1a32(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

export interface FlashcardChoices {
  choices: string[];
  correctChoiceIndex: number;
}

// Stable: equal keys keep their given order.
function orderByHash<T>(items: readonly T[], key: (item: T, position: number) => string): T[] {
  return items
    .map((item, position) => ({ item, position, hash: fnv1a32(key(item, position)) }))
    .sort((a, b) => a.hash - b.hash || a.position - b.position)
    .map((entry) => entry.item);
}

export function flashcardChoices(
  deck: readonly FlashcardCard[],
  index: number,
  direction: FlashcardDirection,
  count = 4,
  decoys: readonly FlashcardCard[] = [],
): FlashcardChoices {
  const card = deck[index];
  if (card === undefined) return { choices: [], correctChoiceIndex: 0 };
  const correct = answerTexts(card, direction)[0] ?? "";
  const seed = fnv1a32(card.id);
  const others = orderByHash(
    deck.map((c, i) => ({ c, i })).filter((entry) => entry.i !== index),
    (entry) => `${seed}:${entry.i}`,
  ).map((entry) => entry.c);
  const extra = orderByHash(
    decoys.map((c, i) => ({ c, i })).filter((entry) => entry.c.id !== card.id),
    (entry) => `${seed}:d${entry.i}`,
  ).map((entry) => entry.c);

  const distractors: string[] = [];
  for (const candidate of [...others, ...extra]) {
    if (distractors.length >= count - 1) break;
    const text = answerTexts(candidate, direction).find((t) => t !== correct && !distractors.includes(t));
    if (text !== undefined) distractors.push(text);
  }
  const position = seed % (distractors.length + 1);
  distractors.splice(position, 0, correct);
  return { choices: distractors, correctChoiceIndex: position };
}

export function seededShuffle(choices: readonly string[], correctChoiceIndex: number, seedText: string): FlashcardChoices {
  const shuffled = [...choices];
  let hash = fnv1a32(seedText);
  for (let e = shuffled.length - 1; e >= 1; e--) {
    hash = Math.imul((hash ^ (e + 1)) >>> 0, 0x01000193) >>> 0;
    const j = hash % (e + 1);
    [shuffled[e], shuffled[j]] = [shuffled[j], shuffled[e]];
  }
  const correct = choices[correctChoiceIndex] ?? "";
  const found = shuffled.indexOf(correct);
  return { choices: shuffled, correctChoiceIndex: found === -1 ? 0 : found };
}

/** The next batch's difficulty from the last batch's answers (each counts equally; none counts as all right). */
export function nextFlashcardLevel(level: number, correctFlags: readonly boolean[]): number {
  const plan = { mode: "checkpoint", blocks: [{ sectionIndex: 0, questionCount: correctFlags.length }] };
  const grading = { questions: correctFlags.map((correct) => ({ question: { points: 1 }, correct })) };
  return nextHiddenLevel(level, blockScorePercent(grading, plan, 0));
}
