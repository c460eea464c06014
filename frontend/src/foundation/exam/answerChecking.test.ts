// @vitest-environment node
import { describe, expect, it } from "vitest";
import { gradeObjective, normalizeAnswerText, sectionStrengths, type SectionTotal } from "./answerChecking";
import type { DraftQuestion, DraftSection, ExamDraft } from "./examDocument";

describe("normalizeAnswerText", () => {
  it.each([
    ["case, surrounding spaces and trailing marks", "  Paris!!! ", "paris"],
    ["a comma between words stays, the spaces after it collapse, a final stop goes", "Hello,   World.", "hello, world"],
    ["an inner apostrophe stays", "Don't", "don't"],
    ["line breaks and tabs are white space", "a\n\t b\r\nc", "a b c"],
    ["no-break and ideographic spaces are white space", "\u00a0a\u00a0\u00a0b\u3000", "a b"],
    ["full-width letters", "ＰＡＲＩＳ", "paris"],
    ["ligatures split", "\ufb01ne", "fine"],
    ["vowel points and cantillation go", "שָׁלוֹם\u0591", "שלום"],
    ["gershayim is the quotation mark", "צה\u05f4ל", 'צה"ל'],
    ["geresh is the apostrophe", "ג\u05f3ירפה", "ג'ירפה"],
    ["a maqaf joins without a space", "בית\u05beספר", "ביתספר"],
    ["presentation forms become letters without their points", "\ufb2e\ufb4b\ufb26", "אום"],
    ["final letters are letters of their own", "שלומ", "שלומ"],
    ["only punctuation and spaces", " ?! ... ,; ", ""],
    ["leading punctuation goes too", "¿«(answer)»", "answer"],
    ["a trailing plus sign is a symbol", "C+", "c+"],
    ["a leading dollar sign is a symbol", "$5", "$5"],
    ["a trailing equals sign is a symbol", "x=", "x="],
    ["a trailing hyphen is punctuation", "well-", "well"],
    ["a trailing bracket is punctuation", "(a)", "a"],
    ["trailing quotation marks are punctuation", '"quoted"', "quoted"],
  ])("%s", (_, typed, normal) => {
    expect(normalizeAnswerText(typed)).toBe(normal);
  });

  it("keeps a word joined by a maqaf apart from its parts typed with a space", () => {
    expect(normalizeAnswerText("בית־ספר")).toBe(normalizeAnswerText("ביתספר"));
    expect(normalizeAnswerText("בית־ספר")).not.toBe(normalizeAnswerText("בית ספר"));
  });

  it("does not fold a final letter into its ordinary form", () => {
    expect(normalizeAnswerText("שלום")).not.toBe(normalizeAnswerText("שלומ"));
  });
});

const section = (title: string, type = "multiple_choice"): DraftSection => ({
  title,
  type,
  itemCount: 0,
  pointsPerQuestion: 1,
  focus: title,
  pointsLabel: "",
});

function choice(id: string, sectionIndex: number, points = 1, correctChoiceIndex = 2): DraftQuestion {
  return { id, tag: "t", type: "multiple_choice", prompt: id, points, sectionIndex, choices: ["a", "b", "c", "d"], correctChoiceIndex };
}

function short(id: string, sectionIndex: number, acceptedAnswers?: string[], points = 1): DraftQuestion {
  return { id, tag: "t", type: "short_answer", prompt: id, points, sectionIndex, ...(acceptedAnswers ? { acceptedAnswers } : {}) };
}

function open(id: string, sectionIndex: number, points = 4): DraftQuestion {
  return { id, tag: "t", type: "open_response", prompt: id, points, sectionIndex, modelAnswer: "m" };
}

const examOf = (sections: DraftSection[], questions: DraftQuestion[]) => ({ sections, questions }) as Pick<ExamDraft, "sections" | "questions">;

