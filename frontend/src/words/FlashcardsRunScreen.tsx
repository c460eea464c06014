// One flashcard practice: cards asked one by one (reveal and rate, multiple choice or typing), skipping,
// stepping back through earlier visits, ending early, play-mode score, AI example cards in batches of ten,
// needs-practice marks as words are missed, and a summary from which known words are marked learned.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { flashcardsPath, learnPath, wordBankPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { ReadAloudButton, useSpeech } from "../foundation/speech";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { setWordLearned, setWordNeedsPractice, type WordBankRow } from "../foundation/word-bank/wordRepository";
import { checkFlashcardAnswer, flashcardChoices, nextFlashcardLevel, seededShuffle } from "./flashcardAnswers";
import {
  createFlashcardRun,
  createMarkOnce,
  rateRevealedCard,
  recordAnswer,
  skipToNextCard,
  submitRunEarly,
  summarizeRun,
  toggleCardFace,
  unansweredCount,
  type FlashcardOutcome,
  type FlashcardRun,
} from "./flashcardDeck";
import { EXAMPLE_BATCH_SIZE, exampleBatchStart, remedyOf, requestFlashcardExamples, textDirectionOfText, type FlashcardExample } from "./flashcardExamples";
import { readFlashcardLaunch, type FlashcardLaunch } from "./flashcardLaunch";
import { PlayHud } from "./PlayHud";
import "./flashcards.css";

type ErrorKey = "wordBankNeedsPracticeFailed" | "wordBankUpdateFailed";
const REVIEW_OUTCOME: Record<string, keyof Dictionary> = {
  knew: "flashcardReviewKnew",
  missed: "flashcardReviewMissed",
  unanswered: "flashcardReviewUnanswered",
};

export function FlashcardsRunScreen() {
  const location = useLocation();
  const navigate = useNavigate();
  const accountId = useAccountId();
  const [launch] = useState(() => readFlashcardLaunch(location.state, accountId));
  const foreign = launch === null || launch.accountId !== accountId;
  useEffect(() => {
    if (foreign) navigate(flashcardsPath(), { replace: true });
  }, [foreign, navigate]);
  if (foreign) return null;
  return <FlashcardsRun launch={launch} />;
}

/** The prompt with every exact occurrence of the word marked. */
function highlighted(prompt: string, word: string): ReactNode {
  if (word === "" || !prompt.includes(word)) return prompt;
  const pieces = prompt.split(word);
  return pieces.flatMap((piece, i) =>
    i === 0 ? [piece] : [<mark key={i} className="flashcards-target-word">{word}</mark>, piece],
  );
}

