// A reading passage with its measured line numbers, the line a question points at, and the learner's marks.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useDictionary } from "../foundation/dictionary";
import { useTextDirection } from "../foundation/preferenceStore";
import {
  PASSAGE_MARK_LIMIT,
  passageMarkId,
  type AttemptPassageMark,
  type AttemptPassageMarks,
} from "../foundation/exam/attemptRepository";
import type { DraftPassage } from "../foundation/exam/examDocument";
import { splitParagraphs } from "../foundation/exam/examModel";
import { focusLineIndex, linesOf, markedPieces, type CharacterBox, type PassageLine, type PassageRange } from "./passageText";

type MarkClick = (mark: AttemptPassageMark, rect: DOMRect) => void;

/** The content of one paragraph element: plain pieces and marks, overlaps carrying their count. */
export function renderMarkedParagraph(text: string, marks: readonly AttemptPassageMark[], onMarkClick: MarkClick): ReactNode {
  const pieces = markedPieces(text, marks);
  if (pieces.length === 1 && pieces[0].marks.length === 0) return text;
  return pieces.map((piece) => {
    const content = text.slice(piece.start, piece.end);
    if (piece.marks.length === 0) return <span key={piece.start}>{content}</span>;
    return (
      <mark
        key={piece.start}
        className="passage-mark"
        data-mark-count={piece.marks.length}
        onClick={(event) => onMarkClick(piece.marks[piece.marks.length - 1], event.currentTarget.getBoundingClientRect())}
      >
        {content}
      </mark>
    );
  });
}

interface Pending {
  paragraph: number;
  startOffset: number;
  endOffset: number;
  mark: AttemptPassageMark | null;
  /** The selection's (or the mark's) box, relative to the passage. */
  target: { left: number; right: number; top: number; bottom: number };
  /** The button's top left corner once it is placed (its size is known only then). */
  left: number;
  top: number;
  placed: boolean;
}

const EDGE = 8;
// Between the button and the text it acts on.
const GAP = 6;

// Every character's first box, paragraph by paragraph, relative to the box's top.
function* characterBoxes(box: HTMLElement): Generator<CharacterBox> {
  const top = box.getBoundingClientRect().top;
  const range = document.createRange();
  if (typeof range.getClientRects !== "function") return;
  for (const element of box.querySelectorAll<HTMLElement>("[data-paragraph]")) {
    const paragraph = Number(element.dataset.paragraph);
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let base = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      for (let i = 0; i < text.length; ) {
        const width = text.codePointAt(i)! > 0xffff ? 2 : 1;
        range.setStart(node, i);
        range.setEnd(node, i + width);
        const rect = range.getClientRects()[0];
        if (rect) yield { paragraph, startOffset: base + i, endOffset: base + i + width, top: Math.round(rect.top - top), height: rect.height };
        i += width;
      }
      base += text.length;
    }
  }
}

// Text length from the start of the element to a point inside it, or null when the point is outside.
function offsetWithin(element: HTMLElement, node: Node, offset: number): number | null {
  if (!element.contains(node)) return null;
  const range = document.createRange();
  range.setStart(element, 0);
  range.setEnd(node, offset);
  return range.toString().length;
}

// Not every engine measures ranges; the button then starts at the passage's corner and is kept inside.
const boundsOf = (range: Range): DOMRect =>
  typeof range.getBoundingClientRect === "function" ? range.getBoundingClientRect() : new DOMRect();

const paragraphOf = (node: Node): HTMLElement | null =>
  (node instanceof HTMLElement ? node : node.parentElement)?.closest<HTMLElement>("[data-paragraph]") ?? null;

