import { readFileSync } from "node:fs";
import path from "node:path";
import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The page's boot script (written into the page by the build), run as the page runs it: before the app, with
// itself as the current script.
const BOOT = readFileSync(path.join(import.meta.dirname, "boot.js"), "utf8");
const APP_SCRIPT = "/assets/index-test.js";

function runBoot() {
  const tag = document.createElement("script");
  tag.setAttribute("data-main", APP_SCRIPT);
  Object.defineProperty(document, "currentScript", { value: tag, configurable: true });
  try {
    new Function(BOOT)();
  } finally {
    delete (document as { currentScript?: unknown }).currentScript;
  }
}

const ATTRIBUTES = ["data-theme", "lang", "dir", "data-text-size"];
const html = document.documentElement;
const documentState = () => ATTRIBUTES.map((name) => html.getAttribute(name));
const clearDocumentState = () => ATTRIBUTES.forEach((name) => html.removeAttribute(name));
const appScripts = () => document.head.querySelectorAll("script[type=module]");

function systemScheme(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query === "(prefers-color-scheme: dark)",
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

const record = (state: object, version = 1) => JSON.stringify({ state, version });

describe("the boot script", () => {
  const original = window.matchMedia;
  afterEach(async () => {
    // Whatever was stored, the app is loaded, and once.
    await vi.waitFor(() => expect(appScripts()).toHaveLength(1));
    appScripts().forEach((script) => script.remove());
    window.matchMedia = original;
    localStorage.clear();
    clearDocumentState();
  });

  // The first frame must look as the app's first render will: anything else flashes as the app takes over.
  it.each([
    { name: "nothing stored, a light system", stored: {}, dark: false, expected: ["light", "en", "ltr", "medium"] },
    { name: "nothing stored, a dark system", stored: {}, dark: true, expected: ["dark", "en", "ltr", "medium"] },
    {
      name: "a stored record",
      stored: { "nolvex.app": record({ theme: "dark", language: "he", textSize: "large" }) },
      dark: false,
      expected: ["dark", "he", "rtl", "large"],
    },
    {
      name: "the system theme stored",
      stored: { "nolvex.app": record({ theme: "system", language: "en", textSize: "small" }) },
      dark: true,
      expected: ["dark", "en", "ltr", "small"],
    },
    {
      name: "a record of another version",
      stored: { "nolvex.app": record({ theme: "light", language: "he", textSize: "large" }, 0) },
      dark: true,
      expected: ["light", "he", "rtl", "medium"],
    },
    {
      name: "only the earlier product's record",
      stored: { "varnesk.app": record({ theme: "dark", language: "he", textSize: "small" }) },
      dark: false,
      expected: ["dark", "he", "rtl", "small"],
    },
    { name: "a damaged record", stored: { "nolvex.app": "{not json" }, dark: true, expected: ["dark", "en", "ltr", "medium"] },
  ])("gives the document the app's own preferences: $name", async ({ stored, dark, expected }) => {
    systemScheme(dark);
    Object.entries(stored).forEach(([key, value]) => localStorage.setItem(key, value));

    runBoot();
    expect(documentState()).toEqual(expected);
    // It only reads: carrying a record over stays the preference store's work.
    expect(Object.fromEntries(Object.entries(localStorage))).toEqual(stored);

    clearDocumentState();
    vi.resetModules();
    const { useDocumentPreferences } = await import("../foundation/documentPreferences");
    renderHook(() => useDocumentPreferences());
    expect(documentState()).toEqual(expected);
  });

  it("loads the app's script only after a frame has been painted", async () => {
    systemScheme(false);
    runBoot();
    expect(appScripts()).toHaveLength(0);

    await vi.waitFor(() => expect(appScripts()).toHaveLength(1));
    const script = appScripts()[0] as HTMLScriptElement;
    expect(script.getAttribute("src")).toBe(APP_SCRIPT);
    // As the tag the bundler writes: a module fetched in CORS mode.
    expect(script.crossOrigin).toBe("");
  });
});
