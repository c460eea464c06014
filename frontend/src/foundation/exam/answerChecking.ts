// Which objective answers of an attempt are right, decided on the device without AI. Open responses are
// never graded here. The flashcards compare typed answers with the same normal form.
import type { AttemptAnswers } from "./attemptRepository";
import type { DraftQuestion, ExamDraft } from "./examDocument";
import { collapseWhiteSpace, trimWhiteSpace } from "./whiteSpace";

export interface SectionTotal {
  /** Index into the exam's sections; -1 only in the empty total. */
  sectionIndex: number;
  title: string;
  earnedPoints: number;
  possiblePoints: number;
}

export interface QuestionResult {
  /** The exam's question as it stands, every key included. */
  question: DraftQuestion;
  /** Short answers only, when the answer is a text. */
  chosenAnswer?: string;
  /** Choice questions only, when the answer is a number. */
  chosenChoiceIndex?: number;
  correct: boolean;
}

/** A result without either chosen key is an unanswered question. */
export type ObjectiveGrading = {
  earnedPoints: number;
  possiblePoints: number;
  /** Sections holding at least one graded question, in section order. */
  sections: SectionTotal[];
  /** Graded questions in the exam's order. */
  questions: QuestionResult[];
};

export interface SectionStrengths {
  weakest: SectionTotal;
  strongest: SectionTotal;
  hasSpread: boolean;
}

// The Hebrew block's points and marks, the maqaf among them: a word joined by one reads as one word.
const HEBREW_MARKS = /[\u0591-\u05C7]/g;
const GERESH = /\u05F3/g;
const GERSHAYIM = /\u05F4/g;
const EDGE_PUNCTUATION = /^[\p{P}\p{White_Space}]+|[\p{P}\p{White_Space}]+$/gu;

/**
 * The form in which typed answers are compared: compatibility-normalised, Hebrew points and marks gone
 * (geresh and gershayim read as the plain apostrophe and quotation mark), lower case, single spaces, and
 * no punctuation at either end. Punctuation inside stays; symbols are not punctuation.
 */
export function normalizeAnswerText(text: string): string {
  const plain = text.normalize("NFKC").replace(GERESH, "'").replace(GERSHAYIM, '"').replace(HEBREW_MARKS, "");
  return collapseWhiteSpace(trimWhiteSpace(plain).toLowerCase()).replace(EDGE_PUNCTUATION, "");
}

function resultOf(question: DraftQuestion, answer: number | string | undefined): QuestionResult {
  if (question.type === "short_answer") {
    const chosen = typeof answer === "string" ? answer : undefined;
    const given = normalizeAnswerText(chosen ?? "");
    const correct = given !== "" && (question.acceptedAnswers ?? []).some((accepted) => normalizeAnswerText(accepted) === given);
    return chosen === undefined ? { question, correct } : { question, chosenAnswer: chosen, correct };
  }
  // A choice is its index: the text "1" never equals the number 1.
  const chosen = typeof answer === "number" ? answer : undefined;
  const correct = chosen !== undefined && chosen === question.correctChoiceIndex;
  return chosen === undefined ? { question, correct } : { question, chosenChoiceIndex: chosen, correct };
}

/**
 * The objective grading of an exam's answers. A question whose section index names no section is listed
 * but counts in no total.
 */
export function gradeObjective(exam: Pick<ExamDraft, "questions" | "sections">, answers: Readonly<AttemptAnswers>): ObjectiveGrading {
  const questions = exam.questions
    .filter((question) => question.type !== "open_response")
    .map((question) => resultOf(question, Object.hasOwn(answers, question.id) ? answers[question.id] : undefined));
  const sections: SectionTotal[] = [];
  exam.sections.forEach((section, sectionIndex) => {
    const own = questions.filter((result) => result.question.sectionIndex === sectionIndex);
    if (own.length === 0) return;
    sections.push({
      sectionIndex,
      title: section.title,
      earnedPoints: own.reduce((sum, result) => sum + (result.correct ? result.question.points : 0), 0),
      possiblePoints: own.reduce((sum, result) => sum + result.question.points, 0),
    });
  });
  return {
    earnedPoints: sections.reduce((sum, total) => sum + total.earnedPoints, 0),
    possiblePoints: sections.reduce((sum, total) => sum + total.possiblePoints, 0),
    sections,
    questions,
  };
}

const EMPTY_TOTAL: SectionTotal = { sectionIndex: -1, title: "", earnedPoints: 0, possiblePoints: 0 };

const ratioOf = (total: SectionTotal) => (total.possiblePoints === 0 ? 0 : total.earnedPoints / total.possiblePoints);

/** The weakest and strongest sections; among ties the weakest is the earliest and the strongest the latest. */
export function sectionStrengths(totals: readonly SectionTotal[]): SectionStrengths {
  if (totals.length === 0) return { weakest: EMPTY_TOTAL, strongest: EMPTY_TOTAL, hasSpread: false };
  const sorted = [...totals].sort((a, b) => ratioOf(a) - ratioOf(b));
  const weakest = sorted[0];
  const strongest = sorted[sorted.length - 1];
  return { weakest, strongest, hasSpread: ratioOf(weakest) !== ratioOf(strongest) };
}
