// The flashcard run screen's state, one hook per concern: the run itself with its answer in progress and the
// step back through earlier visits, the AI example cards fetched in batches, and the marks written to the
// word bank (needs practice, learned, and missed words no longer learned).

import { useEffect, useRef, useState, type MutableRefObject } from "react";
import type { Speech } from "../foundation/speech";
import { setWordLearned, setWordNeedsPractice, type WordBankRow } from "../foundation/word-bank/wordRepository";
import { nextFlashcardLevel } from "./flashcardAnswers";
import {
  createFlashcardRun,
  createMarkOnce,
  rateRevealedCard,
  recordAnswer,
  skipToNextCard,
  submitRunEarly,
  summarizeRun,
  toggleCardFace,
  type FlashcardOutcome,
  type FlashcardRun,
} from "./flashcardDeck";
import { EXAMPLE_BATCH_SIZE, exampleBatchStart, requestFlashcardExamples, type FlashcardExample } from "./flashcardExamples";
import type { FlashcardLaunch } from "./flashcardLaunch";

export type ErrorKey = "wordBankNeedsPracticeFailed" | "wordBankUpdateFailed";

/** The marks written to the word bank as the run goes: needs practice for a missed word, learned on request. */
export function useWordMarks(accountId: string, wordBankRun: boolean, shown: MutableRefObject<boolean>) {
  const [marked, setMarked] = useState<ReadonlySet<string>>(new Set());
  const [errorKey, setErrorKey] = useState<ErrorKey | null>(null);
  const [marker] = useState(() => createMarkOnce(setWordNeedsPractice, () => shown.current && setErrorKey("wordBankNeedsPracticeFailed")));
  return {
    marked,
    errorKey,
    setErrorKey,
    needsPractice(outcome: FlashcardOutcome, card: WordBankRow | undefined) {
      if (outcome === "missed" && wordBankRun && card) marker.mark(accountId, card.id);
    },
    markLearned(cards: readonly WordBankRow[]) {
      setErrorKey(null);
      Promise.all(cards.map((card) => setWordLearned(accountId, card.id, true))).then(
        () => shown.current && setMarked((set) => new Set([...set, ...cards.map((c) => c.id)])),
        () => shown.current && setErrorKey("wordBankUpdateFailed"),
      );
    },
  };
}

export type WordMarks = ReturnType<typeof useWordMarks>;

/**
 * The run, the answer being typed or checked, and the earlier visit on show (null for the current card).
 * Reading aloud stops whenever the card on show changes.
 */
export function useFlashcardRun(launch: FlashcardLaunch, marks: WordMarks, speech: Speech) {
  const [run, setRun] = useState<FlashcardRun<WordBankRow>>(() => createFlashcardRun(launch.deck, launch.runMode === "play"));
  const [reviewPos, setReviewPos] = useState<number | null>(null);
  const [typed, setTyped] = useState("");
  const [feedback, setFeedback] = useState<{ correct: boolean } | null>(null);
  const speechRef = useRef(speech);
  speechRef.current = speech;

  useEffect(() => {
    speechRef.current.stop();
  }, [reviewPos, run.currentIndex]);

  const history = run.visitHistory.length;
  return {
    run,
    reviewPos,
    typed,
    setTyped,
    feedback,
    setFeedback,
    canGoBack: history > 1 && (reviewPos === null || reviewPos > 0),
    flip: () => setRun(toggleCardFace),
    submitEarly: () => setRun(submitRunEarly),
    rate(outcome: FlashcardOutcome) {
      marks.needsPractice(outcome, run.deck[run.currentIndex]);
      setReviewPos(null);
      setRun((r) => rateRevealedCard(r, outcome));
    },
    next() {
      const outcome: FlashcardOutcome = feedback?.correct ? "knew" : "missed";
      setTyped("");
      setFeedback(null);
      marks.needsPractice(outcome, run.deck[run.currentIndex]);
      setReviewPos(null);
      setRun((r) => recordAnswer(r, outcome));
    },
    skip() {
      setTyped("");
      setFeedback(null);
      setReviewPos(null);
      setRun(skipToNextCard);
    },
    back() {
      setFeedback(null);
      setTyped("");
      setReviewPos((pos) => (pos === null ? history - 2 : pos - 1));
    },
    forward: () => setReviewPos((pos) => (pos === null || pos >= history - 2 ? null : pos + 1)),
  };
}

export type RunPlay = ReturnType<typeof useFlashcardRun>;

/** The AI example cards, by card index: the batches the current card needs (and, without adaptation, the next one ahead). */
export function useExampleBatches(launch: FlashcardLaunch, run: FlashcardRun<WordBankRow>, shown: MutableRefObject<boolean>) {
  const { direction } = launch;
  const withExamples = launch.method === "multiple_choice" && launch.promptStyle === "example";
  const [examples, setExamples] = useState<Record<number, FlashcardExample>>(launch.initialExamples);
  const [status, setStatus] = useState<"idle" | "loading" | "error">("idle");
  const [error, setError] = useState<unknown>(null);
  const [retryCount, setRetryCount] = useState(0);
  const requested = useRef(new Set<string>());
  // Requests still on their way, and the batch of the card being asked: an answer that fails is judged by
  // where the learner is when it fails, not where they were when it was asked.
  const inFlight = useRef(new Set<string>());
  const currentBatch = useRef(0);
  const targets = useRef(new Map<number, number>([[0, 50]]));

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
        if (start === e && inFlight.current.has(key)) setStatus("loading");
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
        setStatus("loading");
        setError(null);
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
          if (start === currentBatch.current) setStatus("idle");
        },
        (failure: unknown) => {
          inFlight.current.delete(key);
          if (!shown.current) return;
          if (start !== currentBatch.current) {
            requested.current.delete(key);
            return;
          }
          setError(failure);
          setStatus("error");
        },
      );
    }
  }, [withExamples, run.submitted, run.currentIndex, run.answers, run.deck, examples, retryCount, launch, direction, shown]);

  return { withExamples, examples, status, error, retry: () => setRetryCount((n) => n + 1) };
}

export type ExampleBatches = ReturnType<typeof useExampleBatches>;

/** Missed words of a finished word-bank run are no longer counted as learned. */
export function useMissedUnlearned(run: FlashcardRun<WordBankRow>, accountId: string, wordBankRun: boolean, marks: WordMarks, shown: MutableRefObject<boolean>) {
  const unlearned = useRef(false);
  const { setErrorKey } = marks;
  useEffect(() => {
    if (!run.submitted || unlearned.current || !wordBankRun) return;
    unlearned.current = true;
    const missed = summarizeRun(run).missed;
    Promise.all(missed.map((card) => setWordLearned(accountId, card.id, false))).catch(() => {
      if (shown.current) setErrorKey("wordBankUpdateFailed");
    });
  }, [run, wordBankRun, accountId, setErrorKey, shown]);
}
