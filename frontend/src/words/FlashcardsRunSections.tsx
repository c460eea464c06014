// The sections of the flashcard run screen: the header with the history controls and the play instrument, the
// card on show (an earlier visit, a card to reveal and rate, or one answered by choosing or typing), and the
// summary of a finished run.

import type { ReactNode } from "react";
import type { Dictionary } from "../foundation/dictionary";
import { isolatedLine } from "../foundation/isolatedLine";
import { useTextDirection } from "../foundation/preferenceStore";
import { ReadAloudButton, type Speech } from "../foundation/speech";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import type { WordBankRow } from "../foundation/word-bank/wordRepository";
import { checkFlashcardAnswer, type FlashcardChoices } from "./flashcardAnswers";
import { summarizeRun, type FlashcardDirection, type FlashcardRun } from "./flashcardDeck";
import { cardSideDirections, remedyOf, textDirectionOfText, type FlashcardExample } from "./flashcardExamples";
import type { ExampleBatches, RunPlay, WordMarks } from "./flashcardsRunState";
import { PlayHud } from "./PlayHud";

const REVIEW_OUTCOME: Record<string, keyof Dictionary> = {
  knew: "flashcardReviewKnew",
  missed: "flashcardReviewMissed",
  unanswered: "flashcardReviewUnanswered",
};

type TextDirection = "auto" | "ltr" | "rtl";

/** The card on show and its two faces as the run's direction sets them. */
export interface CardView {
  card: WordBankRow;
  front: string;
  back: string;
  frontDir: TextDirection;
  backDir: TextDirection;
  forward: boolean;
  /** Whether the cards are English words, which can be read aloud. */
  english: boolean;
}

interface CardProps {
  t: Dictionary;
  view: CardView;
  speech: Speech;
}

/** The prompt with every exact occurrence of the word marked. */
function highlighted(prompt: string, word: string): ReactNode {
  if (word === "" || !prompt.includes(word)) return prompt;
  const pieces = prompt.split(word);
  return pieces.flatMap((piece, i) =>
    i === 0 ? [piece] : [<mark key={i} className="flashcards-target-word">{word}</mark>, piece],
  );
}

function ReadCard({ view, speech, part, text, label }: Omit<CardProps, "t"> & { part: string; text: string; label: string }) {
  return <ReadAloudButton id={`flashcard:${view.card.id}:${part}`} text={text} itemLabel={label} speech={speech} />;
}

function SkipButton({ t, canSkip, onSkip }: { t: Dictionary; canSkip: boolean; onSkip(): void }) {
  return (
    <button type="button" className="secondary flashcards-skip" disabled={!canSkip} onClick={onSkip}>
      {t.skipCard}
    </button>
  );
}

interface HeaderProps {
  t: Dictionary;
  play: RunPlay;
  position: number;
  onLeave(): void;
}

export function RunHeader({ t, play, position, onLeave }: HeaderProps) {
  const { run, reviewPos } = play;
  const reviewing = reviewPos !== null;
  return (
    <header className="flashcards-run-header">
      <div className="flashcards-history-controls" role="group" aria-label={t.flashcardReviewing}>
        <button type="button" className="secondary" disabled={!play.canGoBack} onClick={play.back}>
          {t.flashcardBack}
        </button>
        <button type="button" className="secondary" disabled={!reviewing} onClick={play.forward}>
          {t.flashcardForward}
        </button>
      </div>
      <span className="flashcards-position">
        {t.flashcardProgress(position, run.deck.length)}
        {reviewing ? ` · ${t.flashcardReviewing}` : ""}
      </span>
      {run.play ? <PlayHud run={run} /> : null}
      <button type="button" className="secondary" disabled={reviewing} onClick={play.submitEarly}>
        {t.submitEarly}
      </button>
      <button type="button" className="secondary" onClick={onLeave}>
        {t.leavePractice}
      </button>
    </header>
  );
}

/** An earlier visit, both faces shown, with how it went. */
export function ReviewedCard({ t, view, speech, outcome }: CardProps & { outcome: string }) {
  const { card, front, back, forward, english } = view;
  return (
    <section className="flashcards-review" aria-live="polite">
      <h2 className="flashcards-card-label">{t.flashcardReviewing}</h2>
      <div className="learning-flashcard flashcards-practice-card flashcards-review-card" role="group">
        <div className="flashcards-review-face">
          <p className="learning-flashcard-face learning-flashcard-front" dir={view.frontDir}>
            {front}
          </p>
          {english && forward ? <ReadCard view={view} speech={speech} part="review" text={card.english} label={t.wordSide} /> : null}
        </div>
        <div className="flashcards-review-face">
          <p className="learning-flashcard-face learning-flashcard-back" dir={view.backDir}>
            {back}
          </p>
          {english && !forward ? <ReadCard view={view} speech={speech} part="review" text={card.english} label={t.answerSide} /> : null}
        </div>
      </div>
      <p className="flashcards-review-outcome" role="status">
        <strong>{t[REVIEW_OUTCOME[outcome]] as string}</strong>
      </p>
    </section>
  );
}

