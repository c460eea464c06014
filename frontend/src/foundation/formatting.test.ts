// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  formatAgorot,
  formatClock,
  formatDate,
  formatDateTime,
  formatDayMonth,
  formatDuration,
  formatFileSize,
  formatPercent,
  formatPoints,
  formatShekelPrice,
  formatTime,
  isSameLocalDay,
  localeFor,
  parseServiceDate,
} from "./formatting";

// Time stamps made from local clock readings, so that what shows does not depend on the machine's zone.
const local = (...parts: [number, number, number, number, number]) => new Date(...parts).toISOString();
const RLM = "\u200F";
const NBSP = "\u00A0";

describe("locales", () => {
  it("are he-IL for Hebrew and en-IL for everything else", () => {
    expect(["he", "en", "", "HE", "he-IL", "fr"].map(localeFor)).toEqual(["he-IL", "en-IL", "en-IL", "en-IL", "en-IL", "en-IL"]);
  });
});

describe("dates and times", () => {
  const midnight = local(2026, 2, 4, 0, 5);
  const lateDecember = local(2026, 11, 25, 23, 59);
  // Some ICU versions put a narrow no-break space before AM and PM.
  const plain = (text: string) => text.replace(/\u202f/g, " ");
  it.each<[string, (text: string, language: string) => string, string, string, string]>([
    // An attempt's times read as in the United States in English; the usage history and a quote's expiry keep
    // the day first and 24 hours, as their money does.
    ["an attempt's date and time just after midnight", formatDateTime, midnight, "Mar 4, 2026, 12:05 AM", "4 במרץ 2026, 00:05"],
    ["an attempt's date and time late in the day", formatDateTime, lateDecember, "Dec 25, 2026, 11:59 PM", "25 בדצמ׳ 2026, 23:59"],
    ["an attempt's day and month, one digit each", formatDayMonth, midnight, "3/4", "4.3"],
    ["an attempt's day and month, two digits each", formatDayMonth, lateDecember, "12/25", "25.12"],
    ["a usage date with a one-digit day and month", formatDate, midnight, "4 Mar 2026", "4 במרץ 2026"],
    ["a quote's time after midnight, two-digit hours", formatTime, midnight, "00:05", "00:05"],
    ["a quote's time in 24 hours", formatTime, lateDecember, "23:59", "23:59"],
  ])("%s", (_, format, text, english, hebrew) => {
    expect([plain(format(text, "en")), format(text, "he")]).toEqual([english, hebrew]);
  });

  it("use no direction marks in either language", () => {
    const shown = [formatDateTime, formatDate, formatTime, formatDayMonth].flatMap((f) => [f(midnight, "en"), f(midnight, "he")]);
    expect(shown.filter((text) => /[\u200E\u200F\u061C]/.test(text))).toEqual([]);
  });

  it("show a text they cannot read as it is, and nothing for none, whatever the form", () => {
    for (const format of [formatDateTime, formatDate, formatTime, formatDayMonth]) {
      expect([format("soon", "en"), format(null, "he"), format(undefined, "en"), format("", "he")]).toEqual(["soon", "", "", ""]);
    }
  });

  it("read a database time stamp without a zone as UTC", () => {
    expect(formatDateTime("2024-05-01 10:00:00", "en")).toBe(formatDateTime("2024-05-01T10:00:00.000Z", "en"));
    expect(formatDayMonth("2024-05-01 10:00:00", "he")).toBe(formatDayMonth("2024-05-01T10:00:00Z", "he"));
  });
});

describe("service dates", () => {
  it.each<[string | null, string | null]>([
    ["2024-05-01 10:00:00", "2024-05-01T10:00:00.000Z"],
    [" 2024-05-01 10:00:00 ", "2024-05-01T10:00:00.000Z"],
    ["2024-05-01T10:00:00+03:00", "2024-05-01T07:00:00.000Z"],
    ["2024-05-01T10:00:00z", "2024-05-01T10:00:00.000Z"],
    ["not a date", null],
    ["", null],
    [null, null],
  ])("%j", (text, iso) => expect(parseServiceDate(text)?.toISOString() ?? null).toBe(iso));

  it("tells whether a time stamp falls on today's local date", () => {
    const now = new Date(2024, 4, 1, 12, 0, 0);
    expect(isSameLocalDay(new Date(2024, 4, 1, 0, 30).toISOString(), now)).toBe(true);
    expect(isSameLocalDay(new Date(2024, 4, 2, 0, 30).toISOString(), now)).toBe(false);
    expect(isSameLocalDay("unreadable", now)).toBe(false);
  });
});

describe("formatClock", () => {
  it.each([
    [0, "0:00"],
    [9, "0:09"],
    [125, "2:05"],
    [3600, "60:00"],
    [5999, "99:59"],
    [-3, "0:00"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0m", "0 דק׳"],
    [59, "0m", "0 דק׳"],
    [3599, "59m", "59 דק׳"],
    [3600, "1h 0m", "1 ש׳ 0 דק׳"],
    [3725, "1h 2m", "1 ש׳ 2 דק׳"],
    [90061, "25h 1m", "25 ש׳ 1 דק׳"],
    [-5, "0m", "0 דק׳"],
  ])("%i seconds read %s and %s", (seconds, english, hebrew) => {
    expect([formatDuration(seconds, "en"), formatDuration(seconds, "he")]).toEqual([english, hebrew]);
  });
});

describe("amounts", () => {
  it.each<[number, string, string]>([
    [0, "₪0.00", `${RLM}0.00${NBSP}${RLM}₪`],
    [1234, "₪12.34", `${RLM}12.34${NBSP}${RLM}₪`],
    [100_000, "₪1,000.00", `${RLM}1,000.00${NBSP}${RLM}₪`],
  ])("%i agorot show as shekels in the language's locale", (agorot, english, hebrew) => {
    expect([formatAgorot(agorot, "en"), formatAgorot(agorot, "he")]).toEqual([english, hebrew]);
  });

  it("are the platform's en-IL and he-IL currency forms", () => {
    expect(formatAgorot(1234, "en")).toBe(new Intl.NumberFormat("en-IL", { style: "currency", currency: "ILS" }).format(12.34));
    expect(formatAgorot(1234, "he")).toBe(new Intl.NumberFormat("he-IL", { style: "currency", currency: "ILS" }).format(12.34));
  });

  it("state fixed prices in shekels with two decimals", () => {
    expect([0.3, 0.6, 1].map(formatShekelPrice)).toEqual(["₪0.30", "₪0.60", "₪1.00"]);
  });
});

describe("figures", () => {
  it.each<[number, string]>([
    [2, "2"],
    [1.5, "1.5"],
    [1 / 3, "0.33"],
    [0.1 + 0.2, "0.3"],
    [0, "0"],
  ])("%s points read %s", (points, text) => expect(formatPoints(points)).toBe(text));

  it("write percents and file sizes", () => {
    expect([formatPercent(80), formatPercent(0)]).toEqual(["80%", "0%"]);
    expect([formatFileSize(0), formatFileSize(1_572_864), formatFileSize(15_728_640)]).toEqual(["0.0 MB", "1.5 MB", "15.0 MB"]);
  });
});
