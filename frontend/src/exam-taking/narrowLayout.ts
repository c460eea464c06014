import { useSyncExternalStore } from "react";

// The width at which the taking and results screens change their layout in code, not only in the stylesheet.
const NARROW_QUERY = "(max-width: 720px)";

function queryList(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(NARROW_QUERY) : null;
}

function subscribe(notify: () => void): () => void {
  const list = queryList();
  if (!list) return () => {};
  list.addEventListener("change", notify);
  return () => list.removeEventListener("change", notify);
}

const matches = () => queryList()?.matches ?? false;

/** True while the window is 720px wide or less; false where media queries are unavailable. */
export function useNarrowLayout(): boolean {
  return useSyncExternalStore(subscribe, matches, () => false);
}
