// The current question with its answer controls, flag and note, the reading passage beside it, the footer
// that moves between questions, the question list and the full-window passage sheet. Which moves are
// allowed is the controller's navigation rule; this view only offers them.
import { useLayoutEffect, useRef, useState } from "react";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import type { DraftQuestion, DraftSection, ExamDraft } from "../foundation/exam/examDocument";
import { formatClock } from "../foundation/formatting";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { ReadAloudButton, type Speech } from "../foundation/speech";
import { useNarrowLayout } from "./narrowLayout";
import { PassageView } from "./PassageView";
import { questionFocus } from "./passageText";
import type { TakeController, TakeSnapshot } from "./takeController";
import { canAnswer, canVisit, nextMove, previousIndex, type Position } from "./takeNavigation";

type Direction = "rtl" | "ltr";

export function contentLanguageOf(exam: ExamDraft, section: DraftSection | undefined): string {
  return section?.contentLanguage ?? exam.contentLanguage;
}

const directionOf = (language: string): Direction => (language === "he" ? "rtl" : "ltr");

function instructionOf(t: Dictionary, section: DraftSection | undefined): string {
  const table: Record<string, string> = t.sectionInstructions;
  return section && Object.hasOwn(table, section.type) ? table[section.type] : table.generic;
}

function languageName(t: Dictionary, language: string): string {
  const names: Record<string, string> = t.contentLanguageOptions;
  return Object.hasOwn(names, language) ? names[language] : language;
}

// Open panels belong to the question they were opened on: moving to another closes them.
type Panels = { index: number; list: boolean; sheet: boolean };

export function TakeQuestionView({ controller, snapshot, speech }: { controller: TakeController; snapshot: TakeSnapshot; speech: Speech }) {
  const t = useDictionary();
  const narrow = useNarrowLayout();
  const { exam, values } = snapshot;
  const index = values.currentIndex;
  const question = exam.questions[index];
  const section = question ? exam.sections[question.sectionIndex] : undefined;
  const passage = section?.passage;
  const position = controller.position();
  const count = exam.questions.length;

  const [panels, setPanels] = useState<Panels>({ index, list: false, sheet: false });
  const listOpen = panels.index === index && panels.list;
  const sheetOpen = panels.index === index && panels.sheet && !!passage;
  const setOpen = (list: boolean, sheet: boolean) => setPanels({ index, list, sheet });

  const passagePanel = useRef<HTMLDivElement>(null);
  const scrollMemory = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    if (passage && passagePanel.current) passagePanel.current.scrollTop = scrollMemory.current.get(passage.id) ?? 0;
  }, [passage?.id, passage]);

  const sheetClose = useRef<HTMLButtonElement>(null);
  const { captureOpener } = useDialogFocusReturn(sheetOpen, sheetClose);

  if (!question) return null;
  const direction = directionOf(contentLanguageOf(exam, section));
  const focus = questionFocus(question, section);
  const passageView = passage && (
    <PassageView
      passage={passage}
      direction={direction}
      marks={snapshot.marks}
      focusRange={focus.focusRange}
      focusLineNumber={focus.focusLineNumber}
      onToggleSelectionMark={controller.toggleMark}
    />
  );

  return (
    <>
      <section className={passage ? "builder-panel take-question-panel with-passage" : "builder-panel take-question-panel"}>
        {passage && (
          <div
            className="passage-panel"
            ref={passagePanel}
            onScroll={(event) => scrollMemory.current.set(passage.id, event.currentTarget.scrollTop)}
          >
            <div className="passage-panel-head">
              <h2>{t.readingPassage}</h2>
              <button
                type="button"
                className="passage-expand"
                onClick={(event) => {
                  captureOpener(event.currentTarget);
                  setOpen(false, true);
                }}
              >
                {t.expandPassage}
              </button>
            </div>
            <p className="passage-marking-hint">{t.passageMarkingHint}</p>
            {passageView}
          </div>
        )}
        <QuestionContent controller={controller} snapshot={snapshot} question={question} section={section} speech={speech} position={position} />
      </section>

      <nav className={narrow ? "exam-top-bar take-dock" : "exam-top-bar"}>
        {controller.rules.navigation === "no_backtracking" ? (
          <span />
        ) : (
          <button type="button" className="secondary" disabled={previousIndex(position) === null} onClick={controller.previous}>
            {t.previousLabel}
          </button>
        )}
        <div className="exam-progress">
          <button
            type="button"
            className="exam-progress-jump"
            aria-expanded={listOpen}
            aria-controls="question-jump-list"
            aria-label={t.questionProgressLabel(index + 1, count)}
            onClick={() => setOpen(!listOpen, false)}
          >
            <span className="exam-progress-count" dir="ltr">
              {index + 1} / {count}
            </span>
            <span className="exam-progress-list-label">{t.questionList}</span>
            <span className="exam-progress-bar">
              <span className="exam-progress-fill" style={{ width: `${((index + 1) / count) * 100}%` }} />
            </span>
          </button>
        </div>
        {index < count - 1 ? (
          <button type="button" className="primary" disabled={nextMove(position) === null} onClick={controller.next}>
            {t.nextLabel}
          </button>
        ) : (
          <span />
        )}
      </nav>

      {/* After the footer, so that Tab reaches it right after the control that opened it. */}
      {listOpen && <QuestionList exam={exam} snapshot={snapshot} position={position} onChoose={(i) => {
        controller.goTo(i);
        setPanels({ index: i, list: false, sheet: false });
      }} />}

      {sheetOpen && (
        <div
          className="passage-sheet"
          role="dialog"
          aria-modal="true"
          aria-labelledby="passage-sheet-heading"
          onKeyDown={(event) => {
            if (event.key === "Escape") setOpen(false, false);
          }}
        >
          <div className="passage-sheet-head">
            <h2 id="passage-sheet-heading">{t.readingPassage}</h2>
            <button type="button" className="secondary" ref={sheetClose} onClick={() => setOpen(false, false)}>
              {t.closeLabel}
            </button>
          </div>
          <div className="passage-sheet-body">{passageView}</div>
        </div>
      )}
    </>
  );
}

