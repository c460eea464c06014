// The word cards of a long listing, laid out in chunks of whole grid rows of which only those near the grid's
// visible part hold their cards. The web view lays out every card of a grid again whenever the grid changes
// (a page added, the selection bar shown); with thousands of cards that took longer than a frame many times
// over, so the cards far from view are left out, and each chunk out of view keeps the height it last had.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { WordBankRow } from "../foundation/word-bank/wordRepository";

/** Grid rows a chunk holds; a chunk spans every column, so its cards sit in the grid's own columns. */
export const CHUNK_ROWS = 12;
/** A listing of this many chunks or fewer is drawn whole: that many cards lay out within a frame. */
export const WHOLE_CHUNKS = 4;
/** A card's height before any chunk of the listing has been drawn. */
const CARD_ESTIMATE = 56;

/** The number of columns a grid has, from its resolved column template; 1 when none is resolved. */
export function columnCount(template: string): number {
  const tracks = template.trim();
  if (tracks === "" || tracks === "none" || tracks.includes("(")) return 1;
  return tracks.split(/\s+/).length;
}

/** The rows in chunks of `rowsPerChunk` whole grid rows of `columns` cards. */
export function chunkRows<T>(rows: readonly T[], columns: number, rowsPerChunk = CHUNK_ROWS): T[][] {
  const size = Math.max(1, columns) * rowsPerChunk;
  const chunks: T[][] = [];
  for (let start = 0; start < rows.length; start += size) chunks.push(rows.slice(start, start + size));
  return chunks;
}

/**
 * The chunks that hold their cards: those near the visible part and the one holding the focus; every chunk of
 * a short listing, or while the grid is not laid out (no size to window by).
 */
export function shownChunks(count: number, near: ReadonlySet<number>, focused: number | null, laidOut: boolean): Set<number> {
  if (!laidOut || count <= WHOLE_CHUNKS) return new Set(Array.from({ length: count }, (_, i) => i));
  const shown = new Set([...near].filter((i) => i < count));
  if (focused !== null && focused < count) shown.add(focused);
  return shown;
}

function windowingPossible(grid: HTMLElement | null): grid is HTMLElement {
  return grid !== null && grid.clientHeight > 0 && typeof IntersectionObserver === "function" && typeof ResizeObserver === "function";
}

export function WordCardChunks({ rows, grid, card }: { rows: readonly WordBankRow[]; grid: RefObject<HTMLElement | null>; card: (row: WordBankRow) => ReactNode }) {
  const [columns, setColumns] = useState(1);
  const [laidOut, setLaidOut] = useState(false);
  // The first chunks show at once, before the grid has told which are in view.
  const [near, setNear] = useState<ReadonlySet<number>>(() => new Set([0, 1]));
  const [focused, setFocused] = useState<number | null>(null);
  const heights = useRef(new Map<number, number>());
  const elements = useRef(new Map<number, HTMLDivElement>());

  // A listing started afresh lays its chunks out anew, from its first. A page added after a chunk in view
  // shows at once, before the grid has told where its chunks stand.
  const [loadedBefore, setLoadedBefore] = useState(rows.length);
  if (rows.length !== loadedBefore) {
    const size = columns * CHUNK_ROWS;
    const lastBefore = Math.ceil(loadedBefore / size) - 1;
    if (rows.length < loadedBefore) {
      heights.current.clear();
      setNear(new Set([0, 1]));
    } else if (near.has(lastBefore)) {
      const added = Array.from({ length: Math.ceil(rows.length / size) - 1 - lastBefore }, (_, i) => lastBefore + 1 + i);
      if (added.length > 0) setNear(new Set([...near, ...added]));
    }
    setLoadedBefore(rows.length);
  }

  useLayoutEffect(() => {
    const element = grid.current;
    if (!windowingPossible(element)) return;
    const measure = () => {
      const next = columnCount(getComputedStyle(element).gridTemplateColumns);
      setColumns((current) => {
        if (current !== next) heights.current.clear();
        return next;
      });
      setLaidOut(element.clientHeight > 0);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [grid]);

  const chunks = chunkRows(rows, columns);

  // Near: within one height of the grid's visible part above or below it.
  const observer = useRef<IntersectionObserver | null>(null);
  const sizes = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    const element = grid.current;
    if (!laidOut || !windowingPossible(element)) return;
    sizes.current = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const index = Number((entry.target as HTMLElement).dataset.chunk);
        if ((entry.target as HTMLElement).childElementCount > 0) heights.current.set(index, entry.contentRect.height);
      }
    });
    observer.current = new IntersectionObserver(
      (entries) =>
        setNear((current) => {
          const next = new Set(current);
          for (const entry of entries) {
            const index = Number((entry.target as HTMLElement).dataset.chunk);
            if (entry.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next.size === current.size && [...next].every((i) => current.has(i)) ? current : next;
        }),
      { root: element, rootMargin: "100% 0px" },
    );
    for (const chunk of elements.current.values()) {
      observer.current.observe(chunk);
      sizes.current.observe(chunk);
    }
    const chunkOf = (target: EventTarget | null) => (target instanceof Element ? target.closest<HTMLElement>(".wordbank-chunk") : null);
    const onFocus = (event: FocusEvent) => {
      const chunk = chunkOf(event.target);
      setFocused(chunk ? Number(chunk.dataset.chunk) : null);
    };
    const onBlur = (event: FocusEvent) => {
      if (!chunkOf(event.relatedTarget)) setFocused(null);
    };
    element.addEventListener("focusin", onFocus);
    element.addEventListener("focusout", onBlur);
    return () => {
      element.removeEventListener("focusin", onFocus);
      element.removeEventListener("focusout", onBlur);
      observer.current?.disconnect();
      sizes.current?.disconnect();
      observer.current = null;
      sizes.current = null;
    };
  }, [grid, laidOut, columns]);

  // One callback per chunk for the component's life, so that a chunk is watched once, not at every draw.
  const attachments = useRef(new Map<number, (chunk: HTMLDivElement | null) => void>());
  const attach = (index: number) => {
    let callback = attachments.current.get(index);
    if (!callback) {
      callback = (chunk) => {
        const gone = elements.current.get(index);
        if (gone && gone !== chunk) {
          observer.current?.unobserve(gone);
          sizes.current?.unobserve(gone);
          elements.current.delete(index);
        }
        if (chunk && chunk !== gone) {
          elements.current.set(index, chunk);
          observer.current?.observe(chunk);
          sizes.current?.observe(chunk);
        }
      };
      attachments.current.set(index, callback);
    }
    return callback;
  };

  const shown = shownChunks(chunks.length, near, focused, laidOut);
  const known = [...heights.current.values()];
  const estimate = known.length > 0 ? known.reduce((a, b) => a + b, 0) / known.length : CHUNK_ROWS * CARD_ESTIMATE;
  return chunks.map((chunk, index) => (
    <div
      key={index}
      ref={attach(index)}
      className="wordbank-chunk"
      data-chunk={index}
      style={shown.has(index) ? undefined : { height: heights.current.get(index) ?? estimate }}
    >
      {shown.has(index) && chunk.map(card)}
    </div>
  ));
}
