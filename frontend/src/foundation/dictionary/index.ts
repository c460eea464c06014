import { usePreferenceStore } from "../preferenceStore";
import { en, type Dictionary } from "./en";
import { he } from "./he";

export type { Dictionary };

export const dictionary: { en: Dictionary; he: Dictionary } = { en, he };

/**
 * The table of a language. A stored language is never checked, so anything
 * but Hebrew gets English rather than leaving every screen without texts.
 */
export function dictionaryFor(language: string): Dictionary {
  return language === "he" ? he : en;
}

export function useDictionary(): Dictionary {
  return dictionaryFor(usePreferenceStore((state) => state.language));
}