function QuestionContent({
  controller,
  snapshot,
  question,
  section,
  speech,
  position,
}: {
  controller: TakeController;
  snapshot: TakeSnapshot;
  question: DraftQuestion;
  section: DraftSection | undefined;
  speech: Speech;
  position: Position;
}) {
  const t = useDictionary();
  const { exam, values, answers, flags, frozen } = snapshot;
  const count = exam.questions.length;
  const number = values.currentIndex + 1;
  const language = contentLanguageOf(exam, section);
  const direction = directionOf(language);
  const english = language === "en";
  const editable = canAnswer(position);
  const locked = values.lockedQuestions.includes(question.id) || frozen.includes(question.id);
  const answer = Object.hasOwn(answers, question.id) ? answers[question.id] : undefined;
  const flag = Object.hasOwn(flags, question.id) ? flags[question.id] : null;
  const ownTimer = values.questionSeconds && Object.hasOwn(values.questionSeconds, question.id) ? values.questionSeconds[question.id] : null;
  const promptId = `question-prompt-${question.id}`;
  const instructionId = `question-instruction-${question.id}`;
  const field = { "aria-labelledby": promptId, "aria-describedby": instructionId, dir: direction, disabled: !editable };
  const flagName = flag ? t.removeQuestionFlag : t.flagQuestionForLater;

  return (
    <div className="take-question-content" role="group" aria-labelledby={promptId} tabIndex={-1} data-focus-landing="">
      <div className="question-meta">
        <span>{t.questionProgressLabel(number, count)}</span>
        <span>{t.pointsValue(question.points)}</span>
        {ownTimer !== null && (
          <span className="question-timer">
            {t.questionTimerLabel} · {formatClock(ownTimer)}
          </span>
        )}
        <button
          type="button"
          className={flag ? "question-flag-button active" : "question-flag-button"}
          aria-pressed={flag !== null}
          aria-label={flagName}
          title={flagName}
          onClick={controller.toggleFlag}
        >
          <span aria-hidden="true">{flag ? "⚑" : "⚐"}</span>
          {flag ? t.flaggedLabel : t.flagQuestionForLater}
        </button>
      </div>
      {flag && (
        <textarea
          className="recheck-note question-flag-note"
          rows={2}
          maxLength={160}
          dir="auto"
          aria-label={t.questionFlagNote}
          placeholder={t.questionFlagNotePlaceholder}
          value={flag.note}
          onChange={(event) => controller.setFlagNote(event.target.value)}
        />
      )}
      {locked && (
        <span className="review-badge">
          <LockSign />
          {t.questionLocked}
        </span>
      )}
      <p className="question-instruction muted" id={instructionId}>
        {instructionOf(t, section)}
      </p>
      {/* In the question's direction, so its read-aloud button stands at the prompt's end as a choice's does. */}
      <div className="question-prompt-row" dir={direction}>
        <p className="question-prompt" id={promptId} dir={direction}>
          {question.prompt}
        </p>
        {english && (
          <ReadAloudButton id={`question:${question.id}:prompt`} text={question.prompt} itemLabel={t.questionProgressLabel(number, count)} speech={speech} />
        )}
      </div>
      {question.type !== "multiple_choice" && <p className="question-instruction muted">{t.answerLanguageInstruction(languageName(t, language))}</p>}
      {question.type === "multiple_choice" ? (
        <div className="answer-list" role="group" aria-labelledby={promptId} aria-describedby={instructionId} dir={direction}>
          {(question.choices ?? []).map((choice, i) => {
            const letter = t.choiceLetters[i] ?? String(i + 1);
            return (
              <div className="answer-choice-row" key={i}>
                <button
                  type="button"
                  className={answer === i ? "answer-option selected" : "answer-option"}
                  aria-pressed={answer === i}
                  disabled={!editable}
                  onClick={() => controller.setAnswer(i)}
                >
                  <span className="builder-step-number">{letter}</span>{" "}
                  <span>{choice}</span>
                </button>
                {english && (
                  <ReadAloudButton id={`question:${question.id}:choice:${i}`} text={choice} itemLabel={t.speechChoiceLabel(letter)} speech={speech} />
                )}
              </div>
            );
          })}
        </div>
      ) : question.type === "short_answer" ? (
        <input
          className="builder-input short-answer-input"
          {...field}
          value={typeof answer === "string" ? answer : ""}
          placeholder={t.shortAnswerPlaceholder}
          onChange={(event) => controller.setAnswer(event.target.value)}
        />
      ) : (
        <textarea
          className="open-response-input"
          {...field}
          value={typeof answer === "string" ? answer : ""}
          placeholder={t.openResponsePlaceholder}
          onChange={(event) => controller.setAnswer(event.target.value)}
        />
      )}
    </div>
  );
}

