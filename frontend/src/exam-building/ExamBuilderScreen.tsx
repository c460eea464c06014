import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { screenTextOf } from "../foundation/account-service/cloudErrors";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { buildAdaptivePlan, isAdaptiveEligible } from "../foundation/exam/adaptivePlanning";
import { applyLengthMode, sectionItemCountsOf, type ExamTemplate, type LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { AppFrame } from "../foundation/frame/AppFrame";
import { extractMaterialFromFile } from "../foundation/material/materialFiles";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath } from "../foundation/routes";
import { isLocalProviderId, isLoopbackUrl } from "../foundation/settings/providerSettings";
import { loadAccountPrefs, loadProviderSettings } from "../foundation/settings/settingsRepository";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { BuilderMaterial } from "./BuilderMaterial";
import { useBuilderGeneration, type BuilderConfiguration } from "./builderGeneration";
import {
  builderStart,
  checkBuilderInputs,
  isLiveGeneration,
  PASTED_MATERIAL,
  readBuilderRouteState,
  resumesGeneration,
  routeTemplateIdOf,
  tabForKey,
  UPLOADED_MATERIAL,
  type BuilderDifficulty,
  type BuilderTab,
  type GroundingMode,
  type MaterialInputMode,
} from "./builderModel";
import { isAdaptiveGenerationOffered } from "./examGeneration";
import { builderDifficultyOf } from "./examSkeleton";
import { useGenerationStore, type AdaptiveMode } from "./generationStore";
import { capSampleText } from "./templateModel";
import { chooserTemplatesNow, findTemplate } from "./templateRepository";
import { maxVocabularyWords } from "./vocabulary";
import { useVocabularyPicker, VocabularyPanel } from "./VocabularyPicker";
import "./examWorkspace.css";
import "./sample.css";
import "./builder.css";

/** The form errors the builder shows: texts of the dictionary, so that they follow the language. */
type FormError =
  | "materialRequired"
  | "focusInstructionsRequired"
  | "wordBankLoadFailed"
  | "sampleFileTooLarge"
  | "unsupportedSampleFile"
  | "noExtractableText"
  | "sampleFileReadFailed";

const DIFFICULTIES: readonly BuilderDifficulty[] = ["easy", "medium", "hard"];

const EXTRACTION_ERRORS: Readonly<Record<string, FormError>> = {
  sample_file_too_large: "sampleFileTooLarge",
  unsupported_sample_file_type: "unsupportedSampleFile",
  no_extractable_text: "noExtractableText",
};

function extractionError(failure: unknown): FormError {
  return screenTextOf(failure, EXTRACTION_ERRORS) ?? "sampleFileReadFailed";
}

