import { useEffect, useRef, useState } from "react";
import { useLocation } from "react-router";
import { useDictionary } from "../dictionary";
import { usePreferenceStore } from "../preferenceStore";

// Focus, document title and the spoken announcement on every change of route, and again whenever the
// screen's heading changes after it opened (a screen that loads its name first shows a placeholder).

function headingText(heading: Element | null | undefined, brand: string): string {
  const text = (heading?.textContent ?? "").replace(/\s+/g, " ").trim();
  return text === "" ? brand : text;
}

/**
 * The text of the first h1 inside `main`, white space collapsed and trimmed; the brand when there is none.
 * A screen that keeps its heading in a bar beside its main region (the taking screen) is named by that.
 */
export function headingOf(main: Element, brand: string): string {
  return headingText(main.querySelector("h1") ?? document.querySelector("h1"), brand);
}

export function documentTitle(heading: string, brand: string): string {
  return heading === brand ? brand : `${heading} \u00b7 ${brand}`;
}

function retitle(heading: string, brand: string): void {
  const title = documentTitle(heading, brand);
  if (document.title !== title) document.title = title;
}

/**
 * After each route change: the page's first main region becomes the skip link's target and takes the
 * focus, unless the screen has already put it on one of its controls, and the document title and the
 * returned announcement name its heading. A heading that changes later re-titles the page and is announced
 * again, without moving focus; one changed by a change of language is not announced again.
 */
export function useRouteAnnouncements(): string {
  const location = useLocation();
  const routeKey = location.pathname + location.search + location.hash;
  const brand = useDictionary().brand;
  const language = usePreferenceStore((state) => state.language);
  const [announcement, setAnnouncement] = useState("");
  // What was last announced, and in which language.
  const spoken = useRef({ heading: "", language });

  // The screens' own effects have run by now (children first): a screen that focused one of its controls
  // as it opened (an answer field) keeps that focus. The brand reads the same in every language, so a
  // change of language does not start this.
  useEffect(() => {
    const main = document.querySelector("main");
    if (!main) return;
    const heading = headingOf(main, brand);
    main.id = "main-content";
    main.tabIndex = -1;
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement && focused !== main && main.contains(focused))) main.focus({ preventScroll: true });
    retitle(heading, brand);
    spoken.current = { heading, language: usePreferenceStore.getState().language };
    setAnnouncement(heading);
  }, [routeKey, brand]);

  // A screen without a main region keeps the title it found.
  useEffect(() => {
    const main = document.querySelector("main");
    if (main) retitle(headingOf(main, brand), brand);
  }, [language, routeKey, brand]);

  // A heading that changes while the route stays: the screen's name arrived, or the language changed.
  useEffect(() => {
    if (typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(() => {
      const main = document.querySelector("main");
      if (!main) return;
      const heading = headingOf(main, brand);
      retitle(heading, brand);
      const current = usePreferenceStore.getState().language;
      if (heading === spoken.current.heading) return;
      const relabelled = current !== spoken.current.language;
      spoken.current = { heading, language: current };
      if (!relabelled) setAnnouncement(heading);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, [brand]);

  return announcement;
}
