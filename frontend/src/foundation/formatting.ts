// Every date, time, amount, duration and figure the screens show is written here, so that a learner sees one
// form for one kind of value whichever screen shows it. Hebrew is always "he-IL". English money, the usage
// history's dates and a quote's expiry are "en-IL" (shekels, day first, 24 hours); the times of exams and
// attempts are "en-US". Lint refuses toLocale*String and Intl date and number formats anywhere else.
import type { Language } from "./text";

export type Locale = "he-IL" | "en-IL" | "en-US";
type EnglishLocale = Exclude<Locale, "he-IL">;

/** The locale of money and of the usage history. Stored preferences are not checked: anything but Hebrew is English. */
export function localeFor(language: Language | string): Locale {
  return language === "he" ? "he-IL" : "en-IL";
}

// ---- Dates and times ----

const ZONED = /(?:[zZ]|[+-]\d{2}:?\d{2})$/;

/** A time stamp without a zone (the database's "date time") is UTC. */
export function parseServiceDate(text: string | null | undefined): Date | null {
  if (text === null || text === undefined || text === "") return null;
  const trimmed = text.trim();
  const date = new Date(ZONED.test(trimmed) ? trimmed : `${trimmed.replace(" ", "T")}Z`);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE = { year: "numeric", month: "short", day: "numeric" } as const;
const TIME = { hour: "2-digit", minute: "2-digit" } as const;
// Each form with the English locale of the screens that show it.
const SHAPES = {
  date: { options: DATE, english: "en-IL" },
  time: { options: TIME, english: "en-IL" },
  dateTime: { options: { ...DATE, ...TIME }, english: "en-US" },
  dayMonth: { options: { day: "numeric", month: "numeric" }, english: "en-US" },
} satisfies Record<string, { options: Intl.DateTimeFormatOptions; english: EnglishLocale }>;
type Shape = keyof typeof SHAPES;

// Building a format reads locale data; a pill list formats a date per row.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function shown(shape: Shape, text: string | null | undefined, language: Language | string): string {
  if (text === null || text === undefined || text === "") return "";
  const date = parseServiceDate(text);
  if (!date) return text;
  const locale = localeFor(language) === "he-IL" ? "he-IL" : SHAPES[shape].english;
  const key = `${shape}:${locale}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, SHAPES[shape].options);
    dateFormats.set(key, format);
  }
  return format.format(date);
}

// Each takes a service time stamp, shows it in the device's time zone, answers "" for none and the text
// itself when it cannot be read.

/** Day, short month name and year, in the usage history: "4 Mar 2026". */
export const formatDate = (text: string | null | undefined, language: Language | string) => shown("date", text, language);

/** Two-digit hours and minutes, for a quote's expiry: "09:05". */
export const formatTime = (text: string | null | undefined, language: Language | string) => shown("time", text, language);

/** An attempt's or exam's date and time: "Mar 4, 2026, 09:05 AM"; in Hebrew "4 במרץ 2026, 09:05". */
export const formatDateTime = (text: string | null | undefined, language: Language | string) =>
  shown("dateTime", text, language);

/** An attempt's numeric month and day, for places too narrow for the date: "3/4"; in Hebrew "4.3". */
export const formatDayMonth = (text: string | null | undefined, language: Language | string) =>
  shown("dayMonth", text, language);

export function isSameLocalDay(text: string | null | undefined, now: Date = new Date()): boolean {
  const date = parseServiceDate(text);
  return (
    date !== null &&
    date.getFullYear() === now.getFullYear() &&
    date.getMonth() === now.getMonth() &&
    date.getDate() === now.getDate()
  );
}

// ---- Durations ----

const wholeSeconds = (seconds: number) => (Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0);

/** 125 seconds read "2:05"; the minutes run past 59. */
export function formatClock(seconds: number): string {
  const whole = wholeSeconds(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** Hours and minutes; seconds below a minute are dropped. */
export function formatDuration(seconds: number, language: Language | string): string {
  const whole = wholeSeconds(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (language === "he") return hours === 0 ? `${minutes} דק׳` : `${hours} ש׳ ${minutes} דק׳`;
  return hours === 0 ? `${minutes}m` : `${hours}h ${minutes}m`;
}

// ---- Money ----

const moneyFormats = new Map<Locale, Intl.NumberFormat>();

/** Whole agorot as an amount in shekels, in the locale of the language. */
export function formatAgorot(agorot: number, language: Language | string): string {
  const locale = localeFor(language);
  let format = moneyFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, { style: "currency", currency: "ILS" });
    moneyFormats.set(locale, format);
  }
  return format.format(agorot / 100);
}

/** A fixed price stated before the work starts, in both languages: "₪0.30". */
export function formatShekelPrice(shekels: number): string {
  return `₪${shekels.toFixed(2)}`;
}

// ---- Figures ----

/** Points as a learner reads them: whole numbers plain, fractions to two places at most. */
export function formatPoints(value: number): string {
  return String(Math.round(value * 100) / 100);
}

/** A whole percent: "80%". */
export function formatPercent(percent: number): string {
  return `${percent}%`;
}

/** The size of a file as the pickers show it: MiB with one decimal. */
export function formatFileSize(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
