import type { Dictionary } from "./en";

// Hebrew texts: the same keys as en.ts, in the same order.

export const he: Dictionary = {
  brand: "Nolvex",
  skipToMain: "דילוג לתוכן הראשי",
  hello: "שלום",
  chooseMode: "בחרו מצב לימוד.",
  modeSubtitle: "בנו מבחני תרגול מובנים בסטודיו מבחנים, או פתחו את סביבת הלמידה כדי ללמוד מהערות וחומרים.",
  openExamStudio: "פתיחת סטודיו מבחנים",
  openLearningWorkspace: "פתיחת סביבת למידה",
  examStudio: "סטודיו מבחנים",
  learningWorkspace: "סביבת למידה",
  signOut: "התנתקות",
  settings: "הגדרות",
  generatingExamPill: "יוצרים מבחן…",
  generationReadyPill: "טיוטת המבחן מוכנה",
  auth: {
    resolving: "בודקים את החיבור שלכם…",
  },
};
