import { useEffect } from "react";

/**
 * The attribute a screen puts on the part that a keyboard learner should land on when the control they were
 * using goes away: the question being taken, a cost review, a failure's report, an answer, an export preview.
 * The element also needs a tab index (-1 when it is not a control itself).
 */
export const FOCUS_LANDING = "data-focus-landing";

/** Whether focus has nowhere to be: on the body, or on an element that can no longer hold it. */
function focusLost(active: Element | null): boolean {
  if (active === null || active === document.body || active === document.documentElement) return true;
  if (!active.isConnected) return true;
  if ((active as HTMLButtonElement).disabled === true) return true;
  return active.closest("[hidden], [inert]") !== null;
}

function usable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !focusLost(element);
}

/** The page's main region, made the skip link's target as the route's own focus step does. */
function mainRegion(): HTMLElement | null {
  const main = document.querySelector("main");
  if (!main) return null;
  main.id = "main-content";
  main.tabIndex = -1;
  return main;
}

/**
 * Where focus goes when the control it was on is gone. The places around the lost control are tried from the
 * nearest outwards; in the first that survived and holds a landing, focus goes to the landing that stands last
 * before the lost control's branch (what a control acts on comes before it: the question above the footer,
 * the cost review above the action bar), else to the first after it. A control whose whole screen was
 * replaced (a loading view that became the screen, one screen that became the next) hands it to the new main
 * region, as does one with no landing around it.
 */
export function handOverTarget(lostPath: readonly Element[]): HTMLElement | null {
  const main = mainRegion();
  if (!main) return null;
  for (let i = 0; i < lostPath.length; i++) {
    const place = lostPath[i];
    if (!place.isConnected) continue;
    if (!main.contains(place)) break;
    const landings = [...place.querySelectorAll(`[${FOCUS_LANDING}]`)].filter(usable);
    const branch = i > 0 ? lostPath[i - 1] : null;
    if (landings.length > 0) {
      if (!branch || !branch.isConnected) return landings[0];
      const before = landings.filter((l) => !l.contains(branch) && branch.compareDocumentPosition(l) & Node.DOCUMENT_POSITION_PRECEDING);
      return before.at(-1) ?? landings.find((l) => !before.includes(l))!;
    }
    if (place === main) break;
  }
  return main;
}

function ancestry(element: Element): Element[] {
  const path: Element[] = [];
  for (let at: Element | null = element; at && at !== document.body; at = at.parentElement) path.push(at);
  return path;
}

/**
 * Keeps the keyboard learner's place: whenever the focused control disappears (removed, disabled or hidden)
 * or a screen replaces the view that held focus when its content arrives, focus moves to the nearest landing
 * instead of falling to the page's body. A screen that puts the focus somewhere itself keeps it: the hand-over
 * runs only once the screen's own effects have had their turn and focus is still nowhere. A pointer press
 * ends the learner's claim: focus a click leaves on the body stays there.
 */
export function useFocusHandOver(): void {
  useEffect(() => {
    // The ancestors of the control that last held focus, itself first, taken while it was still in place.
    let lostPath: Element[] = [];
    let pending = 0;

    const check = () => {
      pending = 0;
      const active = document.activeElement;
      if (lostPath.length === 0 || !focusLost(active)) return;
      const handOver = handOverTarget(lostPath);
      if (!handOver) return;
      handOver.focus({ preventScroll: handOver.tagName === "MAIN" });
      lostPath = ancestry(handOver);
    };
    // After React's passive effects, which run in a task of their own after a render that a load started.
    const schedule = () => {
      if (pending !== 0 || lostPath.length === 0) return;
      pending = window.setTimeout(() => {
        pending = window.setTimeout(check, 0);
      }, 0);
    };

    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof Element && event.target !== document.body) lostPath = ancestry(event.target);
    };
    const onPointer = () => {
      lostPath = [];
    };
    const observer = new MutationObserver(schedule);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
    document.addEventListener("focusin", onFocusIn, true);
    document.addEventListener("focusout", schedule, true);
    window.addEventListener("pointerdown", onPointer, true);
    return () => {
      observer.disconnect();
      window.clearTimeout(pending);
      document.removeEventListener("focusin", onFocusIn, true);
      document.removeEventListener("focusout", schedule, true);
      window.removeEventListener("pointerdown", onPointer, true);
    };
  }, []);
}

/**
 * For what a screen brings after the learner's action has finished its work (a failure's report): it takes
 * the focus when the focus has nowhere better to be, on the page's body or parked on the main region while
 * the work ran, and never from a control the learner has moved to meanwhile.
 */
export function focusArrival(element: HTMLElement | null): void {
  if (!element) return;
  const active = document.activeElement;
  if (focusLost(active) || (active instanceof HTMLElement && active.tagName === "MAIN")) element.focus();
}
