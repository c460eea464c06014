import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { useDictionary } from "../dictionary";
import { usePreferenceStore } from "../preferenceStore";

// Focus, document title and the spoken announcement on every change of route.

function headingText(heading: Element | null | undefined, brand: string): string {
  const text = (heading?.textContent ?? "").replace(/\s+/g, " ").trim();
  return text === "" ? brand : text;
}

/** The text of the first h1 inside `main`, white space collapsed and trimmed; the brand when there is none. */
export function headingOf(main: Element, brand: string): string {
  return headingText(main.querySelector("h1"), brand);
}

export function documentTitle(heading: string, brand: string): string {
  return heading === brand ? brand : `${heading} \u00b7 ${brand}`;
}

/**
 * After each route change: the page's first main region becomes the skip link's target and takes the
 * focus, and the document title and the returned announcement name its heading. A change of language
 * re-titles the page without moving focus or announcing again.
 */
export function useRouteAnnouncements(): string {
  const location = useLocation();
  const routeKey = location.pathname + location.search + location.hash;
  const brand = useDictionary().brand;
  const language = usePreferenceStore((state) => state.language);
  const [announcement, setAnnouncement] = useState("");

  // The screens' own effects have run by now (children first), so focus ends on the main region. The
  // brand reads the same in every language, so a change of language does not start this.
  useEffect(() => {
    const main = document.querySelector("main");
    if (!main) return;
    const heading = headingOf(main, brand);
    main.id = "main-content";
    main.tabIndex = -1;
    main.focus({ preventScroll: true });
    document.title = documentTitle(heading, brand);
    setAnnouncement(heading);
  }, [routeKey, brand]);

  // A screen without a main region keeps the title it found.
  useEffect(() => {
    if (!document.querySelector("main")) return;
    document.title = documentTitle(headingText(document.querySelector("main h1"), brand), brand);
  }, [language, routeKey, brand]);

  return announcement;
}
