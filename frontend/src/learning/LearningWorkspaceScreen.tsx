import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useGenerationActivity } from "../foundation/frame/generationActivity";
import { usePreferenceStore, useTextDirection } from "../foundation/preferenceStore";
import { HOSTED_PROVIDER_ID, isUnusableHostedChoice } from "../foundation/settings/providerSettings";
import { useStoredAiChoice } from "../foundation/settings/storedAiChoice";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { NoAiSourceNotice } from "../foundation/task-errors/NoAiSourceNotice";
import { taskErrorOf, TechnicalDetail } from "../foundation/task-errors/TaskErrorLine";
import { isLearningBusy } from "../foundation/learning-service/learningRepository";
import type { ExportDocumentDraft } from "./learningExport";
import { failureOf } from "./learningFailure";
import { LEARNING_DEPTHS, type AnswerLanguage, type LearningDepth } from "../foundation/learning-service/learningOutputs";
import { useLearningStore, type LearningMaterialRef } from "./learningStore";
import { ExportDialog } from "./ExportDialog";
import { LearningMaterialIndicator, LearningMaterialPanel, type MaterialPanelMode } from "./LearningMaterialPanel";
import { LearningPackPrompt } from "./LearningPackPrompt";
import { LearningResultView } from "./LearningResultView";
import "./learning.css";

// Where the focus goes once the material panel closes, its controls gone with it: on Continue to what comes
// next (the question, or the regeneration it offers), on Cancel back to the control that opened it.
type PanelReturn = "composer" | "upload" | "paste" | "add-material" | "regenerate";

const DEPTH_LABELS = {
  short: "learnDepthShort",
  standard: "learnDepthStandard",
  thorough: "learnDepthThorough",
} as const satisfies Record<LearningDepth, string>;

function FallingWords() {
  const t = useDictionary();
  return (
    <div className="learning-falling-field" aria-hidden="true">
      {t.subjects.map((word) => (
        <span key={word} className="learning-falling-word">
          {word}
        </span>
      ))}
    </div>
  );
}

function LearningControl({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="learning-control">
      <strong>{label}</strong>
      {children}
    </div>
  );
}

interface SegmentedProps<T extends string> {
  label: string;
  options: ReadonlyArray<{ value: T; text: string; lang?: string }>;
  value: T;
  onChange(value: T): void;
}

function Segmented<T extends string>({ label, options, value, onChange }: SegmentedProps<T>) {
  return (
    <div className="learning-segmented" role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          lang={option.lang}
          className={option.value === value ? "active" : undefined}
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
        >
          {option.text}
        </button>
      ))}
    </div>
  );
}

