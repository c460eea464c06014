import { create, type StoreApi, type UseBoundStore } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { appStorage, PREFERENCES_KEY, type KeyValueStorage } from "./appStorage";
import { textDirectionFor, type Language, type TextDirection } from "./text";

export type Theme = "light" | "dark" | "system";
export type TextSize = "small" | "medium" | "large";
export type StudyModule = "exam" | "learn";

export interface PreferenceState {
  selectedModule: StudyModule | null;
  theme: Theme;
  language: Language;
  textSize: TextSize;
  selectModule: (module: StudyModule) => void;
  clearSelectedModule: () => void;
  setTheme: (theme: Theme) => void;
  setTextSize: (size: TextSize) => void;
  setLanguage: (language: Language) => void;
}

type KeptPreferences = Pick<PreferenceState, "theme" | "language" | "textSize">;

export const PREFERENCES_VERSION = 1;

export type PreferenceStore = UseBoundStore<StoreApi<PreferenceState>>;

/**
 * Builds a store that restores itself synchronously from `storage` as it is
 * created and writes its kept fields back after every change.
 */
export function createPreferenceStore(storage: KeyValueStorage): PreferenceStore {
  return create<PreferenceState>()(
    persist(
      (set) => ({
        selectedModule: null,
        theme: "system",
        language: "en",
        textSize: "medium",
        selectModule: (selectedModule) => set({ selectedModule }),
        clearSelectedModule: () => set({ selectedModule: null }),
        setTheme: (theme) => set({ theme }),
        setTextSize: (textSize) => set({ textSize }),
        setLanguage: (language) => set({ language }),
      }),
      {
        name: PREFERENCES_KEY,
        version: PREFERENCES_VERSION,
        storage: createJSONStorage<KeptPreferences>(() => storage),
        partialize: ({ theme, language, textSize }): KeptPreferences => ({ theme, language, textSize }),
        // A record of another version keeps its theme and language but starts
        // again at the medium text size; persist then writes it back as current.
        migrate: (state) => ({ ...(state as object), textSize: "medium" }) as KeptPreferences,
      },
    ),
  );
}

export const usePreferenceStore = createPreferenceStore(appStorage);

export function useTextDirection(): TextDirection {
  return textDirectionFor(usePreferenceStore((state) => state.language));
}
