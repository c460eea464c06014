// For tests: small exams of the kinds the results screen meets, written as a generator would write them.
import type { AttemptDetail, Json } from "../platform";
import type { ObjectiveGrading } from "../foundation/exam/answerChecking";
import type { AttemptAnswers } from "../foundation/exam/attemptRepository";
import type { DraftSection, ExamDraft } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import type { Evaluation } from "./grading";

export const section = (title: string, type: string, itemCount: number, pointsPerQuestion = 2): DraftSection => ({
  title,
  type,
  itemCount,
  pointsPerQuestion,
  focus: `Rivers · ${title}`,
  pointsLabel: `${pointsPerQuestion} pts`,
});

export function examOf(sections: DraftSection[], extra: Partial<ExamDraft> = {}): ExamDraft {
  const draft = draftFromSkeleton({
    id: "exam-rivers",
    templateId: "generic-mixed-practice",
    templateName: "Rivers practice",
    timing: "20 minutes",
    durationMinutes: 20,
    questionCount: sections.reduce((n, s) => n + s.itemCount, 0),
    totalPoints: sections.reduce((n, s) => n + s.itemCount * s.pointsPerQuestion, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Rivers",
    structureSource: "Rivers practice",
    contentSource: "Rivers",
    contentLanguage: "en",
    sections,
  });
  return { ...draft, difficulty: "medium", gradeScale: [55, 70, 80, 90, 95], ...extra };
}

/** Two choice questions, one short answer and one open response of 4 points (rubric 2 + 2). */
export const mixedExam = (extra: Partial<ExamDraft> = {}) =>
  examOf([section("Choices", "multiple_choice", 2), section("Names", "short_answer", 1), section("Essay", "open_response", 1, 4)], extra);

/** A full evaluation of an open question whose rubric is "Content" and "Clarity". */
export function evaluation(questionId: string, content: number, clarity: number, extra: Partial<Evaluation> = {}): Evaluation {
  return {
    questionId,
    criteria: [
      { criterion: "Content", points: content, comment: "Covers the main point." },
      { criterion: "Clarity", points: clarity, comment: "Reads clearly." },
    ],
    overallFeedback: "A sound answer.",
    improvementAdvice: "Name one more example.",
    confidence: "med",
    score: content + clarity,
    ...extra,
  };
}

/** An attempt as the core answers it, its grading record built from the parts given. */
export function attemptDetail(
  id: string,
  exam: ExamDraft,
  answers: AttemptAnswers,
  parts: { status: AttemptDetail["status"]; objective: ObjectiveGrading; openEnded?: unknown[]; score: number; total: number },
): AttemptDetail {
  const grading = parts.openEnded ? { objective: parts.objective, openEnded: parts.openEnded } : { objective: parts.objective };
  return {
    id,
    exam_id: `exam-of-${id}`,
    account_id: "learner-1",
    status: parts.status,
    started_at: "2024-05-01 10:00:00",
    submitted_at: "2024-05-01 10:12:00",
    duration_seconds: 1200,
    elapsed_seconds: 734,
    answers_json: answers,
    question_flags_json: {},
    passage_marks_json: {},
    grading_json: grading as unknown as Json,
    score: parts.score,
    total_points: parts.total,
    adaptive_state_json: null,
    revision: 0,
    timer_state_json: null,
    exam: {
      id: `exam-of-${id}`,
      account_id: "learner-1",
      template_id: exam.templateId,
      topic: exam.topic,
      language: "en",
      content_json: exam as unknown as Json,
      created_at: "2024-05-01 10:00:00",
    },
  };
}
