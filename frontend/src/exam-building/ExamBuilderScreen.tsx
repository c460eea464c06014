import { useEffect, useMemo, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { buildAdaptivePlan, isAdaptiveEligible } from "../foundation/exam/adaptivePlanning";
import { applyLengthMode, sectionItemCountsOf } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath } from "../foundation/routes";
import { isLoopbackUrl } from "../foundation/settings/providerSettings";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { useBuilderGeneration, type BuilderConfiguration } from "./builderGeneration";
import {
  builderStart,
  checkBuilderInputs,
  isLiveGeneration,
  readBuilderRouteState,
  resumesGeneration,
  routeTemplateIdOf,
} from "./builderModel";
import { BuilderSummary, BuilderTabs, ContentStep, FocusPanel } from "./BuilderSections";
import { useActiveProvider, useBuilderChoices, useBuilderForm, useBuilderMaterial, useBuilderTemplate, useEnglishFocus } from "./builderState";
import { isAdaptiveGenerationOffered } from "./examGeneration";
import { useGenerationStore, type AdaptiveMode } from "./generationStore";
import { chooserTemplatesNow } from "./templateRepository";
import { maxVocabularyWords } from "./vocabulary";
import { useVocabularyPicker, VocabularyPanel } from "./VocabularyPicker";
import "./examWorkspace.css";
import "./sample.css";
import "./builder.css";

/**
 * The guided builder: one template, the learner's focus, material and words, its length and difficulty. Its state
 * is in `builderState.ts`, its sections in `BuilderSections.tsx`.
 */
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

  const form = useBuilderForm();
  const choices = useBuilderChoices(opening.start);
  const material = useBuilderMaterial(opening.start, opening.template?.requiresMaterial === true, form);
  const { focus, lengthMode, adaptiveChoice } = choices;
  const { formError } = form;

  useEffect(() => {
    if (wrongAccount) navigate(templateChooserPath(), { replace: true });
  }, [wrongAccount, navigate]);

  const { template, resolved, loadFailed } = useBuilderTemplate({
    route,
    language,
    live,
    resuming,
    storeStatus,
    storeTemplateId,
    storeDifficulty,
    opening: opening.template,
    setDifficulty: choices.setDifficulty,
    setFocus: choices.setFocus,
    setEditorOpen: material.setEditorOpen,
  });

  useEffect(() => {
    if (resolved && template === null && !wrongAccount) navigate(templateChooserPath(), { replace: true });
  }, [resolved, template, wrongAccount, navigate]);

  const { providerId, providerBaseUrl } = useActiveProvider();
  const englishFocus = useEnglishFocus(accountId);

  // Derived from the template as resolved; the screen shows nothing before it is.
  const fallback = template ?? opening.template;
  const examTemplate = fallback ? applyLengthMode(fallback, lengthMode) : null;
  const itemCounts = examTemplate ? sectionItemCountsOf(examTemplate) : [];
  const wordLimit = fallback ? maxVocabularyWords(fallback, lengthMode) : 0;
  const materialPresent = !isBlank(material.text);
  const materialRequired = examTemplate?.requiresMaterial === true;
  const materialBound = materialRequired || materialPresent;
  const sections = examTemplate ? examTemplate.sections.map((_, i) => ({ type: examTemplate.sectionTypes[i] ?? "", itemCount: itemCounts[i] ?? 0 })) : [];
  const adaptiveOffered = isAdaptiveGenerationOffered();
  const adaptiveEligible = adaptiveOffered && isAdaptiveEligible(sections) && !materialBound;
  const adaptiveMode: AdaptiveMode = adaptiveEligible ? adaptiveChoice : "off";
  const plan = adaptiveMode === "off" ? null : buildAdaptivePlan(sections);
  const vocabularyShown = examTemplate?.contentLanguage === "en" && englishFocus === true;
  const languageAdvisory = examTemplate !== null && examTemplate.contentLanguage !== "en" && isLoopbackUrl(providerBaseUrl);
  const wordBankActive = vocabularyShown && form.activeTab === "wordbank";

  const picker = useVocabularyPicker({
    accountId,
    shown: vocabularyShown,
    active: wordBankActive,
    language,
    wordLimit,
    initialWords: opening.words,
    setFormError: form.setFormError,
  });

  const validate = (): boolean => {
    if (!examTemplate) return false;
    const check = checkBuilderInputs(examTemplate, focus, material.text);
    if (!check.ok) {
      if (check.problem === "materialRequired") material.setEditorOpen(true);
      form.setAttentionTab("focus");
      form.setFormError(check.problem);
      return false;
    }
    form.clearFormError();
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
          difficulty: choices.difficulty,
          adaptiveChoice,
          adaptiveMode,
          plan,
          focus,
          materialText: material.text,
          materialSource: material.source,
          groundingMode: material.groundingMode,
          materialPresent,
          extracting: material.extracting,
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

  const focusInvalid = formError === "focusInstructionsRequired";
  const languageName = t.contentLanguageOptions[examTemplate.contentLanguage];

  const focusPanel = (
    <FocusPanel
      t={t}
      tabbed={vocabularyShown}
      focus={focus}
      defaultFocus={fallback.defaultFocusInstructions}
      focusInvalid={focusInvalid}
      setFocus={(text) => {
        choices.setFocus(text);
        form.clearFormError();
      }}
      materialRequired={materialRequired}
      material={{ ...material.props, required: materialRequired, present: materialPresent, clear: () => material.clear(materialRequired) }}
      otherError={formError !== null && !focusInvalid ? t[formError] : null}
      advisoryLanguage={languageAdvisory ? languageName : null}
    />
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
          <section className="builder-panel builder-active-step">
            {generation.activeStep ?? (
              <ContentStep
                t={t}
                inputs={generation.inputs}
                tabs={
                  vocabularyShown && (
                    <BuilderTabs t={t} language={language} activeTab={form.activeTab} attentionTab={form.attentionTab} setActiveTab={form.setActiveTab} />
                  )
                }
                panel={wordBankActive ? <VocabularyPanel picker={picker} /> : focusPanel}
                report={generation.report}
                actionBar={generation.actionBar}
              />
            )}
          </section>
          <BuilderSummary
            t={t}
            template={fallback}
            examTemplate={examTemplate}
            languageName={languageName}
            lengthMode={lengthMode}
            setLengthMode={choices.setLengthMode}
            difficulty={choices.difficulty}
            setDifficulty={choices.setDifficulty}
            adaptiveMode={adaptiveMode}
            setAdaptiveChoice={choices.setAdaptiveChoice}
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
