import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { connectAccountStores } from "./accountStores";
import { connectDataAccess } from "./dataAccess";
import { AppRoot } from "./AppRoot";
import { installTestHooks } from "./testHooks";
import { connectLearningWorkspace } from "./learningWiring";
import { startSession } from "./sessionStart";

/**
 * Starts the front end; the preference store has already restored itself as its module loaded. A release
 * build switches hosted mode on (so does a test build given an account service); a local build keeps every
 * data and AI function on this machine.
 */
export function bootstrap(): void {
  connectDataAccess();
  // Already done as the app's script began (earlyStart), unless the bootstrap runs alone.
  startSession();
  connectLearningWorkspace();
  connectAccountStores();
  if (import.meta.env.TEST_HOOKS === "on") installTestHooks();
  const root = createRoot(document.getElementById("root")!);
  // Rendered while the module script runs rather than in a later task, so the web view's first frame
  // already shows the page, not an empty root.
  flushSync(() =>
    root.render(
      <StrictMode>
        <BrowserRouter>
          <AppRoot />
        </BrowserRouter>
      </StrictMode>,
    ),
  );
}