/** The guided builder: one template, the learner's focus, material and words, its length and difficulty. */
export function ExamBuilderScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);
  const route = useMemo(() => readBuilderRouteState(location.state), [location.state]);

  const storeAccount = useGenerationStore((state) => state.accountId);
  const storeStatus = useGenerationStore((state) => state.status);
  const storeTemplateId = useGenerationStore((state) => state.templateId);
  const storeDifficulty = useGenerationStore((state) => state.difficulty);
  const storeView = { accountId: storeAccount, status: storeStatus, templateId: storeTemplateId };
  const live = isLiveGeneration(storeView, accountId);
  const resuming = resumesGeneration(storeView, accountId, route);
  const runningHere = accountId !== null && storeAccount === accountId && storeStatus === "running";
  const wrongAccount = route !== null && route.accountId !== accountId;

  // Where the screen starts, taken once per visit.
  const [opening] = useState(() => {
    const store = useGenerationStore.getState();
    const known = route?.templateId ? chooserTemplatesNow(language).find((template) => template.id === route.templateId) : undefined;
    const template = (live ? store.template : null) ?? route?.ephemeralTemplate ?? known ?? null;
    return { template, start: builderStart(store, resuming, route, known), words: resuming ? store.vocabularyWords : [] };
  });
  const { start } = opening;

  const [focus, setFocus] = useState(start.focus);
  const [lengthMode, setLengthMode] = useState<LengthMode>(start.lengthMode);
  const [difficulty, setDifficulty] = useState<BuilderDifficulty>(start.difficulty);
  const [adaptiveChoice, setAdaptiveChoice] = useState<AdaptiveMode>(start.adaptiveChoice);
  const [materialText, setMaterialText] = useState(start.materialText);
  const [groundingMode, setGroundingMode] = useState<GroundingMode>(start.groundingMode);
  const [materialSource, setMaterialSource] = useState(start.materialSource);
  const [materialMode, setMaterialMode] = useState<MaterialInputMode>(start.materialInputMode);
  const [editorOpen, setEditorOpen] = useState(opening.template?.requiresMaterial === true);
  const [fileName, setFileName] = useState("");
  const [materialTruncated, setMaterialTruncated] = useState(start.materialTruncated);
  const [extracting, setExtracting] = useState(false);
  const [extractionProgress, setExtractionProgress] = useState("");
  const [formError, setFormError] = useState<FormError | null>(null);
  const [template, setTemplate] = useState<ExamTemplate | null>(opening.template);
  const [resolved, setResolved] = useState(opening.template !== null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [providerId, setProviderId] = useState<string | null>(null);
  const [providerBaseUrl, setProviderBaseUrl] = useState("");
  const [activeTab, setActiveTab] = useState<BuilderTab>("focus");
  const [attentionTab, setAttentionTab] = useState<BuilderTab | null>(null);
  const [englishFocus, setEnglishFocus] = useState<boolean | null>(null);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (wrongAccount) navigate(templateChooserPath(), { replace: true });
  }, [wrongAccount, navigate]);

  // A difficulty is set from the store or the route only when they change, so that switching the language
  // does not undo the learner's choice.
  const difficultyFrom = useRef<string | null>(null);
  const heldTemplate = useRef(template);
  heldTemplate.current = template;
  useEffect(() => {
    const applyDifficulty = (source: string, value: string) => {
      if (difficultyFrom.current === source) return;
      difficultyFrom.current = source;
      setDifficulty(builderDifficultyOf(value));
    };
    const resumed = resuming ? storeDifficulty : undefined;
    setLoadFailed(false);
    if (live) {
      // A claim may have emptied the store already; the template in hand is the same one.
      setTemplate(useGenerationStore.getState().template ?? heldTemplate.current);
      applyDifficulty(JSON.stringify(["live", storeDifficulty]), storeDifficulty);
      setResolved(true);
      return;
    }
    if (route?.ephemeralTemplate) {
      setTemplate(route.ephemeralTemplate);
      applyDifficulty(JSON.stringify(["route", resumed, route.difficulty]), resumed ?? route.difficulty ?? "medium");
      setResolved(true);
      return;
    }
    const id = route?.templateId;
    if (id === undefined) {
      setTemplate(null);
      setResolved(true);
      return;
    }
    const atOnce = chooserTemplatesNow(language).find((candidate) => candidate.id === id);
    if (atOnce) setTemplate(atOnce);
    if (!atOnce && heldTemplate.current?.id !== id) setResolved(false);
    let current = true;
    findTemplate(id, language).then(
      (found) => {
        if (!current) return;
        setTemplate(found);
        if (found) {
          if (!atOnce) applyDifficulty(JSON.stringify(["lookup", id, resumed, route?.difficulty]), resumed ?? route?.difficulty ?? found.difficulty);
          if (found.requiresMaterial) setEditorOpen(true);
          if (route?.topic === undefined && found.defaultFocusInstructions !== undefined) {
            const instructions = found.defaultFocusInstructions;
            setFocus((text) => (isBlank(text) ? instructions : text));
          }
        }
        setResolved(true);
      },
      () => {
        if (!current) return;
        setResolved(true);
        setLoadFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [live, resuming, storeStatus, storeTemplateId, storeDifficulty, language, route]);

  useEffect(() => {
    if (resolved && template === null && !wrongAccount) navigate(templateChooserPath(), { replace: true });
  }, [resolved, template, wrongAccount, navigate]);

  useEffect(() => {
    let current = true;
    loadProviderSettings().then(
      (settings) => {
        if (!current) return;
        setProviderId(settings.active);
        const config = isLocalProviderId(settings.active) ? settings.providers[settings.active] : undefined;
        setProviderBaseUrl(config?.base_url ?? "");
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    setEnglishFocus(null);
    if (accountId === null) return;
    let current = true;
    loadAccountPrefs(accountId).then(
      (prefs) => current && setEnglishFocus(prefs.englishFocus),
      () => current && setEnglishFocus(false),
    );
    return () => {
      current = false;
    };
  }, [accountId]);

  // Derived from the template as resolved; the screen shows nothing before it is.
  const fallback = template ?? opening.template;
  const examTemplate = fallback ? applyLengthMode(fallback, lengthMode) : null;
  const itemCounts = examTemplate ? sectionItemCountsOf(examTemplate) : [];
  const wordLimit = fallback ? maxVocabularyWords(fallback, lengthMode) : 0;
  const materialPresent = !isBlank(materialText);
  const materialRequired = examTemplate?.requiresMaterial === true;
  const materialBound = materialRequired || materialPresent;
  const sections = examTemplate ? examTemplate.sections.map((_, i) => ({ type: examTemplate.sectionTypes[i] ?? "", itemCount: itemCounts[i] ?? 0 })) : [];
  const adaptiveOffered = isAdaptiveGenerationOffered();
  const adaptiveEligible = adaptiveOffered && isAdaptiveEligible(sections) && !materialBound;
  const adaptiveMode: AdaptiveMode = adaptiveEligible ? adaptiveChoice : "off";
  const plan = adaptiveMode === "off" ? null : buildAdaptivePlan(sections);
  const vocabularyShown = examTemplate?.contentLanguage === "en" && englishFocus === true;
  const languageAdvisory = examTemplate !== null && examTemplate.contentLanguage !== "en" && isLoopbackUrl(providerBaseUrl);
  const wordBankActive = vocabularyShown && activeTab === "wordbank";

  const picker = useVocabularyPicker({
    accountId,
    shown: vocabularyShown,
    active: wordBankActive,
    language,
    wordLimit,
    initialWords: opening.words,
    setFormError,
  });

  const clearFormError = () => {
    setFormError(null);
    setAttentionTab(null);
  };

  const validate = (): boolean => {
    if (!examTemplate) return false;
    const check = checkBuilderInputs(examTemplate, focus, materialText);
    if (!check.ok) {
      if (check.problem === "materialRequired") setEditorOpen(true);
      setAttentionTab("focus");
      setFormError(check.problem);
      return false;
    }
    clearFormError();
    return true;
  };

  const configuration: BuilderConfiguration | null =
    accountId !== null && fallback && examTemplate
      ? {
          accountId,
          template: fallback,
          examTemplate,
          routeTemplateId: routeTemplateIdOf(route),
          language,
          providerId,
          lengthMode,
          difficulty,
          adaptiveChoice,
          adaptiveMode,
          plan,
          focus,
          materialText,
          materialSource,
          groundingMode,
          materialPresent,
          extracting,
          chosenWords: picker.chosen,
          excludedWords: picker.excluded,
          fillMode: picker.fillMode,
          fillWords: picker.fillWords,
          wordLimit,
          runningHere,
          validate,
        }
      : null;
  const generation = useBuilderGeneration(configuration);

  if (wrongAccount || !resolved || !examTemplate || !fallback) return null;

  const upload = async (file: File) => {
    setExtracting(true);
    setExtractionProgress("");
    setFormError(null);
    try {
      const material = await extractMaterialFromFile(file, (message) => mounted.current && setExtractionProgress(message));
      if (!mounted.current) return;
      setMaterialText(material.text);
      setMaterialTruncated(material.truncated);
      setMaterialSource(UPLOADED_MATERIAL);
      setFileName(file.name);
      setEditorOpen(false);
    } catch (failure) {
      if (!mounted.current) return;
      setMaterialText("");
      setMaterialTruncated(false);
      setFileName("");
      setFormError(extractionError(failure));
    } finally {
      if (mounted.current) setExtracting(false);
    }
  };

  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>, tab: BuilderTab) => {
    const next = tabForKey(tab, event.key, language);
    if (next === null) return;
    event.preventDefault();
    setActiveTab(next);
    requestAnimationFrame(() => document.getElementById(`builder-${next}-tab`)?.focus());
  };

  const focusInvalid = formError === "focusInstructionsRequired";
  const otherError = formError !== null && !focusInvalid ? t[formError] : null;
  const languageName = t.contentLanguageOptions[examTemplate.contentLanguage];

  const tabButton = (tab: BuilderTab, label: string) => {
    const active = activeTab === tab;
    const needsAttention = attentionTab === tab;
    return (
      <button
        type="button"
        role="tab"
        id={`builder-${tab}-tab`}
        className={active ? "builder-source-tab active" : "builder-source-tab"}
        aria-selected={active}
        aria-controls={`builder-${tab}-panel`}
        tabIndex={active ? 0 : -1}
        aria-invalid={needsAttention || undefined}
        aria-describedby={needsAttention ? `builder-${tab}-tab-error` : undefined}
        onClick={() => setActiveTab(tab)}
        onKeyDown={(event) => onTabKey(event, tab)}
      >
        {label}
        {needsAttention && (
          <span className="builder-tab-error" id={`builder-${tab}-tab-error`}>
            {t.builderTabNeedsAttention}
          </span>
        )}
      </button>
    );
  };

  const focusPanel = (
    <div
      id="builder-focus-panel"
      className="builder-form"
      role={vocabularyShown ? "tabpanel" : undefined}
      aria-labelledby={vocabularyShown ? "builder-focus-tab" : undefined}
    >
      <div className="builder-focus-heading">
        <label className="builder-label" htmlFor="topic-focus">
          {t.focusInstructions}
        </label>
        {isBlank(focus) && fallback.defaultFocusInstructions !== undefined && (
          <button type="button" className="builder-focus-default" onClick={() => {
              setFocus(fallback.defaultFocusInstructions ?? "");
              clearFormError();
            }}
          >
            {t.generalPractice}
          </button>
        )}
      </div>
      <textarea
        id="topic-focus"
        rows={3}
        dir="auto"
        placeholder={t.focusInstructionsPlaceholder}
        className={focusInvalid ? "builder-input builder-input-compact is-invalid" : "builder-input builder-input-compact"}
        aria-invalid={focusInvalid || undefined}
        aria-describedby={focusInvalid ? "topic-focus-error" : undefined}
        value={focus}
        onChange={(event) => {
          setFocus(event.currentTarget.value);
          clearFormError();
        }}
      />
      {focusInvalid && (
        <p className="builder-focus-alert" id="topic-focus-error" role="alert">
          {t.focusInstructionsRequired}
        </p>
      )}
      {materialRequired && !materialPresent && (
        <p className="inline-notice" role="note">
          <strong>{t.requiredLabel}</strong> {t.materialRequired}
        </p>
      )}
      <BuilderMaterial
        required={materialRequired}
        editorOpen={editorOpen}
        mode={materialMode}
        text={materialText}
        present={materialPresent}
        source={materialSource}
        fileName={fileName}
        truncated={materialTruncated}
        groundingMode={groundingMode}
        extracting={extracting}
        progress={extractionProgress}
        openEditor={() => setEditorOpen(true)}
        closeEditor={() => setEditorOpen(false)}
        choosePaste={() => {
          setMaterialMode("paste");
          setMaterialText("");
          setMaterialTruncated(false);
          setMaterialSource(PASTED_MATERIAL);
        }}
        chooseFile={() => {
          setMaterialMode("file");
          setMaterialText("");
          setMaterialTruncated(false);
          setFileName("");
        }}
        paste={(text) => {
          setMaterialText(text);
          setMaterialTruncated(capSampleText(text).truncated);
          setMaterialSource(PASTED_MATERIAL);
          clearFormError();
        }}
        upload={(file) => void upload(file)}
        clear={() => {
          setMaterialText("");
          setFileName("");
          setMaterialTruncated(false);
          setMaterialSource(PASTED_MATERIAL);
          setMaterialMode("paste");
          setEditorOpen(materialRequired);
        }}
        setGroundingMode={setGroundingMode}
      />
      {otherError !== null && (
        <span className="field-error" role="alert">
          {otherError}
        </span>
      )}
      {languageAdvisory && (
        <p className="inline-notice" role="note">
          {t.localLanguageAdvisory(languageName)}
        </p>
      )}
    </div>
  );

  const contentStep = (
    <>
      <p className="eyebrow">{t.builderStepContent}</p>
      <h2>{t.focusInstructionsPrompt}</h2>
      <p className="lead">{t.contentFirstBuilderBody}</p>
      {generation.inputs ?? (
        <>
          {vocabularyShown && (
            <div className="builder-source-tabs" role="tablist" aria-label={t.builderStepContent}>
              {tabButton("focus", t.builderFocusMaterialTab)}
              {tabButton("wordbank", t.builderWordBankTab)}
            </div>
          )}
          {wordBankActive ? <VocabularyPanel picker={picker} /> : focusPanel}
        </>
      )}
      {generation.report}
      {generation.actionBar}
    </>
  );

  return (
    <AppFrame module="exam">
      <main className="builder-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.buildNewTest}</p>
            <h1>{t.guidedBuilderHeading}</h1>
          </div>
          <button type="button" className="secondary" onClick={() => navigate(templateChooserPath())}>
            {t.backToTemplates}
          </button>
        </section>
        <div className="builder-grid">
          {loadFailed && (
            <p className="inline-notice builder-load-notice" role="alert">
              {t.templateLoadFailed}
            </p>
          )}
          <section className="builder-panel builder-active-step">{generation.activeStep ?? contentStep}</section>
          <BuilderSummary
            t={t}
            template={fallback}
            examTemplate={examTemplate}
            languageName={languageName}
            lengthMode={lengthMode}
            setLengthMode={setLengthMode}
            difficulty={difficulty}
            setDifficulty={setDifficulty}
            adaptiveMode={adaptiveMode}
            setAdaptiveChoice={setAdaptiveChoice}
            adaptiveEligible={adaptiveEligible}
            reason={
              adaptiveEligible
                ? t.builderAdaptiveHint
                : !adaptiveOffered
                  ? t.adaptiveIneligibleHostedReason
                  : materialBound
                    ? t.adaptiveIneligibleMaterialReason
                    : t.adaptiveIneligibleReason
            }
            plannedBlocks={plan ? plan.blocks.length : null}
            locked={runningHere}
          />
        </div>
      </main>
    </AppFrame>
  );
}

interface BuilderSummaryProps {
  t: Dictionary;
  template: ExamTemplate;
  examTemplate: ExamTemplate;
  languageName: string;
  lengthMode: LengthMode;
  setLengthMode(mode: LengthMode): void;
  difficulty: BuilderDifficulty;
  setDifficulty(difficulty: BuilderDifficulty): void;
  adaptiveMode: AdaptiveMode;
  setAdaptiveChoice(mode: AdaptiveMode): void;
  adaptiveEligible: boolean;
  reason: string;
  plannedBlocks: number | null;
  /** A generation of the account runs: nothing of its configuration changes. */
  locked: boolean;
}

function BuilderSummary(props: BuilderSummaryProps) {
  const { t, locked } = props;
  const lengths: Array<[LengthMode, string]> = [
    ["standard", t.standardLength],
    ["shortened", t.shortenedLength],
  ];
  if (props.template.extended) lengths.push(["extended", t.extendedLength]);

  function chip<T extends string>(value: T, current: T, label: string, choose: (value: T) => void, extra: object = {}) {
    return (
      <button
        key={value}
        type="button"
        className={value === current ? "chip active" : "chip"}
        aria-pressed={value === current}
        disabled={locked}
        onClick={() => choose(value)}
        {...extra}
      >
        {label}
      </button>
    );
  }

  return (
    <aside className="builder-panel builder-summary">
      <p className="eyebrow">{t.examSettings}</p>
      <h2 dir="auto">{props.examTemplate.name}</h2>
      <p className="muted builder-summary-meta">
        {t.questionCountValue(props.examTemplate.questionCount)} · {props.languageName}
      </p>
      <div className="builder-customize-panel">
        <div className="builder-knobs-row">
          <div className="length-mode-field">
            <span className="builder-label" id="test-length-label">
              {t.testLength}
            </span>
            <div className="length-mode-control" role="group" aria-labelledby="test-length-label">
              {lengths.map(([mode, label]) => chip(mode, props.lengthMode, label, props.setLengthMode))}
            </div>
          </div>
          <div className="length-mode-field">
            <span className="builder-label" id="difficulty-label">
              {t.difficulty}
            </span>
            <div className="length-mode-control" role="group" id="exam-difficulty" aria-labelledby="difficulty-label">
              {DIFFICULTIES.map((level) => chip(level, props.difficulty, t.difficultyOptions[level], props.setDifficulty))}
            </div>
          </div>
          <div className="length-mode-field adaptive-mode-field">
            <span className="builder-label" id="adaptive-mode-label">
              {t.builderAdaptiveLabel}
            </span>
            <div className="length-mode-control" role="group" id="adaptive-mode" aria-labelledby="adaptive-mode-label">
              {chip<AdaptiveMode>("off", props.adaptiveMode, t.builderAdaptiveOffLabel, props.setAdaptiveChoice, {
                "aria-describedby": "adaptive-mode-reason",
              })}
              {chip<AdaptiveMode>("section", props.adaptiveMode, t.builderAdaptiveSectionLabel, props.setAdaptiveChoice, {
                "aria-describedby": "adaptive-mode-reason",
                disabled: locked || !props.adaptiveEligible,
              })}
            </div>
          </div>
        </div>
        <div className="adaptive-toggle-details">
          <small id="adaptive-mode-reason" className="muted">
            {props.reason}
          </small>
          {props.plannedBlocks !== null && <small className="muted">{t.adaptivePlannedAiCalls(props.plannedBlocks)}</small>}
        </div>
      </div>
    </aside>
  );
}
