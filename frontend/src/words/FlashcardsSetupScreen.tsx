// The flashcard setup: where the cards come from (the word bank, an AI deck about a topic, or one from study
// material), an optional customisation of the practice, and the start, which may first ask for the AI
// example cards of the first ten words. The run screen gets everything in its route state. Its state is in
// `flashcardsSetupState.ts`, its sections in `FlashcardsSetupSections.tsx`.

import { useLocation, useNavigate, useSearchParams } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { isCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath, wordBankPath } from "../foundation/routes";
import { isUnusableHostedChoice } from "../foundation/settings/providerSettings";
import { useStoredAiChoice } from "../foundation/settings/storedAiChoice";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { NoAiSourceNotice } from "../foundation/task-errors/NoAiSourceNotice";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { flashcardAiCost, remedyOf } from "./flashcardExamples";
import {
  CustomizePanel,
  DIRECTION_LABEL,
  MaterialField,
  METHOD_LABEL,
  MODE_LABEL,
  PoolPicker,
  SourcePicker,
  TopicField,
} from "./FlashcardsSetupSections";
import { useCardCount, useDeckSource, useFlashcardStarts, usePracticeOptions, useSetupStatus, useWordPool } from "./flashcardsSetupState";
import "./flashcards.css";

export function FlashcardsSetupScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const [searchParams] = useSearchParams();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);
  const hosted = isCloudMode();
  const aiChoice = useStoredAiChoice(accountId);

  const deckSource = useDeckSource(location.state);
  const options = usePracticeOptions();
  const count = useCardCount();
  const status = useSetupStatus();
  const { source, topic, material } = deckSource;
  const { method, promptStyle, runMode } = options;
  const { error, preparing, generating } = status;
  const pool = useWordPool({ accountId, source, hosted, searchParams, language, count, setError: status.setError });
  const starts = useFlashcardStarts({ t, accountId, language, deckSource, options, pool, status });

  const { practiceSize, load, loadingPool } = pool;
  const waitingForGroup = pool.pool === "group" && pool.groupId === null;
  const customEmpty = count.choice === "custom" && count.draft !== null;
  const examplesWanted = source === "wordbank" && method === "multiple_choice" && promptStyle === "example";
  // AI work with no usable source is neither priced nor started: the screen says what to set up instead.
  const noAiSource = (source !== "wordbank" || examplesWanted) && isUnusableHostedChoice(aiChoice);
  const price = noAiSource
    ? null
    : source !== "wordbank"
      ? t.flashcardAiDeckCost
      : examplesWanted
        ? t.flashcardAiExamplesCost(flashcardAiCost("examples", Math.max(practiceSize, 1)))
        : null;
  const summary =
    source === "wordbank"
      ? t.flashcardWordBankSummary(practiceSize, t[DIRECTION_LABEL[options.direction]] as string, t[METHOD_LABEL[method]] as string, t[MODE_LABEL[runMode]] as string)
      : t.flashcardGeneratedSummary(
          source === "topic" ? t.flashcardTopicSource : t.flashcardMaterialSource,
          t.flashcardAnswerRevealAndRate,
          t[MODE_LABEL[runMode]] as string,
        );
  const errorShown = error === "wordBankLoadFailed" ? t.wordBankLoadFailed : error;

  return (
    <AppFrame module="exam">
      <main className="exam-workspace flashcards-builder">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.flashcardsTemplate}</p>
            <h1>{t.buildFlashcards}</h1>
            <p className="lead">{t.buildFlashcardsLead}</p>
          </div>
          <div className="actions">
            <button type="button" className="secondary" onClick={() => navigate(templateChooserPath())}>
              {t.backToTemplates}
            </button>
          </div>
        </section>

        <section className="flashcards-builder-panel">
          <SourcePicker t={t} source={source} setSource={deckSource.setSource} />

          {source === "wordbank" ? <PoolPicker t={t} hosted={hosted} pool={pool} /> : null}

          {source === "topic" ? <TopicField t={t} deckSource={deckSource} /> : null}

          {source === "material" ? <MaterialField t={t} deckSource={deckSource} generating={generating} chooseFile={(file) => void starts.chooseFile(file)} /> : null}

          <CustomizePanel t={t} source={source} options={options} count={count} pool={pool} />

          {source === "wordbank" && error === null && load.total === 0 && !waitingForGroup && !loadingPool ? (
            <p className="muted" role="status">
              {t.noWordsToPractice}
            </p>
          ) : null}
        </section>

        <footer className="flashcards-builder-footer">
          <p className="inline-notice flashcards-session-summary" aria-live="polite">
            {summary}
          </p>
          {error !== null ? <TaskErrorLine error={errorShown} /> : null}
          {noAiSource && error === null ? <NoAiSourceNotice /> : null}
          <div className="controls flashcards-builder-actions">
            {price ? <span className="flashcards-ai-cost">{price}</span> : null}
            {error !== null ? <ErrorActionButton error={remedyOf(error)} /> : null}
            {source === "wordbank" ? (
              <>
                <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
                  {t.manageEnglishWordBank}
                </button>
                <button type="button" className="primary" disabled={practiceSize === 0 || customEmpty || preparing || waitingForGroup || loadingPool || noAiSource} onClick={() => void starts.startFromWordBank()}>
                  {preparing ? t.preparingExamples : t.startPractice(practiceSize)}
                </button>
              </>
            ) : (
              <button
                type="button"
                className="primary"
                disabled={generating || noAiSource || (source === "topic" ? topic.trim() === "" : material.trim() === "")}
                onClick={() => void starts.generateDeck()}
              >
                {generating ? t.generatingExamples : t.generateFlashcards}
              </button>
            )}
          </div>
        </footer>
      </main>
    </AppFrame>
  );
}
