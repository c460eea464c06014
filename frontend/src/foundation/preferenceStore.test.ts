import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStorage, memoryStorage, type KeyValueStorage } from "./appStorage";
import { createPreferenceStore } from "./preferenceStore";

const DEFAULTS = { selectedModule: null, theme: "system", language: "en", textSize: "medium" };

function storageWith(records: Record<string, string>): KeyValueStorage {
  const backing = memoryStorage();
  for (const [key, value] of Object.entries(records)) backing.setItem(key, value);
  return backing;
}

function fields(state: object) {
  return Object.fromEntries(Object.entries(state).filter(([, value]) => typeof value !== "function"));
}

describe("preference store restore", () => {
  const cases: Array<{
    name: string;
    stored: string | null;
    restored: Record<string, unknown>;
    writtenBack: unknown;
  }> = [
    { name: "no record keeps the defaults", stored: null, restored: DEFAULTS, writtenBack: null },
    {
      name: "a current record is restored as it is",
      stored: '{"state":{"theme":"dark","language":"he","textSize":"large"},"version":1}',
      restored: { ...DEFAULTS, theme: "dark", language: "he", textSize: "large" },
      writtenBack: null,
    },
    {
      name: "an older record drops its text size and is written back as current",
      stored: '{"state":{"theme":"light","language":"he","textSize":"large"},"version":0}',
      restored: { ...DEFAULTS, theme: "light", language: "he", textSize: "medium" },
      writtenBack: { state: { theme: "light", language: "he", textSize: "medium" }, version: 1 },
    },
    {
      name: "a record whose version is not a number is restored unchanged",
      stored: '{"state":{"theme":"dark","textSize":"large"},"version":"1"}',
      restored: { ...DEFAULTS, theme: "dark", textSize: "large" },
      writtenBack: null,
    },
    {
      name: "unknown members and unchecked values pass through the shallow merge",
      stored: '{"state":{"theme":"sepia","extra":7},"version":1}',
      restored: { ...DEFAULTS, theme: "sepia", extra: 7 },
      writtenBack: null,
    },
    {
      name: "a stored module is not among the restored fields",
      stored: '{"state":{"language":"he"},"version":1}',
      restored: { ...DEFAULTS, language: "he", selectedModule: null },
      writtenBack: null,
    },
    { name: "invalid JSON leaves the defaults", stored: "{not json", restored: DEFAULTS, writtenBack: null },
  ];

  it.each(cases)("$name", ({ stored, restored, writtenBack }) => {
    const backing = storageWith(stored === null ? {} : { "nolvex.app": stored });
    const setItem = vi.spyOn(backing, "setItem");
    const store = createPreferenceStore(createAppStorage(backing));

    expect(fields(store.getState())).toEqual(restored);
    if (writtenBack === null) {
      expect(setItem).not.toHaveBeenCalled();
      expect(backing.getItem("nolvex.app")).toBe(stored);
    } else {
      expect(JSON.parse(backing.getItem("nolvex.app")!)).toEqual(writtenBack);
    }
  });

  it("carries the earlier product's record over at the first start", () => {
    const record = '{"state":{"theme":"dark","language":"he","textSize":"small"},"version":1}';
    const backing = storageWith({ "varnesk.app": record });
    const store = createPreferenceStore(createAppStorage(backing));

    expect(store.getState()).toMatchObject({ theme: "dark", language: "he", textSize: "small" });
    expect(backing.getItem("nolvex.app")).toBe(record);
    expect(backing.getItem("varnesk.app")).toBeNull();
  });
});

describe("preference store writes", () => {
  it("writes the whole record after every change, a module change included", () => {
    const backing = storageWith({});
    const store = createPreferenceStore(createAppStorage(backing));

    store.getState().setLanguage("he");
    expect(backing.getItem("nolvex.app")).toBe(
      '{"state":{"theme":"system","language":"he","textSize":"medium"},"version":1}',
    );

    backing.removeItem("nolvex.app");
    store.getState().selectModule("exam");
    expect(store.getState().selectedModule).toBe("exam");
    expect(backing.getItem("nolvex.app")).toBe(
      '{"state":{"theme":"system","language":"he","textSize":"medium"},"version":1}',
    );
  });

  it("overwrites an unreadable record at the first change", () => {
    const backing = storageWith({ "nolvex.app": "{not json" });
    const store = createPreferenceStore(createAppStorage(backing));

    store.getState().setTheme("dark");
    expect(JSON.parse(backing.getItem("nolvex.app")!)).toEqual({
      state: { theme: "dark", language: "en", textSize: "medium" },
      version: 1,
    });
  });

  it("starts every run with no module selected", () => {
    const backing = storageWith({});
    const first = createPreferenceStore(createAppStorage(backing));
    first.getState().selectModule("learn");
    first.getState().setTextSize("large");

    const next = createPreferenceStore(createAppStorage(backing));
    expect(next.getState()).toMatchObject({ selectedModule: null, textSize: "large" });
  });
});

describe("the page's preference store", () => {
  afterEach(() => {
    window.localStorage.clear();
    vi.resetModules();
  });

  it("restores from local storage when its module loads", async () => {
    window.localStorage.setItem(
      "varnesk.app",
      '{"state":{"theme":"light","language":"he","textSize":"large"},"version":0}',
    );
    vi.resetModules();
    const { usePreferenceStore } = await import("./preferenceStore");

    expect(usePreferenceStore.getState()).toMatchObject({ theme: "light", language: "he", textSize: "medium" });
    expect(window.localStorage.getItem("varnesk.app")).toBeNull();
    expect(JSON.parse(window.localStorage.getItem("nolvex.app")!)).toEqual({
      state: { theme: "light", language: "he", textSize: "medium" },
      version: 1,
    });
  });
});