/** A padlock drawn in the page, so it shows on a machine without a colour emoji font. */
function LockSign() {
  return (
    <svg className="lock-sign" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M5 7V5a3 3 0 0 1 6 0v2h.5A1.5 1.5 0 0 1 13 8.5v5a1.5 1.5 0 0 1-1.5 1.5h-7A1.5 1.5 0 0 1 3 13.5v-5A1.5 1.5 0 0 1 4.5 7H5Zm1.5 0h3V5a1.5 1.5 0 0 0-3 0v2Z"
      />
    </svg>
  );
}

function QuestionList({
  exam,
  snapshot,
  position,
  onChoose,
}: {
  exam: ExamDraft;
  snapshot: TakeSnapshot;
  position: Position;
  onChoose: (index: number) => void;
}) {
  const t = useDictionary();
  const { values, answers, frozen } = snapshot;
  return (
    <div id="question-jump-list" className="question-jump-grid">
      {exam.sections.map((section, sectionIndex) => {
        const members = exam.questions.flatMap((question, index) => (question.sectionIndex === sectionIndex ? [{ question, index }] : []));
        if (members.length === 0) return null;
        const headingId = `question-jump-section-${sectionIndex}`;
        return (
          <div className="question-jump-section" role="group" aria-labelledby={headingId} key={sectionIndex}>
            <h3 id={headingId} dir="auto">
              {section.title}
            </h3>
            <div>
              {members.map(({ question, index }) => {
                const current = index === values.currentIndex;
                const visitable = current || canVisit(position, index);
                const isFrozen = values.lockedQuestions.includes(question.id) || frozen.includes(question.id);
                const classes = ["question-jump-item"];
                if (current) classes.push("current");
                if (Object.hasOwn(answers, question.id)) classes.push("answered");
                if (!visitable) classes.push("locked");
                if (isFrozen) classes.push("frozen");
                const lockSign = !visitable || isFrozen;
                return (
                  <button
                    type="button"
                    key={question.id}
                    className={classes.join(" ")}
                    aria-current={current ? "step" : undefined}
                    disabled={!visitable}
                    title={lockSign ? t.lockedQuestionLabel(index + 1) : undefined}
                    onClick={() => onChoose(index)}
                  >
                    {lockSign && (
                      <span aria-hidden="true">
                        <LockSign />
                      </span>
                    )}
                    {index + 1}
                  </button>
                );
              })}
            </div>
          </div>
        );
      })}
    </div>
  );
}
