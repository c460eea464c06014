// Only in a test build: what the end-to-end tests reach in the page, where no screen drives it yet.
import { useGenerationStore } from "../exam-building/generationStore";

export interface TestHooks {
  generation: typeof useGenerationStore;
  /** An in-page navigation, as a link would make it: the page and its stores stay. */
  navigate(path: string): void;
}

declare global {
  interface Window {
    __nolvexTest?: TestHooks;
  }
}

// Reloads asked for by a window test, as delays in milliseconds from the start of each page: the first is
// taken and the rest kept for the pages that follow, so that reloads land while a page is still starting.
const RELOADS_KEY = "nolvex.test.reloads";

function reloadWhileStarting(): void {
  let delays: unknown;
  try {
    delays = JSON.parse(sessionStorage.getItem(RELOADS_KEY) ?? "[]");
  } catch {
    delays = [];
  }
  if (!Array.isArray(delays) || delays.length === 0) return;
  const [first, ...rest] = delays;
  sessionStorage.setItem(RELOADS_KEY, JSON.stringify(rest));
  setTimeout(() => location.reload(), Number(first) || 0);
}

export function installTestHooks(): void {
  reloadWhileStarting();
  window.__nolvexTest = {
    generation: useGenerationStore,
    navigate(path) {
      window.history.pushState(null, "", path);
      window.dispatchEvent(new PopStateEvent("popstate"));
    },
  };
}