describe("gradeObjective", () => {
  const exam = examOf(
    [section("Choices"), section("Words", "short_answer"), section("Essays", "open_response")],
    [
      choice("c1", 0, 1.5),
      short("s1", 1, ["New York", "NYC"], 0.25),
      open("o1", 2),
      choice("c2", 0, 0.5),
      short("s2", 1, ["?!"]),
      short("s3", 1),
      choice("lost", 7, 3),
    ],
  );

  it("grades each objective question and skips open responses", () => {
    const grading = gradeObjective(exam, { c1: 2, s1: "  new   york! ", o1: "an essay", c2: "2", s2: "?!", s3: "x", lost: 2 });
    expect(grading.questions.map((r) => [r.question.id, r.correct, r.chosenAnswer, r.chosenChoiceIndex])).toEqual([
      ["c1", true, undefined, 2],
      ["s1", true, "  new   york! ", undefined],
      // A choice stored as a text is no choice at all.
      ["c2", false, undefined, undefined],
      // Only punctuation normalises to nothing, which is never right, whatever is accepted.
      ["s2", false, "?!", undefined],
      // No accepted answers: nothing is right.
      ["s3", false, "x", undefined],
      ["lost", true, undefined, 2],
    ]);
    // Sections only of open responses have no total; a question of no section counts in none.
    expect(grading.sections).toEqual([
      { sectionIndex: 0, title: "Choices", earnedPoints: 1.5, possiblePoints: 2 },
      { sectionIndex: 1, title: "Words", earnedPoints: 0.25, possiblePoints: 2.25 },
    ]);
    expect([grading.earnedPoints, grading.possiblePoints]).toEqual([1.75, 4.25]);
  });

  it.each<[string, DraftQuestion, number | string | undefined, Record<string, unknown>]>([
    ["a short answer stored as a number", short("s", 0, ["3"]), 3, { correct: false }],
    ["an unanswered short answer", short("s", 0, ["x"]), undefined, { correct: false }],
    ["an empty short answer", short("s", 0, ["x"]), "", { chosenAnswer: "", correct: false }],
    ["an unanswered choice", choice("c", 0), undefined, { correct: false }],
    ["a choice of 0", choice("c", 0, 1, 0), 0, { chosenChoiceIndex: 0, correct: true }],
  ])("%s", (_, question, answer, expected) => {
    const answers = answer === undefined ? {} : { [question.id]: answer };
    const { question: copied, ...result } = gradeObjective(examOf([section("A")], [question]), answers).questions[0];
    expect(copied).toBe(question);
    expect(result).toEqual(expected);
  });

  it("copies the question whole, keys it does not know included", () => {
    const question = { ...choice("c", 0), passageLineNumbers: [2], extra: { kept: true } } as DraftQuestion;
    expect(gradeObjective(examOf([section("A")], [question]), {}).questions[0].question).toEqual(question);
  });

  it("gives nothing for an exam of open responses only", () => {
    expect(gradeObjective(examOf([section("E", "open_response")], [open("o1", 0), open("o2", 0)]), { o1: "x" })).toEqual({
      earnedPoints: 0,
      possiblePoints: 0,
      sections: [],
      questions: [],
    });
  });

  it("adds fractional points in the same order, so full marks equal the possible points", () => {
    const tenths = [0.1, 0.2, 0.7, 0.3, 0.05].map((points, i) => choice(`q${i}`, 0, points));
    const all = Object.fromEntries(tenths.map((q) => [q.id, 2]));
    const grading = gradeObjective(examOf([section("A")], tenths), all);
    expect(grading.earnedPoints).toBe(grading.possiblePoints);
    expect(grading.earnedPoints).toBeCloseTo(1.35, 12);
  });
});

describe("sectionStrengths", () => {
  const total = (sectionIndex: number, earnedPoints: number, possiblePoints: number): SectionTotal => ({
    sectionIndex,
    title: `S${sectionIndex}`,
    earnedPoints,
    possiblePoints,
  });

  it.each<[string, SectionTotal[], number, number, boolean]>([
    ["one section", [total(0, 1, 2)], 0, 0, false],
    ["two equal ratios: the first is weakest, the second strongest", [total(0, 1, 2), total(1, 2, 4)], 0, 1, false],
    ["a spread", [total(0, 3, 4), total(1, 1, 4), total(2, 4, 4)], 1, 2, true],
    ["ties at both ends keep the input order", [total(0, 0, 2), total(1, 2, 2), total(2, 0, 5), total(3, 1, 1)], 0, 3, true],
    ["no possible points is a ratio of 0", [total(0, 0, 0), total(1, 1, 2)], 0, 1, true],
  ])("%s", (_, totals, weakest, strongest, hasSpread) => {
    const strengths = sectionStrengths(totals);
    expect([strengths.weakest.sectionIndex, strengths.strongest.sectionIndex, strengths.hasSpread]).toEqual([weakest, strongest, hasSpread]);
  });

  it("gives the empty total for no sections", () => {
    const empty = { sectionIndex: -1, title: "", earnedPoints: 0, possiblePoints: 0 };
    expect(sectionStrengths([])).toEqual({ weakest: empty, strongest: empty, hasSpread: false });
  });
});