function FlashcardsRun({ launch }: { launch: FlashcardLaunch }) {
  const t = useDictionary();
  const navigate = useNavigate();
  const speech = useSpeech();
  const { direction, method, source, accountId } = launch;
  const english = launch.contentLanguage === "en";
  const forward = direction === "en_to_he";
  const withExamples = method === "multiple_choice" && launch.promptStyle === "example";
  const wordBankRun = source === "wordbank";

  const [run, setRun] = useState<FlashcardRun<WordBankRow>>(() => createFlashcardRun(launch.deck, launch.runMode === "play"));
  const [reviewPos, setReviewPos] = useState<number | null>(null);
  const [marked, setMarked] = useState<ReadonlySet<string>>(new Set());
  const [errorKey, setErrorKey] = useState<ErrorKey | null>(null);
  const [typed, setTyped] = useState("");
  const [feedback, setFeedback] = useState<{ correct: boolean } | null>(null);
  const [examples, setExamples] = useState<Record<number, FlashcardExample>>(launch.initialExamples);
  const [exampleStatus, setExampleStatus] = useState<"idle" | "loading" | "error">("idle");
  const [exampleError, setExampleError] = useState<unknown>(null);
  const [retryCount, setRetryCount] = useState(0);
  const requested = useRef(new Set<string>());
  // Requests still on their way, and the batch of the card being asked: an answer that fails is judged by
  // where the learner is when it fails, not where they were when it was asked.
  const inFlight = useRef(new Set<string>());
  const currentBatch = useRef(0);
  const targets = useRef(new Map<number, number>([[0, 50]]));
  const unlearned = useRef(false);
  const shown = useRef(true);
  const [marker] = useState(() => createMarkOnce(setWordNeedsPractice, () => shown.current && setErrorKey("wordBankNeedsPracticeFailed")));
  const speechRef = useRef(speech);
  speechRef.current = speech;
  useEffect(() => () => void (shown.current = false), []);

  useEffect(() => {
    speechRef.current.stop();
  }, [reviewPos, run.currentIndex]);

  // The example batches the current card needs (and, without adaptation, the next one ahead).
  useEffect(() => {
    if (!withExamples || run.submitted) return;
    const e = exampleBatchStart(run.currentIndex);
    currentBatch.current = e;
    const wanted = (launch.adaptiveExamples ? [e] : [e, e + EXAMPLE_BATCH_SIZE]).filter(
      (start) => start < run.deck.length && examples[start] === undefined,
    );
    for (const start of wanted) {
      const key = `${start}:${retryCount}`;
      if (requested.current.has(key)) {
        // The batch asked for ahead is reached before it arrived.
        if (start === e && inFlight.current.has(key)) setExampleStatus("loading");
        continue;
      }
      requested.current.add(key);
      inFlight.current.add(key);
      let target = targets.current.get(start);
      if (target === undefined) {
        const previous = start - EXAMPLE_BATCH_SIZE;
        target = launch.adaptiveExamples
          ? nextFlashcardLevel(
              targets.current.get(previous) ?? 50,
              run.deck.slice(previous, start).map((card) => run.answers[card.id] === "knew"),
            )
          : 50;
        targets.current.set(start, target);
      }
      if (start === e) {
        setExampleStatus("loading");
        setExampleError(null);
      }
      const words = run.deck.slice(start, start + EXAMPLE_BATCH_SIZE).map((card) => ({ english: card.english, translations: card.translations }));
      requestFlashcardExamples(
        { direction, difficultyTarget: target, words, choiceCount: 4 },
        { jobId: launch.flashcardExamplesJobId ?? "", cardCount: run.deck.length },
      ).then(
        (items) => {
          inFlight.current.delete(key);
          if (!shown.current) return;
          setExamples((map) => {
            const next = { ...map };
            items.forEach((item, i) => (next[start + i] = item));
            return next;
          });
          // A batch ahead that arrives leaves the current batch's failure on show.
          if (start === currentBatch.current) setExampleStatus("idle");
        },
        (failure: unknown) => {
          inFlight.current.delete(key);
          if (!shown.current) return;
          if (start !== currentBatch.current) {
            requested.current.delete(key);
            return;
          }
          setExampleError(failure);
          setExampleStatus("error");
        },
      );
    }
  }, [withExamples, run.submitted, run.currentIndex, run.answers, run.deck, examples, retryCount, launch, direction]);

  // Missed words of a finished word-bank run are no longer counted as learned.
  useEffect(() => {
    if (!run.submitted || unlearned.current || !wordBankRun) return;
    unlearned.current = true;
    const missed = summarizeRun(run).missed;
    Promise.all(missed.map((card) => setWordLearned(accountId, card.id, false))).catch(() => {
      if (shown.current) setErrorKey("wordBankUpdateFailed");
    });
  }, [run, wordBankRun, accountId]);

  const needsPractice = (outcome: FlashcardOutcome) => {
    const card = run.deck[run.currentIndex];
    if (outcome === "missed" && wordBankRun && card) marker.mark(accountId, card.id);
  };

  const rate = (outcome: FlashcardOutcome) => {
    needsPractice(outcome);
    setReviewPos(null);
    setRun((r) => rateRevealedCard(r, outcome));
  };
  const next = () => {
    const outcome: FlashcardOutcome = feedback?.correct ? "knew" : "missed";
    setTyped("");
    setFeedback(null);
    needsPractice(outcome);
    setReviewPos(null);
    setRun((r) => recordAnswer(r, outcome));
  };
  const skip = () => {
    setTyped("");
    setFeedback(null);
    setReviewPos(null);
    setRun(skipToNextCard);
  };
  const markLearned = (cards: readonly WordBankRow[]) => {
    setErrorKey(null);
    Promise.all(cards.map((card) => setWordLearned(accountId, card.id, true))).then(
      () => shown.current && setMarked((set) => new Set([...set, ...cards.map((c) => c.id)])),
      () => shown.current && setErrorKey("wordBankUpdateFailed"),
    );
  };

  if (run.submitted) {
    const summary = summarizeRun(run);
    const allMarked = summary.knew.every((card) => marked.has(card.id));
    const row = (card: WordBankRow, known: boolean) => (
      <li key={card.id}>
        <span dir="ltr">{card.english}</span>
        <span dir="rtl">{card.translations.join(", ")}</span>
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
              <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
                {t.openWordBank}
              </button>
            ) : (
              <button type="button" className="secondary" onClick={() => navigate(learnPath())}>
                {t.openLearningWorkspace}
              </button>
            )}
            <button type="button" className="primary" onClick={() => navigate(flashcardsPath())}>
              {t.practiceAgain}
            </button>
          </div>
        </main>
      </div>
    );
  }

  const reviewing = reviewPos !== null;
  const visit = reviewing ? run.visitHistory[reviewPos] : undefined;
  const index = visit ? visit.cardIndex : run.currentIndex;
  const card = run.deck[index];
  const front = forward ? card.english : card.translations.join(", ");
  const back = forward ? card.translations.join(", ") : card.english;
  const frontDir = textDirectionOfText(front, forward ? "ltr" : "rtl");
  const backDir = textDirectionOfText(back, forward ? "rtl" : "ltr");
  const example = withExamples ? examples[index] : undefined;
  const options = example
    ? seededShuffle(example.choices, example.correctChoiceIndex, card.id)
    : flashcardChoices(run.deck, index, direction, 4, launch.decoyWords ?? []);
  const prompt = example ? example.prompt : front;
  const accepted = method === "multiple_choice" ? (options.choices[options.correctChoiceIndex] ?? "") : back;
  const canSkip = unansweredCount(run) > 1;
  const history = run.visitHistory.length;
  const canGoBack = history > 1 && (reviewPos === null || reviewPos > 0);
  const answerDir = forward ? "rtl" : "ltr";
  const readButton = (id: string, text: string, label: string) => (
    <ReadAloudButton id={`flashcard:${card.id}:${id}`} text={text} itemLabel={label} speech={speech} />
  );

  const skipButton = (
    <button type="button" className="secondary flashcards-skip" disabled={!canSkip} onClick={skip}>
      {t.skipCard}
    </button>
  );

  const body = (): ReactNode => {
    if (visit) {
      return (
        <section className="flashcards-review" aria-live="polite">
          <h2 className="flashcards-card-label">{t.flashcardReviewing}</h2>
          <div className="learning-flashcard flashcards-practice-card flashcards-review-card" role="group">
            <div className="flashcards-review-face">
              <p className="learning-flashcard-face learning-flashcard-front" dir={frontDir}>
                {front}
              </p>
              {english && forward ? readButton("review", card.english, t.wordSide) : null}
            </div>
            <div className="flashcards-review-face">
              <p className="learning-flashcard-face learning-flashcard-back" dir={backDir}>
                {back}
              </p>
              {english && !forward ? readButton("review", card.english, t.answerSide) : null}
            </div>
          </div>
          <p className="flashcards-review-outcome" role="status">
            <strong>{t[REVIEW_OUTCOME[visit.outcome]] as string}</strong>
          </p>
        </section>
      );
    }
    if (method === "self_check") {
      return (
        <>
          <div className={run.flipped ? "flashcards-card-shell revealed" : "flashcards-card-shell"}>
            <h2 className="flashcards-card-label">{run.flipped ? t.answerSide : t.wordSide}</h2>
            <button type="button" className="learning-flashcard flashcards-practice-card" aria-pressed={run.flipped} onClick={() => setRun(toggleCardFace)}>
              {run.flipped ? (
                <span className="learning-flashcard-face learning-flashcard-back" dir={backDir}>
                  {back}
                </span>
              ) : (
                <span className="learning-flashcard-face learning-flashcard-front" dir={frontDir}>
                  {front}
                </span>
              )}
            </button>
            <button type="button" className="flashcards-flip-control" onClick={() => setRun(toggleCardFace)}>
              {run.flipped ? t.flipBack : t.flipCard}
            </button>
          </div>
          <p className="muted">{run.flipped ? t.rateRecall : t.tapCardToReveal}</p>
          <div className="controls flashcards-rating">
            {english ? readButton("face", card.english, t.wordSide) : null}
            <button type="button" className="secondary" disabled={!run.flipped} onClick={() => rate("missed")}>
              {t.didntKnow}
            </button>
            <button type="button" className="primary" disabled={!run.flipped} onClick={() => rate("knew")}>
              {t.knew}
            </button>
            {skipButton}
          </div>
        </>
      );
    }
    const promptBox = (
      <div className="flashcards-method-prompt" dir={example ? "auto" : forward ? "ltr" : "rtl"}>
        <span className="flashcards-prompt-sentence">{example && forward ? highlighted(prompt, card.english) : prompt}</span>
      </div>
    );
    const promptRead = english && forward ? readButton("prompt", prompt, t.wordSide) : null;
    // Beside a typed or chosen answer: hear the prompt, give up on the card, or skip it.
    const answerControls = (
      <div className="controls flashcards-rating">
        {promptRead}
        <button type="button" className="secondary" onClick={() => setFeedback({ correct: false })}>
          {t.dontKnowIt}
        </button>
        {skipButton}
      </div>
    );
    let rest: ReactNode;
    if (feedback) {
      rest = (
        <div className={feedback.correct ? "flashcards-feedback correct" : "flashcards-feedback wrong"} role="status">
          <strong>{feedback.correct ? t.answerCorrect : t.answerWrong}</strong>
          <span dir={answerDir}>{t.acceptedAnswer(accepted)}</span>
          {english && !forward ? readButton("feedback", accepted, t.answerSide) : null}
          <button type="button" className="primary" autoFocus onClick={next}>
            {t.nextCard}
          </button>
        </div>
      );
    } else if (method === "typing") {
      rest = (
        <>
          <form
            className="flashcards-typing"
            onSubmit={(event) => {
              event.preventDefault();
              if (typed.trim() !== "") setFeedback({ correct: checkFlashcardAnswer(typed, card, direction) });
            }}
          >
            <input autoFocus dir={answerDir} aria-label={t.typeTranslation} value={typed} onChange={(e) => setTyped(e.target.value)} />
            <button type="submit" className="primary" disabled={typed.trim() === ""}>
              {t.checkAnswer}
            </button>
          </form>
          {answerControls}
        </>
      );
    } else if (withExamples && !example) {
      rest = (
        <div className="flashcards-example-status" role="status" aria-live="polite" aria-busy={exampleStatus === "loading"}>
          {exampleStatus === "error" ? (
            <>
              <TaskErrorLine error={exampleError} />
              <div className="controls flashcards-rating">
                <ErrorActionButton error={remedyOf(exampleError)} />
                <button type="button" className="primary" onClick={() => setRetryCount((n) => n + 1)}>
                  {t.retry}
                </button>
              </div>
            </>
          ) : (
            <p>{t.generatingExamples}</p>
          )}
        </div>
      );
    } else {
      rest = (
        <>
          <div className="flashcards-choices">
            {options.choices.map((choice, i) => (
              <div key={`${i}:${choice}`} className="flashcards-choice-row">
                <button type="button" className="secondary" dir={answerDir} onClick={() => setFeedback({ correct: i === options.correctChoiceIndex })}>
                  {choice}
                </button>
                {english && !forward ? readButton(`choice:${i}`, choice, `${t.answerSide} ${i + 1}`) : null}
              </div>
            ))}
          </div>
          {answerControls}
        </>
      );
    }
    return (
      <>
        {promptBox}
        {rest}
      </>
    );
  };

  return (
    <div className="screen flashcards-run-screen">
      <main className="flashcards-run">
        <header className="flashcards-run-header">
          <div className="flashcards-history-controls" role="group" aria-label={t.flashcardReviewing}>
            <button
              type="button"
              className="secondary"
              disabled={!canGoBack}
              onClick={() => {
                setFeedback(null);
                setTyped("");
                setReviewPos((pos) => (pos === null ? history - 2 : pos - 1));
              }}
            >
              {t.flashcardBack}
            </button>
            <button
              type="button"
              className="secondary"
              disabled={!reviewing}
              onClick={() => setReviewPos((pos) => (pos === null || pos >= history - 2 ? null : pos + 1))}
            >
              {t.flashcardForward}
            </button>
          </div>
          <span className="flashcards-position">
            {t.flashcardProgress(index + 1, run.deck.length)}
            {reviewing ? ` · ${t.flashcardReviewing}` : ""}
          </span>
          {run.play ? <PlayHud run={run} /> : null}
          <button type="button" className="secondary" disabled={reviewing} onClick={() => setRun(submitRunEarly)}>
            {t.submitEarly}
          </button>
          <button type="button" className="secondary" onClick={() => navigate(flashcardsPath())}>
            {t.leavePractice}
          </button>
        </header>
        {body()}
      </main>
    </div>
  );
}
