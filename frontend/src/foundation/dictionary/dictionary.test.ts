import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { usePreferenceStore } from "../preferenceStore";
import { dictionary, dictionaryFor, useDictionary } from "./index";

// Every key path with the kind of its value, in declaration order.
function shape(table: object, prefix = ""): Array<[string, string]> {
  return Object.entries(table).flatMap(([key, value]): Array<[string, string]> => {
    const path = prefix + key;
    if (value !== null && typeof value === "object") return shape(value, `${path}.`);
    return [[path, typeof value === "function" ? `function/${value.length}` : typeof value]];
  });
}

describe("dictionary", () => {
  it("has the same keys, in the same order and of the same kind, in both languages", () => {
    expect(shape(dictionary.he)).toEqual(shape(dictionary.en));
  });

  it("has no empty text", () => {
    for (const table of [dictionary.en, dictionary.he]) {
      const empty = shape(table).filter(([path, kind]) => {
        if (kind !== "string") return false;
        const value = path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], table);
        return (value as string).trim() === "";
      });
      expect(empty).toEqual([]);
    }
  });

  it("falls back to English for a language it does not have", () => {
    expect(dictionaryFor("he")).toBe(dictionary.he);
    expect(dictionaryFor("en")).toBe(dictionary.en);
    expect(dictionaryFor("fr")).toBe(dictionary.en);
  });

  it("re-renders in the other language when the language changes", () => {
    const { result } = renderHook(() => useDictionary());
    expect(result.current.signOut).toBe("Sign out");

    act(() => usePreferenceStore.getState().setLanguage("he"));
    expect(result.current.signOut).toBe("התנתקות");
    expect(result.current.auth.resolving).toBe("בודקים את החיבור שלכם…");

    act(() => usePreferenceStore.getState().setLanguage("en"));
  });
});
