// Text key-value storage over the web view's local storage, with an in-memory
// map standing in when the page has none.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const PREFERENCES_KEY = "nolvex.app";
/** Where the earlier product kept the same record. */
export const LEGACY_PREFERENCES_KEY = "varnesk.app";

export function memoryStorage(): KeyValueStorage {
  const values = new Map<string, string>();
  return {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, String(value)),
    removeItem: (key) => void values.delete(key),
  };
}

function pageLocalStorage(): KeyValueStorage | null {
  try {
    // Reading the property itself throws where storage is switched off.
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function createAppStorage(backing: KeyValueStorage | null): KeyValueStorage {
  const store = backing ?? memoryStorage();
  return {
    getItem(key) {
      const value = store.getItem(key);
      if (value !== null || key !== PREFERENCES_KEY) return value;
      // First read after the earlier product: carry its record over once.
      const legacy = store.getItem(LEGACY_PREFERENCES_KEY);
      if (legacy !== null) {
        store.setItem(PREFERENCES_KEY, legacy);
        store.removeItem(LEGACY_PREFERENCES_KEY);
      }
      return legacy;
    },
    setItem: (key, value) => store.setItem(key, value),
    removeItem: (key) => store.removeItem(key),
  };
}

export const appStorage: KeyValueStorage = createAppStorage(pageLocalStorage());
