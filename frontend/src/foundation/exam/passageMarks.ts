// Passage marks: the id a new selection mark gets, how many an attempt keeps, and toggling one.
import type { AttemptPassageMark, AttemptPassageMarks } from "./attemptRecords";

export function passageMarkId(passageId: string, kind: string, paragraph: number, startOffset: number, endOffset: number): string {
  return [passageId, kind, paragraph, startOffset, endOffset].join(":");
}

/** The store keeps no more marks per attempt than this, and refuses every save that holds more. */
export const PASSAGE_MARK_LIMIT = 500;

/** A new map without the mark when its id is there, else with it; the given map is left as it is. */
export function togglePassageMark(marks: AttemptPassageMarks, mark: AttemptPassageMark): AttemptPassageMarks {
  const next = { ...marks };
  if (Object.hasOwn(next, mark.id)) delete next[mark.id];
  else next[mark.id] = mark;
  return next;
}
