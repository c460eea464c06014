// One flashcard practice: cards asked one by one (reveal and rate, multiple choice or typing), skipping,
// stepping back through earlier visits, ending early, play-mode score, AI example cards in batches of ten,
// needs-practice marks as words are missed, and a summary from which known words are marked learned. Its state
// is in `flashcardsRunState.ts`, its sections in `FlashcardsRunSections.tsx`.

import { useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { flashcardsPath, learnPath, wordBankPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { useShownRef } from "../foundation/shownRef";
import { useSpeech } from "../foundation/speech";
import { flashcardChoices, seededShuffle } from "./flashcardAnswers";
import { unansweredCount } from "./flashcardDeck";
import { cardSideDirections } from "./flashcardExamples";
import { readFlashcardLaunch, type FlashcardLaunch } from "./flashcardLaunch";
import { AnswerCard, ReviewedCard, RunHeader, RunSummary, SelfCheckCard, type AnswerView, type CardView } from "./FlashcardsRunSections";
import { useExampleBatches, useFlashcardRun, useMissedUnlearned, useWordMarks } from "./flashcardsRunState";
import "./flashcards.css";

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

function FlashcardsRun({ launch }: { launch: FlashcardLaunch }) {
  const t = useDictionary();
  const navigate = useNavigate();
  const speech = useSpeech();
  const { direction, method, source, accountId } = launch;
  const wordBankRun = source === "wordbank";

  const shown = useShownRef();
  const marks = useWordMarks(accountId, wordBankRun, shown);
  const play = useFlashcardRun(launch, marks, speech);
  const { run, reviewPos } = play;
  const batches = useExampleBatches(launch, run, shown);
  useMissedUnlearned(run, accountId, wordBankRun, marks, shown);

  if (run.submitted) {
    return (
      <RunSummary
        t={t}
        run={run}
        wordBankRun={wordBankRun}
        marks={marks}
        onWordBank={() => navigate(wordBankPath())}
        onLearn={() => navigate(learnPath())}
        onAgain={() => navigate(flashcardsPath())}
      />
    );
  }

  const visit = reviewPos !== null ? run.visitHistory[reviewPos] : undefined;
  const index = visit ? visit.cardIndex : run.currentIndex;
  const card = run.deck[index];
  const forward = direction === "en_to_he";
  const front = forward ? card.english : card.translations.join(", ");
  const back = forward ? card.translations.join(", ") : card.english;
  const sides = cardSideDirections(card);
  const view: CardView = {
    card,
    front,
    back,
    frontDir: forward ? sides.english : sides.translations,
    backDir: forward ? sides.translations : sides.english,
    forward,
    english: launch.contentLanguage === "en",
  };
  const canSkip = unansweredCount(run) > 1;

  const body = () => {
    if (visit) return <ReviewedCard t={t} view={view} speech={speech} outcome={visit.outcome} />;
    if (method === "self_check") return <SelfCheckCard t={t} view={view} speech={speech} play={play} canSkip={canSkip} />;
    const example = batches.withExamples ? batches.examples[index] : undefined;
    const options = example
      ? seededShuffle(example.choices, example.correctChoiceIndex, card.id)
      : flashcardChoices(run.deck, index, direction, 4, launch.decoyWords ?? []);
    const answer: AnswerView = {
      example,
      options,
      prompt: example ? example.prompt : front,
      accepted: method === "multiple_choice" ? (options.choices[options.correctChoiceIndex] ?? "") : back,
    };
    return <AnswerCard t={t} view={view} speech={speech} play={play} canSkip={canSkip} answer={answer} method={method} direction={direction} batches={batches} />;
  };

  return (
    <div className="screen flashcards-run-screen">
      <main className="flashcards-run">
        <RunHeader t={t} play={play} position={index + 1} onLeave={() => navigate(flashcardsPath())} />
        {body()}
      </main>
    </div>
  );
}
