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

export function installTestHooks(): void {
  window.__nolvexTest = {
    generation: useGenerationStore,
    navigate(path) {
      window.history.pushState(null, "", path);
      window.dispatchEvent(new PopStateEvent("popstate"));
    },
  };
}
