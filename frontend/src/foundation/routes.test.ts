// @vitest-environment node
import { describe, expect, it } from "vitest";
import * as routes from "./routes";

describe("route paths", () => {
  it.each([
    [routes.examHomePath(), "/exam"],
    [routes.newExamPath(), "/exam/new"],
    [routes.templateChooserPath(), "/exam/new/template"],
    [routes.templateEditorPath(), "/exam/new/template/edit"],
    [routes.sampleInputPath(), "/exam/new/sample"],
    [routes.sampleReviewPath(), "/exam/new/sample/review"],
    [routes.builderPath(), "/exam/new/builder"],
    [routes.reviewPath(), "/exam/new/review"],
    [routes.takePath("attempt-1"), "/exam/new/take"],
    [routes.resultsPath("attempt-1"), "/exam/new/results"],
    [routes.resultsPath(), "/exam/new/results"],
    [routes.previousTestsPath(), "/exam/previous"],
    [routes.wordBankPath(), "/exam/wordbank"],
    [routes.flashcardsRunPath(), "/exam/flashcards/run"],
    [routes.flashcardsPath(), "/exam/flashcards"],
    [routes.flashcardsPath({ pool: "week" }), "/exam/flashcards?pool=week"],
    [routes.flashcardsPath({ groupId: "g 1" }), "/exam/flashcards?groupId=g+1"],
    [routes.flashcardsPath({ groupId: "g1", pool: "week" }), "/exam/flashcards?pool=week&groupId=g1"],
    [routes.flashcardsPath({ pool: "", groupId: "" }), "/exam/flashcards"],
    [routes.flashcardsPath({ pool: "a&b=c" }), "/exam/flashcards?pool=a%26b%3Dc"],
  ])("%s", (actual, expected) => {
    expect(actual).toBe(expected);
  });
});
