// Where the learner may go and what they may change under an exam's navigation rule, its locks and the
// frozen questions of earlier adaptive blocks.
import type { AttemptAnswers } from "../foundation/exam/attemptRepository";
import type { DraftQuestion, Navigation } from "../foundation/exam/examDocument";
import { isBlank } from "../foundation/exam/whiteSpace";

type Question = Pick<DraftQuestion, "id" | "sectionIndex">;

export interface Position {
  questions: readonly Question[];
  navigation: Navigation;
  currentIndex: number;
  lockedSections: readonly number[];
  lockedQuestions: readonly string[];
  /** Ids of the questions of earlier adaptive blocks. */
  frozen: readonly string[];
}

/** A question locked by its own timer may still be visited (read-only); a locked section's may not. */
export function canVisit(position: Position, index: number): boolean {
  const question = position.questions[index];
  if (!question || position.lockedSections.includes(question.sectionIndex) || position.frozen.includes(question.id)) return false;
  if (position.navigation === "section_only") {
    const current = position.questions[position.currentIndex];
    return current === undefined || current.sectionIndex === question.sectionIndex;
  }
  if (position.navigation === "no_backtracking") return index >= position.currentIndex;
  return true;
}

export function previousIndex(position: Position): number | null {
  const index = position.currentIndex - 1;
  return canVisit(position, index) ? index : null;
}

/** The move of the Next control: the following question, and under `section_only` the section it leaves. */
export function nextMove(position: Position): { index: number; leavesSection: number | null } | null {
  const index = position.currentIndex + 1;
  const question = position.questions[index];
  if (!question || position.lockedSections.includes(question.sectionIndex)) return null;
  const current = position.questions[position.currentIndex];
  const leaving = position.navigation === "section_only" && current !== undefined && current.sectionIndex !== question.sectionIndex;
  return { index, leavesSection: leaving ? current.sectionIndex : null };
}

export function canAnswer(position: Position): boolean {
  const question = position.questions[position.currentIndex];
  return (
    question !== undefined &&
    !position.lockedSections.includes(question.sectionIndex) &&
    !position.lockedQuestions.includes(question.id) &&
    !position.frozen.includes(question.id)
  );
}

/** Questions in [first, end) without an answer, a text of white space counting as none. */
export function unansweredCount(questions: readonly Question[], answers: Readonly<AttemptAnswers>, range: [number, number]): number {
  return questions.slice(range[0], range[1]).filter((question) => {
    if (!Object.hasOwn(answers, question.id)) return true;
    const answer = answers[question.id];
    return typeof answer === "string" && isBlank(answer);
  }).length;
}
