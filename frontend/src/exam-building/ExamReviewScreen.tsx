import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import type { Dictionary } from "../foundation/dictionary";
import { useDictionary } from "../foundation/dictionary";
import {
  saveExamForLater,
  startAttempt,
  startSavedExam,
  type StartAnswer,
} from "../foundation/exam/attemptRepository";
import { readExamDraft, type ExamDraft, type TakeRules } from "../foundation/exam/examDocument";
import {
  DEFAULT_GRADE_SCALE,
  defaultTakeRules,
  normalizeDifficulty,
  offlineReadinessOf,
  sectionInstructionsOrFallback,
  validateExamDraft,
  type OfflineReadiness,
} from "../foundation/exam/examModel";
import type { ReviewRouteState, TakeRouteState } from "../foundation/exam/routeStates";
import { isBlank, trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { formatAgorot } from "../foundation/formatting";
import { AppFrame } from "../foundation/frame/AppFrame";
import { isolatedLine } from "../foundation/isolatedLine";
import { usePreferenceStore, useTextDirection } from "../foundation/preferenceStore";
import { builderPath, examHomePath, newExamPath, takePath } from "../foundation/routes";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import { TakeSettingsEditor } from "./TakeSettingsEditor";
import { editableTakeRules, type TakeSettingsSection } from "./takeSettings";
import "./review.css";
import { isRecord } from "../foundation/records";

const optionalNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/** The route state when it names an account and carries a readable exam document. */
function readReviewState(value: unknown): ReviewRouteState | null {
  if (!isRecord(value) || typeof value.accountId !== "string") return null;
  const draft = readExamDraft(value.draft);
  if (!draft.ok) return null;
  return {
    accountId: value.accountId,
    draft: draft.value,
    lengthMode: typeof value.lengthMode === "string" ? value.lengthMode : undefined,
    template: isRecord(value.template) ? (value.template as unknown as ReviewRouteState["template"]) : undefined,
    actualChargeAgorot: optionalNumber(value.actualChargeAgorot),
    releasedAmountAgorot: optionalNumber(value.releasedAmountAgorot),
    availableBalanceAgorot: optionalNumber(value.availableBalanceAgorot),
    savedExamId: typeof value.savedExamId === "string" && value.savedExamId !== "" ? value.savedExamId : undefined,
    retake: value.retake === true,
    takeRules: isRecord(value.takeRules) ? (value.takeRules as unknown as TakeRules) : undefined,
  };
}

/** Before an exam is taken: its structure, its problems, the take settings, and start or save. */
export function ExamReviewScreen() {
  const accountId = useAccountId();
  const location = useLocation();
  const navigate = useNavigate();
  const route = useMemo(() => readReviewState(location.state), [location.state]);
  const usable = route !== null && accountId !== null && route.accountId === accountId;

  useEffect(() => {
    if (!usable) navigate(newExamPath(), { replace: true });
  }, [usable, navigate]);

  if (!usable) return null;
  return <ReviewWorkspace key={accountId} route={route} accountId={accountId} />;
}

function problemMessage(t: Dictionary, code: string): string {
  const messages: Record<string, string> = {
    missing_topic: t.reviewIssueMissingFocusInstructions,
    missing_template: t.reviewIssueMissingTemplate,
    empty_sections: t.reviewIssueEmptySections,
    invalid_points: t.reviewIssueInvalidPoints,
    invalid_question_count: t.reviewIssueInvalidQuestionCount,
    invalid_question_shape: t.reviewIssueInvalidQuestionShape,
  };
  return Object.hasOwn(messages, code) ? messages[code] : code;
}

function readinessMessage(t: Dictionary, readiness: OfflineReadiness | null): string {
  if (readiness === "adaptive") return t.offlineReadyAdaptive;
  if (readiness === "ai_grading") return t.offlineReadyAiGrading;
  if (readiness === "invalid") return t.offlineReadyInvalid;
  return "";
}

function sectionText(t: Dictionary, type: string, styleHint: string | undefined): string {
  if (styleHint !== undefined && !isBlank(styleHint)) return styleHint;
  const table: Record<string, string> = t.sectionInstructions;
  return Object.hasOwn(table, type) ? table[type] : t.sectionInstructions.generic;
}

/** Rules to start from: those handed over (a retake), a saved exam's own, else the defaults. */
function initialRulesOf(route: ReviewRouteState, sections: TakeSettingsSection[]): TakeRules {
  const handed = editableTakeRules(route.takeRules, sections);
  if (handed) return handed;
  if (route.savedExamId !== undefined) return editableTakeRules(route.draft.rules, sections) ?? defaultTakeRules();
  return defaultTakeRules();
}

function ReviewWorkspace({ route, accountId }: { route: ReviewRouteState; accountId: string }) {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language) as Language;
  const uiDir = useTextDirection();
  const navigate = useNavigate();
  const { draft } = route;
  const reentered = route.savedExamId !== undefined || route.retake === true;
  const sections = useMemo<TakeSettingsSection[]>(
    () => draft.sections.map((section) => ({ title: section.title, itemCount: section.itemCount })),
    [draft],
  );
  const [initialRules] = useState(() => initialRulesOf(route, sections));

  const [starting, setStarting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [startError, setStartError] = useState("");
  const [saveError, setSaveError] = useState("");
  const [settingsValid, setSettingsValid] = useState(true);
  const [takeRules, setTakeRules] = useState<TakeRules>(initialRules);
  const [gradeScale, setGradeScale] = useState<number[]>(() => [...DEFAULT_GRADE_SCALE]);
  const [scaleLoaded, setScaleLoaded] = useState(false);
  // One action at a time, even for two clicks that land before the buttons are disabled.
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    setScaleLoaded(false);
    loadAccountPrefs(accountId).then(
      (prefs) => live && setGradeScale(prefs.gradeScale),
      () => live && setGradeScale([...DEFAULT_GRADE_SCALE]),
    ).finally(() => live && setScaleLoaded(true));
    return () => {
      live = false;
    };
  }, [accountId]);

  const problems = useMemo(
    () => (draft.validation && draft.validation.length > 0 ? draft.validation : validateExamDraft(draft)),
    [draft],
  );
  const readiness = useMemo(() => offlineReadinessOf(draft), [draft]);

  const ensureScale = async (): Promise<number[]> => {
    if (scaleLoaded) return gradeScale;
    const prefs = await loadAccountPrefs(accountId);
    setGradeScale(prefs.gradeScale);
    setScaleLoaded(true);
    return prefs.gradeScale;
  };
  const examWith = (scale: number[]): ExamDraft => ({ ...draft, gradeScale: [...scale], rules: takeRules });

  const startExam = async () => {
    if (busy.current) return;
    busy.current = true;
    setStarting(true);
    setStartError("");
    try {
      const exam = examWith(await ensureScale());
      const started: StartAnswer =
        route.savedExamId !== undefined
          ? await startSavedExam(accountId, route.savedExamId, exam)
          : await startAttempt(accountId, exam, language);
      // The taking screen reads the attempt as stored: the hand-over names it.
      const take: TakeRouteState = { accountId, attemptId: started.attempt_id };
      navigate(takePath(started.attempt_id), { replace: true, state: take });
    } catch {
      setStartError(t.startAttemptFailed);
    } finally {
      busy.current = false;
      setStarting(false);
    }
  };

  const saveForLater = async () => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    setSaveError("");
    try {
      const saved = await saveExamForLater(accountId, examWith(await ensureScale()), language);
      navigate(examHomePath(), { replace: true, state: { savedExamId: saved.id } });
    } catch {
      setSaveError(t.saveExamFailed);
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  const goBack = () => {
    if (reentered) {
      navigate(examHomePath());
      return;
    }
    navigate(builderPath(), {
      state: {
        accountId,
        templateId: draft.templateId,
        topic: draft.topic,
        lengthMode: route.lengthMode ?? "standard",
        difficulty: draft.difficulty,
        ephemeralTemplate: route.template,
      },
    });
  };

  const acting = starting || saving;
  const readinessText = reentered ? "" : readinessMessage(t, readiness);
  const model = draft.model ?? "";
  const origin = draft.draftMode === "ai" && !isBlank(model) ? isolatedLine((mark) => t.aiDraft(mark(model))) : t.deterministicLocalDraft;
  const charge = route.actualChargeAgorot;
  const balance = route.availableBalanceAgorot;
  const released = route.releasedAmountAgorot;
  const receipt =
    charge !== undefined && balance !== undefined
      ? t.finalCreditAfterGeneration(formatAgorot(charge, language), formatAgorot(balance, language)) +
        (released !== undefined && released > 0 ? ` ${t.generationCreditReturned(formatAgorot(released, language))}` : "")
      : null;

  const contentLanguages: Record<string, string> = t.contentLanguageOptions;
  const contentLanguageName = Object.hasOwn(contentLanguages, draft.contentLanguage)
    ? contentLanguages[draft.contentLanguage]
    : draft.contentLanguage;
  const difficultyKey = normalizeDifficulty(draft.difficulty ?? "") as keyof Dictionary["difficultyOptions"];
  const samePoints = draft.sections.every((section) => section.pointsPerQuestion === draft.sections[0].pointsPerQuestion);
  const topicReference = !isBlank(draft.topic) ? trimWhiteSpace(draft.topic) : trimWhiteSpace(draft.contentSource);
  const materialInstructions = draft.materialInstructions ?? "";
  const showMaterialInstructions = !isBlank(materialInstructions) && trimWhiteSpace(materialInstructions) !== topicReference;

  return (
    <AppFrame module="exam">
      <main className="review-workspace generated-review-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.generatedDraft}</p>
            <h1>{t.generatedExamReviewHeading}</h1>
            <p className="lead">{t.generatedExamReviewLead}</p>
            <p className="review-metadata" dir={uiDir}>
              {origin}
            </p>
            {receipt !== null && (
              <p className="review-receipt" role="status">
                {receipt}
              </p>
            )}
          </div>
          <div className="generated-review-hero-actions" aria-busy={acting}>
            <div className="exam-header-actions">
              <button type="button" className="secondary" disabled={acting} onClick={goBack}>
                {reentered ? t.backToExamStudio : t.backToBuilder}
              </button>
              {!reentered && (
                <button
                  type="button"
                  className="secondary"
                  disabled={readiness !== null || !settingsValid || acting}
                  onClick={saveForLater}
                >
                  {saving ? t.savingForLater : t.saveForLater}
                </button>
              )}
              <button
                type="button"
                className="primary"
                disabled={problems.length > 0 || !settingsValid || acting}
                onClick={startExam}
              >
                {t.startExam}
              </button>
            </div>
            {[startError, saveError, readinessText].map((text, i) =>
              text === "" ? null : (
                <span key={i} className="field-error" role="alert">
                  {text}
                </span>
              ),
            )}
          </div>
        </section>

        <div className="review-grid">
          <section className="builder-panel review-panel">
            <div className="review-summary-strip">
              <div className="review-summary-item">
                <strong>{t.templateQuestions}</strong>
                <span>{t.questionCountValue(draft.questionCount)}</span>
              </div>
              <div className="review-summary-item">
                <strong>{t.scoringLabel}</strong>
                <span>{t.scoredOutOf100}</span>
              </div>
              <div className="review-summary-item">
                <strong>{t.difficulty}</strong>
                <span>{t.difficultyOptions[difficultyKey]}</span>
              </div>
              <div className="review-summary-item">
                <strong>{t.contentLanguage}</strong>
                <span>
                  <span className="review-badge content-language-chip" dir="auto">
                    {contentLanguageName}
                  </span>
                </span>
              </div>
              {draft.adaptivePlan && (
                <div className="review-summary-item">
                  <strong>{t.adaptiveModeLabel}</strong>
                  <span>
                    {draft.adaptivePlan.mode === "section" ? t.adaptiveSectionBoundaries : t.adaptiveQuestionCheckpoints}
                  </span>
                  <small>{t.adaptivePlannedAiCalls(draft.adaptivePlan.blocks.length)}</small>
                </div>
              )}
            </div>

            <div className="review-section-grid">
              {draft.sections.map((section, i) => (
                <article key={i} className="review-section-card">
                  <div className="review-section-copy">
                    <strong dir="auto">{section.title}</strong>
                    <details className="review-section-details">
                      <summary>{t.sectionDetails}</summary>
                      <p dir="auto">{sectionText(t, section.type, section.styleHint)}</p>
                    </details>
                  </div>
                  <div className="review-badge-stack">
                    <span className="review-badge">{t.questionCountValue(section.itemCount)}</span>
                    {!samePoints && <span className="review-badge review-badge-secondary">{section.pointsLabel}</span>}
                  </div>
                </article>
              ))}
            </div>

            <div className="review-detail-grid">
              <div className="review-detail-card">
                <strong>{t.structureSource}</strong>
                <span dir="auto">{draft.structureSource}</span>
              </div>
              <div className="review-detail-card">
                <strong>{t.focusInstructions}</strong>
                <span dir="auto">{sectionInstructionsOrFallback(draft.contentSource, language)}</span>
              </div>
              {showMaterialInstructions && (
                <div className="review-detail-card">
                  <strong>{t.materialInstructions}</strong>
                  <span dir="auto">{materialInstructions}</span>
                </div>
              )}
              {draft.materialSource !== undefined && draft.groundingMode !== undefined && (
                <div className="review-detail-card">
                  <strong>{t.contentSourceLabel}</strong>
                  <span dir="auto">
                    {draft.materialSource} ·{" "}
                    {draft.groundingMode === "material_plus_knowledge" ? t.materialPlusKnowledge : t.materialOnly}
                  </span>
                  {draft.groundingMode === "material_plus_knowledge" && <small>{t.materialPlusKnowledgePermission}</small>}
                </div>
              )}
            </div>
          </section>

          <aside className="builder-panel review-sidebar generated-review-sidebar">
            <p className="eyebrow">{t.reviewReady}</p>
            <div className="review-title-row">
              <h2 dir="auto">{draft.templateName}</h2>
              <span className={problems.length > 0 ? "review-badge review-badge-secondary" : "review-badge"}>
                {problems.length > 0 ? t.reviewIssuesFound : t.checksPassed}
              </span>
            </div>
            {problems.length > 0 && (
              <ul className="review-issues-list">
                {problems.map((problem, i) => (
                  <li key={i} className="review-issue-chip">
                    {problemMessage(t, problem.code)}
                  </li>
                ))}
              </ul>
            )}
            <TakeSettingsEditor
              sections={sections}
              initialRules={initialRules}
              onChange={setTakeRules}
              onValidityChange={setSettingsValid}
            />
          </aside>
        </div>
      </main>
    </AppFrame>
  );
}
