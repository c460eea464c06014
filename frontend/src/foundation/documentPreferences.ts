import { useLayoutEffect } from "react";
import { usePreferenceStore, type Theme } from "./preferenceStore";
import { textDirectionFor } from "./text";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

/** The theme the stylesheet gets: "system" resolves to the system's choice. */
export function resolvedTheme(theme: Theme): "light" | "dark" {
  if (theme === "light" || theme === "dark") return theme;
  return systemPrefersDark() ? "dark" : "light";
}

/**
 * Keeps the `html` element's lang, dir, data-text-size and data-theme in step
 * with the preference store; with the theme "system" it follows the system
 * setting as it changes. Layout effects, so the first paint already has the
 * restored theme and nothing fades over from the light one.
 */
export function useDocumentPreferences(): void {
  const language = usePreferenceStore((state) => state.language);
  const textSize = usePreferenceStore((state) => state.textSize);
  const theme = usePreferenceStore((state) => state.theme);

  useLayoutEffect(() => {
    const root = document.documentElement;
    root.lang = language;
    root.dir = textDirectionFor(language);
  }, [language]);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-text-size", textSize);
  }, [textSize]);

  useLayoutEffect(() => {
    const root = document.documentElement;
    const apply = () => root.setAttribute("data-theme", resolvedTheme(theme));
    apply();
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme]);
}
