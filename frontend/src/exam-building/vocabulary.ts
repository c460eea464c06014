// Vocabulary for an exam: how many words it can use and how they are dealt
// to its sections.

import type { DraftSection } from "../foundation/exam/examDocument";
import { READING_VOCABULARY_SLOTS, VOCABULARY_CAP } from "../foundation/exam/examModel";
import { applyLengthMode, sectionItemCountsOf, type ExamTemplate, type LengthMode } from "../foundation/exam/examTemplate";
import { trimWhiteSpace } from "../foundation/exam/whiteSpace";

const FIXED_WORD_SOURCES = ["this_week", "needs_practice", "mine", "group"];

/** A listed set of words (this week's, needing practice, the learner's own, a group), not a pool drawn by count. */
export function isFixedWordSource(source: string): boolean {
  return FIXED_WORD_SOURCES.includes(source);
}

/** A reading section has a fixed number of slots; any other one slot per item. */
export function vocabularySlotsOf(section: Pick<DraftSection, "type" | "itemCount">): number {
  return section.type === "reading_comprehension" ? READING_VOCABULARY_SLOTS : section.itemCount;
}

export function maxVocabularyWords(template: ExamTemplate, mode: LengthMode | string): number {
  const sized = applyLengthMode(template, mode);
  const counts = sectionItemCountsOf(sized);
  let slots = 0;
  sized.sections.forEach((_, i) => {
    slots += sized.sectionTypes[i] === "reading_comprehension" ? READING_VOCABULARY_SLOTS : (counts[i] ?? 0);
  });
  return Math.min(slots, VOCABULARY_CAP);
}

/** Up to n candidates whose lower-case form is in neither list nor already taken. */
export function extraVocabularyWords(a: readonly string[], b: readonly string[], candidates: readonly string[], n: number): string[] {
  if (n <= 0) return [];
  const seen = new Set([...a, ...b].map((word) => word.toLowerCase()));
  const taken: string[] = [];
  for (const candidate of candidates) {
    if (taken.length >= n) break;
    const key = candidate.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    taken.push(candidate);
  }
  return taken;
}

/**
 * One word list per section. The words (trimmed, empty and repeated ones
 * dropped, at most 40) are dealt in order into each section's slots, going
 * round again when they run out; the dealing runs on across sections.
 */
export function distributeVocabulary(
  sections: ReadonlyArray<Pick<DraftSection, "type" | "itemCount">>,
  words: readonly string[],
): string[][] {
  const deck = [...new Set(words.map(trimWhiteSpace).filter((word) => word !== ""))].slice(0, VOCABULARY_CAP);
  if (deck.length === 0) return sections.map(() => []);
  let next = 0;
  return sections.map((section) =>
    Array.from({ length: Math.max(0, vocabularySlotsOf(section)) }, () => deck[next++ % deck.length]),
  );
}
