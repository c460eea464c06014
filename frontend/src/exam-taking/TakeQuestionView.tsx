// The current question with its answer control, and the bar that moves between questions. The screen's
// controller decides what may be answered and where the learner may go.
import { useDictionary } from "../foundation/dictionary";
import type { TakeController, TakeSnapshot } from "./takeController";
import { canAnswer, nextMove, previousIndex } from "./takeNavigation";
import { formatClock } from "./takeTimers";

export function TakeQuestionView({ controller, snapshot }: { controller: TakeController; snapshot: TakeSnapshot }) {
  const t = useDictionary();
  const { exam, values, answers } = snapshot;
  const question = exam.questions[values.currentIndex];
  const position = controller.position();
  const count = exam.questions.length;
  if (!question) return null;

  const editable = canAnswer(position);
  const answer = Object.hasOwn(answers, question.id) ? answers[question.id] : undefined;
  const questionSeconds = values.questionSeconds;
  const ownTimer = questionSeconds && Object.hasOwn(questionSeconds, question.id) ? questionSeconds[question.id] : null;
  const promptId = `question-prompt-${question.id}`;
  const contentLanguage = exam.sections[question.sectionIndex]?.contentLanguage ?? exam.contentLanguage;
  const dir = contentLanguage === "he" ? "rtl" : "ltr";

  return (
    <>
      <section className="builder-panel take-question-panel">
        <div className="take-question-content">
          <div className="question-meta">
            <span>{t.questionProgressLabel(values.currentIndex + 1, count)}</span>
            {ownTimer !== null && (
              <span className="question-timer">
                {t.questionTimerLabel} · {formatClock(ownTimer)}
              </span>
            )}
          </div>
          <p className="question-prompt" id={promptId} dir={dir}>
            {question.prompt}
          </p>
          {question.type === "multiple_choice" ? (
            <div className="answer-list" role="group" aria-labelledby={promptId} dir={dir}>
              {(question.choices ?? []).map((choice, i) => (
                <button
                  key={i}
                  type="button"
                  className={answer === i ? "answer-option selected" : "answer-option"}
                  aria-pressed={answer === i}
                  disabled={!editable}
                  onClick={() => controller.setAnswer(i)}
                >
                  {choice}
                </button>
              ))}
            </div>
          ) : question.type === "short_answer" ? (
            <input
              className="builder-input short-answer-input"
              aria-labelledby={promptId}
              dir={dir}
              value={typeof answer === "string" ? answer : ""}
              placeholder={t.shortAnswerPlaceholder}
              disabled={!editable}
              onChange={(event) => controller.setAnswer(event.target.value)}
            />
          ) : (
            <textarea
              className="open-response-input"
              aria-labelledby={promptId}
              dir={dir}
              value={typeof answer === "string" ? answer : ""}
              placeholder={t.openResponsePlaceholder}
              disabled={!editable}
              onChange={(event) => controller.setAnswer(event.target.value)}
            />
          )}
        </div>
      </section>
      <nav className="exam-top-bar take-footer">
        {controller.rules.navigation === "no_backtracking" ? (
          <span />
        ) : (
          <button type="button" className="secondary" disabled={previousIndex(position) === null} onClick={controller.previous}>
            {t.previousLabel}
          </button>
        )}
        <span className="exam-progress">
          {values.currentIndex + 1} / {count}
        </span>
        {values.currentIndex < count - 1 ? (
          <button type="button" className="primary" disabled={nextMove(position) === null} onClick={controller.next}>
            {t.nextLabel}
          </button>
        ) : (
          <span />
        )}
      </nav>
    </>
  );
}
