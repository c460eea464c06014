import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useDocumentPreferences } from "./documentPreferences";
import { usePreferenceStore } from "./preferenceStore";

// A controllable stand-in for the system's colour-scheme query.
function fakeColorScheme(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initiallyDark,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return {
    listeners,
    set(dark: boolean) {
      query.matches = dark;
      listeners.forEach((listener) => listener());
    },
  };
}

const html = () => document.documentElement;

describe("useDocumentPreferences", () => {
  const original = window.matchMedia;
  beforeEach(() => {
    usePreferenceStore.setState({ theme: "system", language: "en", textSize: "medium" });
  });
  afterEach(() => {
    window.matchMedia = original;
  });

  it("mirrors language, direction and text size onto the html element", () => {
    fakeColorScheme(false);
    renderHook(() => useDocumentPreferences());
    expect([html().lang, html().dir, html().dataset.textSize]).toEqual(["en", "ltr", "medium"]);

    act(() => {
      usePreferenceStore.getState().setLanguage("he");
      usePreferenceStore.getState().setTextSize("large");
    });
    expect([html().lang, html().dir, html().dataset.textSize]).toEqual(["he", "rtl", "large"]);
  });

  it("follows the system scheme only while the theme is system", () => {
    const scheme = fakeColorScheme(true);
    renderHook(() => useDocumentPreferences());
    expect(html().dataset.theme).toBe("dark");

    act(() => scheme.set(false));
    expect(html().dataset.theme).toBe("light");

    act(() => usePreferenceStore.getState().setTheme("dark"));
    expect(html().dataset.theme).toBe("dark");
    expect(scheme.listeners.size).toBe(0);
    act(() => scheme.set(false));
    expect(html().dataset.theme).toBe("dark");
  });
});
