// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dictionary } from "../foundation/dictionary";

// The taking screen's texts that change with a number.
describe("the taking screen's counted texts", () => {
  it.each<["en" | "he", number, string]>([
    ["en", 300, "Time left: 5 minutes remaining."],
    ["en", 60, "Time left: 1 minute remaining."],
    ["en", 50, "Time left: 50 seconds remaining."],
    ["he", 120, "Time left: נותרו 2 דקות."],
    ["he", 60, "Time left: נותרו 1 דקה."],
    ["he", 10, "Time left: נותרו 10 שניות."],
  ])("%s, %i seconds left", (language, seconds, text) => {
    expect(dictionary[language].timerRemainingAnnouncement("Time left", seconds)).toBe(text);
  });

  it.each<["en" | "he", number, string]>([
    ["en", 1, "You have 1 unanswered question. Submit anyway?"],
    ["en", 3, "You have 3 unanswered questions. Submit anyway?"],
    ["he", 1, "נותרה שאלה אחת ללא תשובה. להגיש בכל זאת?"],
    ["he", 3, "נותרו 3 שאלות ללא תשובה. להגיש בכל זאת?"],
  ])("%s, %i unanswered", (language, count, text) => {
    expect(dictionary[language].unansweredSubmitMessage(count)).toBe(text);
  });
});