export function PassageView({
  passage,
  direction,
  marks,
  focusRange,
  focusLineNumber,
  onToggleSelectionMark,
}: {
  passage: Pick<DraftPassage, "id" | "text">;
  direction: "rtl" | "ltr";
  marks: AttemptPassageMarks;
  focusRange: PassageRange | null;
  focusLineNumber: number | null;
  onToggleSelectionMark: (mark: AttemptPassageMark) => void;
}) {
  const t = useDictionary();
  const uiDirection = useTextDirection();
  const box = useRef<HTMLDivElement>(null);
  const action = useRef<HTMLButtonElement>(null);
  const [lines, setLines] = useState<PassageLine[]>([]);
  const [pending, setPending] = useState<Pending | null>(null);
  const paragraphs = useMemo(() => splitParagraphs(passage.text), [passage.text]);
  const own = useMemo(() => Object.values(marks).filter((mark) => mark.passageId === passage.id), [marks, passage.id]);

  const measure = useCallback(() => {
    if (box.current) setLines(linesOf(characterBoxes(box.current)));
  }, []);

  // Marks pad their text a little, which can move a line break: measured again with them.
  useLayoutEffect(measure, [measure, passage.text, own]);
  useEffect(() => {
    const element = box.current;
    let live = true;
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (element) observer?.observe(element);
    void document.fonts?.ready.then(() => live && measure());
    return () => {
      live = false;
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [measure]);

  // A pending action belongs to the text it was made on.
  useEffect(() => setPending(null), [passage.id, passage.text]);

  // Placed once per action, beside the text it acts on and never over it: above it when the passage has room
  // there, else below it; centred on it and kept inside the passage's width. The button's box is known only now.
  useLayoutEffect(() => {
    if (!pending || pending.placed || !action.current || !box.current) return;
    const { width, height } = action.current.getBoundingClientRect();
    const { clientWidth } = box.current;
    const { target } = pending;
    const centre = (target.left + target.right) / 2;
    const left = Math.min(Math.max(centre - width / 2, EDGE), Math.max(EDGE, clientWidth - EDGE - width));
    const above = target.top - GAP - height;
    const top = above >= 0 ? above : target.bottom + GAP;
    setPending({ ...pending, left, top, placed: true });
  }, [pending]);

  // The selection can empty without a key or the mouse being released over the text (a click elsewhere, a
  // selection made somewhere else): the action on it goes with it.
  useEffect(() => {
    if (!pending || pending.mark !== null) return;
    const onChange = () => {
      const selection = window.getSelection();
      const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
      if (!range || range.collapsed || !box.current?.contains(range.commonAncestorContainer)) setPending(null);
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [pending]);

  // The action on a mark that was clicked has no selection to follow: a press anywhere but on the button ends it.
  useEffect(() => {
    if (!pending || pending.mark === null) return;
    const onPress = (event: PointerEvent) => {
      if (!action.current?.contains(event.target as Node)) setPending(null);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [pending]);

  const place = (rect: DOMRect) => {
    const outer = box.current!.getBoundingClientRect();
    return {
      target: { left: rect.left - outer.left, right: rect.right - outer.left, top: rect.top - outer.top, bottom: rect.bottom - outer.top },
      left: 0,
      top: 0,
    };
  };

  const readSelection = () => {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    if (!range || range.collapsed || !box.current) return setPending(null);
    const element = paragraphOf(range.startContainer);
    if (!element || element !== paragraphOf(range.endContainer) || !box.current.contains(element)) return setPending(null);
    const startOffset = offsetWithin(element, range.startContainer, range.startOffset);
    const endOffset = offsetWithin(element, range.endContainer, range.endOffset);
    if (startOffset === null || endOffset === null || endOffset <= startOffset) return setPending(null);
    setPending({ paragraph: Number(element.dataset.paragraph), startOffset, endOffset, mark: null, ...place(boundsOf(range)), placed: false });
  };

  const onMarkClick: MarkClick = (mark, rect) =>
    setPending({ paragraph: mark.paragraph - 1, startOffset: mark.startOffset, endOffset: mark.endOffset, mark, ...place(rect), placed: false });

  const pendingId = pending && passageMarkId(passage.id, "selection", pending.paragraph + 1, pending.startOffset, pending.endOffset);
  const existing = pending && (pending.mark ?? (Object.hasOwn(marks, pendingId!) ? marks[pendingId!] : null));
  const full = !existing && Object.keys(marks).length >= PASSAGE_MARK_LIMIT;

  const applyAction = () => {
    if (!pending) return;
    if (existing) onToggleSelectionMark(existing);
    else if (!full)
      onToggleSelectionMark({
        id: pendingId!,
        passageId: passage.id,
        kind: "selection",
        paragraph: pending.paragraph + 1,
        startOffset: pending.startOffset,
        endOffset: pending.endOffset,
      });
    else return;
    window.getSelection()?.removeAllRanges();
    setPending(null);
  };

  const focus = focusLineIndex(lines, focusRange, focusLineNumber);
  const focusLine = focus === null ? null : lines[focus - 1];

  return (
    // The numbers stand at the start of the passage's own lines, whatever the direction of the page.
    <div className="passage-lines" dir={direction} ref={box}>
      {focusLine && <div className="passage-line-focus" aria-hidden="true" style={{ top: focusLine.top, height: focusLine.height }} />}
      <p className="passage-location" role="status" aria-live="polite">
        <span dir={uiDirection}>{focus !== null ? t.passageLocationLabel(focus, lines.length) : ""}</span>
      </p>
      <div className="passage-line-number-layer">
        {lines.map((line, i) => (
          <span key={i} className="passage-line-number" style={{ top: line.center }}>
            <span aria-hidden="true">{i + 1}</span>
            <span className="sr-only">{t.passageLineLabel(i + 1)}</span>
          </span>
        ))}
      </div>
      <div className="passage-text" onMouseUp={readSelection} onKeyUp={readSelection}>
        {paragraphs.map((text, index) => (
          <p key={index} data-paragraph={index} dir={direction}>
            {renderMarkedParagraph(
              text,
              own.filter((mark) => mark.paragraph === index + 1),
              onMarkClick,
            )}
          </p>
        ))}
      </div>
      {pending && (
        <button
          ref={action}
          type="button"
          className="passage-mark-action secondary"
          style={{ left: pending.left, top: pending.top, visibility: pending.placed ? undefined : "hidden" }}
          disabled={full}
          title={full ? t.passageMarkLimitReached(PASSAGE_MARK_LIMIT) : undefined}
          onMouseDown={(event) => event.preventDefault()}
          onClick={applyAction}
        >
          {existing ? t.removePassageMark : full ? t.passageMarkLimitReached(PASSAGE_MARK_LIMIT) : t.markPassageSelection}
        </button>
      )}
    </div>
  );
}
