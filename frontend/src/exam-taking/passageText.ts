// The passage as the taking screen lays it out: where a question's anchor lies, how marks cut a paragraph
// into pieces, and which measured line a question points at. Offsets are UTF-16 units within a paragraph.
import type { AttemptPassageMark } from "../foundation/exam/attemptRepository";
import type { DraftPassage, DraftPassageAnchor, DraftQuestion, DraftSection } from "../foundation/exam/examDocument";
import { splitParagraphs } from "../foundation/exam/examModel";
import { wordSpans } from "../foundation/exam/whiteSpace";

/** `paragraph` counts from 1, as in marks. */
export interface PassageRange {
  paragraph: number;
  startOffset: number;
  endOffset: number;
}

/** One visual line; `paragraph` counts from 0, positions are pixels from the top of the passage. */
export interface PassageLine {
  top: number;
  center: number;
  height: number;
  paragraph: number;
  startOffset: number;
  endOffset: number;
}

export function anchorRange(passage: Pick<DraftPassage, "text">, anchor: DraftPassageAnchor): PassageRange | null {
  const text = splitParagraphs(passage.text)[anchor.paragraph - 1];
  if (text === undefined) return null;
  const words = wordSpans(text);
  const first = words[anchor.startWord - 1];
  const last = words[anchor.endWord - 1];
  if (!first || !last || last.end <= first.start) return null;
  return { paragraph: anchor.paragraph, startOffset: first.start, endOffset: last.end };
}

/** What the passage shows for a question: a range to point at, else a line number. */
export function questionFocus(
  question: DraftQuestion,
  section: DraftSection | undefined,
): { focusRange: PassageRange | null; focusLineNumber: number | null } {
  const passage = section?.passage;
  const applies = !!passage && question.type === "multiple_choice" && (question.passageId === undefined || question.passageId === passage.id);
  const focusRange = applies && question.passageAnchor ? anchorRange(passage, question.passageAnchor) : null;
  const firstLine = question.passageLineNumbers?.[0];
  return { focusRange, focusLineNumber: applies && focusRange === null && firstLine !== undefined ? firstLine : null };
}

export interface MarkedPiece {
  start: number;
  end: number;
  /** The marks covering the piece, in the order of the marks given. */
  marks: AttemptPassageMark[];
}

/** The paragraph cut at every mark's edge; marks beyond the text are clipped or left out. */
export function markedPieces(text: string, marks: readonly AttemptPassageMark[]): MarkedPiece[] {
  const length = text.length;
  const kept = marks
    .filter((mark) => mark.endOffset > 0 && mark.startOffset < length)
    .map((mark) => ({ mark, start: Math.max(0, mark.startOffset), end: Math.min(length, mark.endOffset) }))
    .filter((m) => m.end > m.start);
  if (kept.length === 0) return [{ start: 0, end: length, marks: [] }];
  const cuts = [...new Set([0, length, ...kept.flatMap((m) => [m.start, m.end])])].sort((a, b) => a - b);
  const pieces: MarkedPiece[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const [start, end] = [cuts[i], cuts[i + 1]];
    pieces.push({ start, end, marks: kept.filter((m) => m.start < end && m.end > start).map((m) => m.mark) });
  }
  return pieces;
}

/** The line a question points at, as a number from 1, or null. */
export function focusLineIndex(lines: readonly PassageLine[], range: PassageRange | null, lineNumber: number | null): number | null {
  if (range !== null) {
    const index = lines.findIndex(
      (line) => line.paragraph === range.paragraph - 1 && line.startOffset <= range.endOffset && line.endOffset >= range.startOffset,
    );
    return index < 0 ? null : index + 1;
  }
  if (lineNumber !== null && Number.isInteger(lineNumber) && lineNumber >= 1 && lineNumber <= lines.length) return lineNumber;
  return null;
}

/** One character's box: its paragraph (from 0), its offsets, and its top and height in pixels. */
export interface CharacterBox {
  paragraph: number;
  startOffset: number;
  endOffset: number;
  top: number;
  height: number;
}

/** Characters in reading order grouped into visual lines: a new line where the paragraph or the top changes. */
export function linesOf(boxes: Iterable<CharacterBox>): PassageLine[] {
  const lines: PassageLine[] = [];
  let current: PassageLine | null = null;
  for (const box of boxes) {
    if (current === null || current.paragraph !== box.paragraph || Math.abs(box.top - current.top) > 1) {
      current = {
        top: box.top,
        center: Math.round(box.top + box.height / 2),
        height: box.height,
        paragraph: box.paragraph,
        startOffset: box.startOffset,
        endOffset: box.endOffset,
      };
      lines.push(current);
    } else {
      current.endOffset = box.endOffset;
      current.height = Math.max(current.height, box.height);
    }
  }
  return lines;
}
