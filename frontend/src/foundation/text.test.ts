// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatItemCount, formatQuestionCount, gradeBandLabel, textDirectionFor, type GradeBand } from "./text";

describe("count phrases", () => {
  it.each([
    ["en", 1, "1 question", "1 item"],
    ["en", 0, "0 questions", "0 items"],
    ["en", 2, "2 questions", "2 items"],
    ["en", 21, "21 questions", "21 items"],
    ["he", 1, "שאלה אחת", "פריט אחד"],
    ["he", 0, "0 שאלות", "0 פריטים"],
    ["he", 12, "12 שאלות", "12 פריטים"],
  ] as const)("%s %i", (language, count, questions, items) => {
    expect(formatQuestionCount(language, count)).toBe(questions);
    expect(formatItemCount(language, count)).toBe(items);
  });
});

describe("gradeBandLabel", () => {
  const bands: Array<[GradeBand, string, string]> = [
    ["fail", "Fail", "נכשל"],
    ["pass", "Pass", "עובר"],
    ["good", "Good", "טוב"],
    ["veryGood", "Very good", "טוב מאוד"],
    ["excellent", "Excellent", "מצוין"],
    ["perfect", "Perfect", "מושלם"],
  ];

  it.each(bands)("%s", (band, en, he) => {
    expect(gradeBandLabel("en", band)).toBe(en);
    expect(gradeBandLabel("he", band)).toBe(he);
  });
});

describe("textDirectionFor", () => {
  it("is right to left for Hebrew only", () => {
    expect(textDirectionFor("he")).toBe("rtl");
    for (const other of ["en", "", "HE", "he-IL", "fr"]) expect(textDirectionFor(other)).toBe("ltr");
  });
});