/** A card turned over by the learner, who then says whether they knew it. */
export function SelfCheckCard({ t, view, speech, play, canSkip }: CardProps & { play: RunPlay; canSkip: boolean }) {
  const { flipped } = play.run;
  return (
    <>
      <div className={flipped ? "flashcards-card-shell revealed" : "flashcards-card-shell"}>
        <h2 className="flashcards-card-label">{flipped ? t.answerSide : t.wordSide}</h2>
        <button type="button" className="learning-flashcard flashcards-practice-card" aria-pressed={flipped} onClick={play.flip}>
          {flipped ? (
            <span className="learning-flashcard-face learning-flashcard-back" dir={view.backDir}>
              {view.back}
            </span>
          ) : (
            <span className="learning-flashcard-face learning-flashcard-front" dir={view.frontDir}>
              {view.front}
            </span>
          )}
        </button>
        <button type="button" className="flashcards-flip-control" onClick={play.flip}>
          {flipped ? t.flipBack : t.flipCard}
        </button>
      </div>
      <p className="muted">{flipped ? t.rateRecall : t.tapCardToReveal}</p>
      <div className="controls flashcards-rating">
        {view.english ? <ReadCard view={view} speech={speech} part="face" text={view.card.english} label={t.wordSide} /> : null}
        <button type="button" className="secondary" disabled={!flipped} onClick={() => play.rate("missed")}>
          {t.didntKnow}
        </button>
        <button type="button" className="primary" disabled={!flipped} onClick={() => play.rate("knew")}>
          {t.knew}
        </button>
        <SkipButton t={t} canSkip={canSkip} onSkip={play.skip} />
      </div>
    </>
  );
}

/** What a chosen or typed answer is asked from and checked against. */
export interface AnswerView {
  example: FlashcardExample | undefined;
  options: FlashcardChoices;
  prompt: string;
  accepted: string;
}

interface AnswerProps extends CardProps {
  play: RunPlay;
  canSkip: boolean;
  answer: AnswerView;
  method: "multiple_choice" | "typing";
  direction: FlashcardDirection;
  batches: ExampleBatches;
}

/** A card answered by choosing or typing: the prompt, then the answer, its example's wait, or the verdict. */
export function AnswerCard(props: AnswerProps) {
  const { t, view, speech, play, answer } = props;
  const { card, forward, english } = view;
  const { example, prompt } = answer;
  const answerDir = forward ? "rtl" : "ltr";
  const uiDir = useTextDirection();
  // Beside a typed or chosen answer: hear the prompt, give up on the card, or skip it.
  const answerControls = (
    <div className="controls flashcards-rating">
      {english && forward ? <ReadCard view={view} speech={speech} part="prompt" text={prompt} label={t.wordSide} /> : null}
      <button type="button" className="secondary" onClick={() => play.setFeedback({ correct: false })}>
        {t.dontKnowIt}
      </button>
      <SkipButton t={t} canSkip={props.canSkip} onSkip={play.skip} />
    </div>
  );
  let rest: ReactNode;
  if (play.feedback) {
    rest = (
      <div className={play.feedback.correct ? "flashcards-feedback correct" : "flashcards-feedback wrong"} role="status">
        <strong>{play.feedback.correct ? t.answerCorrect : t.answerWrong}</strong>
        <span dir={uiDir}>{isolatedLine((mark) => t.acceptedAnswer(mark(answer.accepted, textDirectionOfText(answer.accepted, answerDir))))}</span>
        {english && !forward ? <ReadCard view={view} speech={speech} part="feedback" text={answer.accepted} label={t.answerSide} /> : null}
        <button type="button" className="primary" autoFocus onClick={play.next}>
          {t.nextCard}
        </button>
      </div>
    );
  } else if (props.method === "typing") {
    rest = (
      <>
        <form
          className="flashcards-typing"
          onSubmit={(event) => {
            event.preventDefault();
            if (play.typed.trim() !== "") play.setFeedback({ correct: checkFlashcardAnswer(play.typed, card, props.direction) });
          }}
        >
          <input autoFocus dir={answerDir} aria-label={t.typeTranslation} value={play.typed} onChange={(e) => play.setTyped(e.target.value)} />
          <button type="submit" className="primary" disabled={play.typed.trim() === ""}>
            {t.checkAnswer}
          </button>
        </form>
        {answerControls}
      </>
    );
  } else if (props.batches.withExamples && !example) {
    rest = <ExampleWait t={t} batches={props.batches} />;
  } else {
    rest = (
      <>
        <div className="flashcards-choices">
          {answer.options.choices.map((choice, i) => (
            <div key={`${i}:${choice}`} className="flashcards-choice-row">
              <button type="button" className="secondary" dir={answerDir} onClick={() => play.setFeedback({ correct: i === answer.options.correctChoiceIndex })}>
                {choice}
              </button>
              {english && !forward ? <ReadCard view={view} speech={speech} part={`choice:${i}`} text={choice} label={`${t.answerSide} ${i + 1}`} /> : null}
            </div>
          ))}
        </div>
        {answerControls}
      </>
    );
  }
  return (
    <>
      <div className="flashcards-method-prompt" dir={example ? "auto" : forward ? "ltr" : "rtl"}>
        <span className="flashcards-prompt-sentence">{example && forward ? highlighted(prompt, card.english) : prompt}</span>
      </div>
      {rest}
    </>
  );
}

