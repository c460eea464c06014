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

const HEBREW_LETTER = /(?=\p{L})\p{Script=Hebrew}/u;
// Characters that set a line right to left: letters of the right-to-left scripts, the Hebrew punctuation of
// that class, and the right-to-left mark.
const RTL_STRONG = /(?=\p{L})[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]|[\u05BE\u05C0\u05C3\u05C6\u05F3\u05F4\u200F]/u;
const LTR_STRONG = /\p{L}|\u200E/u;

/**
 * Which way one line of a document runs; the exports lay out each line by the same rule. In a right-to-left
 * document a line with any Hebrew letter runs right to left (Hebrew notes quote English names and terms);
 * any other line follows its first strong character, and the document when it has none.
 */
export function lineDirection(line: string, document: TextDirection): TextDirection {
  if (document === "rtl" && HEBREW_LETTER.test(line)) return "rtl";
  for (const character of line) {
    if (RTL_STRONG.test(character)) return "rtl";
    if (LTR_STRONG.test(character)) return "ltr";
  }
  return document;
}