/** The learning workspace: one question at a time, its answer, follow-ups, outputs, practice and export. */
export function LearningWorkspaceScreen() {
  const t = useDictionary();
  const uiLanguage = usePreferenceStore((state) => state.language);
  const uiDir = useTextDirection();
  const accountId = useAuthStore((state) => state.uid);
  const generationStatus = useGenerationActivity((state) => state.status);
  const state = useLearningStore();

  const [exportRequest, setExportRequest] = useState<ExportDocumentDraft | null>(null);
  const [panelMode, setPanelMode] = useState<MaterialPanelMode | null>(null);
  const [panelFromResult, setPanelFromResult] = useState(false);
  const [regenerateOffered, setRegenerateOffered] = useState(false);
  const [panelReturn, setPanelReturn] = useState<PanelReturn | null>(null);
  const composer = useRef<HTMLTextAreaElement>(null);
  const uploadButton = useRef<HTMLButtonElement>(null);
  const pasteButton = useRef<HTMLButtonElement>(null);

  const answerLanguage: AnswerLanguage = state.answerLanguage ?? (uiLanguage === "he" ? "he" : "en");
  const busy = isLearningBusy(state, generationStatus);
  const generationRunning = generationStatus === "running";
  const hasResult = state.answer !== null || state.trail.length > 0;

  useEffect(() => {
    useLearningStore.getState().initializeLanguage(uiLanguage === "he" ? "he" : "en");
  }, [uiLanguage]);

  const aiChoice = useStoredAiChoice(accountId);
  const noAiSource = isUnusableHostedChoice(aiChoice);
  const hostedProvider = aiChoice === HOSTED_PROVIDER_ID && !noAiSource;

  useEffect(() => {
    setExportRequest(null);
    setPanelMode(null);
    setPanelFromResult(false);
    setRegenerateOffered(false);
  }, [accountId]);

  // Only the hosted service meters responses: with a model server on this computer, or with no usable
  // source at all, it is not asked.
  useEffect(() => {
    if (hostedProvider) void useLearningStore.getState().refreshBilling();
  }, [accountId, hostedProvider]);

  // After the answer view's own effect, which takes its targets itself.
  useEffect(() => {
    if (panelMode !== null || panelReturn === null) return;
    if (panelReturn === "composer") composer.current?.focus();
    if (panelReturn === "upload") uploadButton.current?.focus();
    if (panelReturn === "paste") pasteButton.current?.focus();
    setPanelReturn(null);
  }, [panelMode, panelReturn]);

  const composerHasText = state.question !== "";
  const composerShown = exportRequest === null && panelMode === null && state.status === "idle";
  useEffect(() => {
    if (composerShown && !state.billingPrompt && composerHasText) composer.current?.focus();
  }, [composerShown, state.billingPrompt, composerHasText]);

  const ask = () => {
    if (busy || noAiSource || state.question.trim() === "") return;
    void state.startRequest(undefined, undefined, undefined, { kind: "ask", label: t.learnProgress });
  };

  const onComposerKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter sends, Shift+Enter starts a new line; a composition in progress keeps its Enter.
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      ask();
    }
  };

  const removeMaterial = () => {
    setRegenerateOffered(false);
    state.removeMaterial();
  };

  const attachMaterial = (material: LearningMaterialRef) => {
    state.setMaterial(material);
    if (panelFromResult) setRegenerateOffered(true);
    setPanelReturn(panelFromResult ? "regenerate" : "composer");
    setPanelMode(null);
    setPanelFromResult(false);
  };

  let view: ReactNode;
  if (exportRequest !== null) {
    view = (
      <ExportDialog
        key={`${exportRequest.format}:${exportRequest.title}`}
        request={exportRequest}
        generationRunning={generationRunning}
        workerBusy={busy}
        onCancel={() => setExportRequest(null)}
        onSaved={() => setExportRequest(null)}
      />
    );
  } else if (panelMode !== null) {
    view = (
      <LearningMaterialPanel
        mode={panelMode}
        groundingMode={state.material?.groundingMode ?? "material_only"}
        onCancel={() => {
          setPanelReturn(panelFromResult ? "add-material" : panelMode === "file" ? "upload" : "paste");
          setPanelMode(null);
          setPanelFromResult(false);
        }}
        onContinue={attachMaterial}
      />
    );
  } else if ((state.status === "ready" || state.status === "running") && state.answer !== null) {
    view = (
      <LearningResultView
        answerLanguage={answerLanguage}
        accountId={accountId}
        busy={busy}
        generationRunning={generationRunning}
        regenerateOffered={regenerateOffered}
        focusOnShow={panelReturn === "add-material" || panelReturn === "regenerate" ? panelReturn : null}
        onRegenerated={() => setRegenerateOffered(false)}
        onNewTopic={() => {
          setRegenerateOffered(false);
          state.newTopic();
        }}
        onRemoveMaterial={removeMaterial}
        onAddMaterial={() => {
          setPanelFromResult(true);
          setPanelMode("file");
        }}
        onExport={setExportRequest}
      />
    );
  } else if (state.status === "running") {
    view = (
      <main className="learning-workspace learning-running">
        <FallingWords />
        <section className="learning-ask-shell learning-running-shell">
          <h1 className="learning-running-question" dir="auto">
            {state.pendingQuestion ?? state.topicQuestion}
          </h1>
          <p className="learning-running-status" role="status">
            {t.learnProgress}
          </p>
        </section>
      </main>
    );
  } else if (state.status === "failed") {
    const failure = failureOf(state.error);
    // In the interface's language, as every failure is: the learner may ask in another.
    const { text, detail } = taskErrorOf(failure, uiLanguage, { prefix: t.learnErrorPrefix });
    view = (
      <main className="learning-notice" role="alert">
        <h1 className="learning-notice-message">{text}</h1>
        {detail !== undefined ? <TechnicalDetail detail={detail} /> : null}
        {generationRunning ? <p>{t.learnWaitForGeneration}</p> : null}
        <div className="learning-notice-actions">
          <ErrorActionButton error={failure} />
          <button type="button" className="primary" disabled={busy} onClick={() => void state.retryRequest()}>
            {t.learnRetry}
          </button>
          <button type="button" className="secondary" onClick={state.backToComposer}>
            {t.learnBackToQuestion}
          </button>
        </div>
      </main>
    );
  } else {
    view = (
      <main className="learning-workspace">
        <FallingWords />
        <section className="learning-ask-shell">
          <h1>{t.learnHeading}</h1>
          {state.billingPrompt ? <LearningPackPrompt rtl={answerLanguage === "he"} /> : null}
          <div className="learning-composer">
            <textarea
              ref={composer}
              // An empty field shows its placeholder in the interface's direction.
              dir={state.question === "" ? uiDir : "auto"}
              aria-label={t.learnHeading}
              placeholder={t.learnPromptPlaceholder}
              value={state.question}
              onChange={(event) => state.setQuestion(event.target.value)}
              onKeyDown={onComposerKey}
            />
            <div className="learning-input-actions">
              <div className="learning-tools">
                <button ref={uploadButton} type="button" className="learning-tool-button" onClick={() => setPanelMode("file")}>
                  {t.learnUpload}
                </button>
                <button ref={pasteButton} type="button" className="learning-tool-button" onClick={() => setPanelMode("paste")}>
                  {t.learnPasteNotes}
                </button>
              </div>
              <button
                type="button"
                className="learning-send-button"
                aria-label={t.learnGenerate}
                disabled={busy || noAiSource || state.question.trim() === ""}
                onClick={ask}
              >
                <span className="learning-send-arrow" aria-hidden="true">
                  →
                </span>
              </button>
            </div>
          </div>
          <div className="learning-control-strip">
            <LearningControl label={t.learnAnswerLanguageLabel}>
              <Segmented
                label={t.learnAnswerLanguageLabel}
                value={answerLanguage}
                onChange={state.setAnswerLanguage}
                options={[
                  { value: "en", text: t.learnEnglish, lang: "en" },
                  { value: "he", text: t.learnHebrew, lang: "he" },
                ]}
              />
            </LearningControl>
            <LearningControl label={t.learnDepthLabel}>
              <Segmented
                label={t.learnDepthLabel}
                value={state.depth}
                onChange={state.setDepth}
                options={LEARNING_DEPTHS.map((depth) => ({ value: depth, text: t[DEPTH_LABELS[depth]] }))}
              />
            </LearningControl>
          </div>
          {noAiSource ? <NoAiSourceNotice /> : null}
          {hostedProvider && state.remainingResponses === null ? (
            <p className="learning-billing-disclosure">{t.learnCreateWorkspace}</p>
          ) : null}
          {generationRunning ? (
            <p className="learning-generation-wait" role="status">
              {t.learnWaitForGeneration}
            </p>
          ) : null}
          {state.material ? <LearningMaterialIndicator material={state.material} onRemove={removeMaterial} /> : null}
        </section>
      </main>
    );
  }

  return (
    <AppFrame module="learn">
      {hasResult && state.remainingResponses !== null ? (
        <p className="learning-billing-remaining" role="status" aria-live="polite">
          {t.learnIncludedResponses(state.remainingResponses)}
        </p>
      ) : null}
      {view}
    </AppFrame>
  );
}
