// Count phrases, grade-band labels and writing direction, shared by both
// dictionaries and by screens.

export type Language = "en" | "he";
export type TextDirection = "ltr" | "rtl";
export type GradeBand = "fail" | "pass" | "good" | "veryGood" | "excellent" | "perfect";

export function formatQuestionCount(language: Language, count: number): string {
  if (language === "he") return count === 1 ? "שאלה אחת" : `${count} שאלות`;
  return count === 1 ? "1 question" : `${count} questions`;
}

export function formatItemCount(language: Language, count: number): string {
  if (language === "he") return count === 1 ? "פריט אחד" : `${count} פריטים`;
  return count === 1 ? "1 item" : `${count} items`;
}

const GRADE_BAND_LABELS: Record<Language, Record<GradeBand, string>> = {
  en: {
    fail: "Fail",
    pass: "Pass",
    good: "Good",
    veryGood: "Very good",
    excellent: "Excellent",
    perfect: "Perfect",
  },
  he: {
    fail: "נכשל",
    pass: "עובר",
    good: "טוב",
    veryGood: "טוב מאוד",
    excellent: "מצוין",
    perfect: "מושלם",
  },
};

export function gradeBandLabel(language: Language, band: GradeBand): string {
  return GRADE_BAND_LABELS[language === "he" ? "he" : "en"][band];
}

/** Stored preferences are not checked, so anything but Hebrew reads left to right. */
export function textDirectionFor(language: string): TextDirection {
  return language === "he" ? "rtl" : "ltr";
}

/** Whole agorot as an amount in shekels, in the locale of the language. */
export function formatAgorot(agorot: number, language: Language): string {
  return new Intl.NumberFormat(language === "he" ? "he-IL" : "en-IL", { style: "currency", currency: "ILS" }).format(agorot / 100);
}