/** The card's example batch on its way, or its failure with a retry. */
function ExampleWait({ t, batches }: { t: Dictionary; batches: ExampleBatches }) {
  return (
    <div className="flashcards-example-status" role="status" aria-live="polite" aria-busy={batches.status === "loading"}>
      {batches.status === "error" ? (
        <>
          <TaskErrorLine error={batches.error} />
          <div className="controls flashcards-rating">
            <ErrorActionButton error={remedyOf(batches.error)} />
            <button type="button" className="primary" onClick={batches.retry}>
              {t.retry}
            </button>
          </div>
        </>
      ) : (
        <p>{t.generatingExamples}</p>
      )}
    </div>
  );
}

interface SummaryProps {
  t: Dictionary;
  run: FlashcardRun<WordBankRow>;
  wordBankRun: boolean;
  marks: WordMarks;
  onWordBank(): void;
  onLearn(): void;
  onAgain(): void;
}

/** A finished run: the words known and missed, marking known words learned, and where to go next. */
export function RunSummary({ t, run, wordBankRun, marks, onWordBank, onLearn, onAgain }: SummaryProps) {
  const { marked, errorKey, markLearned } = marks;
  const summary = summarizeRun(run);
  const allMarked = summary.knew.every((card) => marked.has(card.id));
  const row = (card: WordBankRow, known: boolean) => {
    const sides = cardSideDirections(card);
    return (
      <li key={card.id}>
        <span dir={sides.english}>{card.english}</span>
        <span dir={sides.translations}>{card.translations.join(", ")}</span>
        {known && wordBankRun ? (
          marked.has(card.id) ? (
            <button type="button" className="chip done" disabled>
              {t.wordMarkedLearned}
            </button>
          ) : (
            <button type="button" className="chip" onClick={() => markLearned([card])}>
              {t.markLearned}
            </button>
          )
        ) : null}
      </li>
    );
  };
  return (
    <div className="screen flashcards-run-screen">
      <main className="flashcards-summary">
        <header>
          <p className="eyebrow">{t.flashcardsSummary}</p>
          <h1>{t.runComplete}</h1>
          <p className="lead">{t.unansweredUntouched(summary.unanswered.length)}</p>
          {run.play ? <p className="flashcards-play-score">{t.playScore(run.points)}</p> : null}
        </header>
        {errorKey ? (
          <p className="field-error" role="alert">
            {t[errorKey]}
          </p>
        ) : null}
        {wordBankRun && summary.knew.length > 0 ? (
          <section className={allMarked ? "flashcards-learn-prompt complete" : "flashcards-learn-prompt"}>
            <div>
              <p className="eyebrow">{t.learnNextStep}</p>
              <strong>{allMarked ? t.allMarkedLearned : t.markSuccessfulWords(summary.knew.length)}</strong>
            </div>
            {allMarked ? (
              <button type="button" className="chip done" disabled>
                {t.allMarkedLearned}
              </button>
            ) : (
              <button type="button" className="primary" onClick={() => markLearned(summary.knew)}>
                {summary.knew.length === 1 ? t.markLearnedCount(1) : t.markAllSuccessfulLearnedCount(summary.knew.length)}
              </button>
            )}
          </section>
        ) : null}
        <div className="flashcards-summary-grid">
          <section>
            <h2>
              {t.knewThese} · {summary.knew.length}
            </h2>
            <ul className="flashcards-summary-list">{summary.knew.map((card) => row(card, true))}</ul>
          </section>
          <section>
            <h2>
              {t.didntKnowThese} · {summary.missed.length}
            </h2>
            <ul className="flashcards-summary-list">{summary.missed.map((card) => row(card, false))}</ul>
          </section>
        </div>
        <div className="controls flashcards-summary-actions">
          {wordBankRun ? (
            <button type="button" className="secondary" onClick={onWordBank}>
              {t.openWordBank}
            </button>
          ) : (
            <button type="button" className="secondary" onClick={onLearn}>
              {t.openLearningWorkspace}
            </button>
          )}
          <button type="button" className="primary" onClick={onAgain}>
            {t.practiceAgain}
          </button>
        </div>
      </main>
    </div>
  );
}
