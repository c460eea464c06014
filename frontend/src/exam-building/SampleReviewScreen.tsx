import { useEffect, useMemo, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import type { ContentLanguage, SectionKind } from "../foundation/exam/examDocument";
import { AppFrame } from "../foundation/frame/AppFrame";
import { builderPath, sampleInputPath, templateEditorPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { BuilderRouteState } from "./builderModel";
import {
  ephemeralTemplateFromStructure,
  templateFormFromInferredStructure,
  validateInferredStructure,
  type InferredStructureShape,
} from "./templateModel";
import "./examWorkspace.css";
import "./sample.css";

const KIND_LABEL: Partial<Record<SectionKind, (t: Dictionary) => string>> = {
  multiple_choice: (t) => t.multipleChoice,
  true_false: (t) => t.trueFalse,
  short_answer: (t) => t.shortAnswer,
  open_response: (t) => t.openResponse,
  reading_comprehension: (t) => t.readingComprehension,
};

interface SampleReview {
  accountId: string;
  inferred: InferredStructureShape;
  sampleMaterial?: string;
}

// The state survives a restart of the window, so the structure is checked again rather than trusted.
function readReviewState(value: unknown): SampleReview | null {
  if (typeof value !== "object" || value === null) return null;
  const { accountId, inferred, sampleMaterial } = value as Record<string, unknown>;
  if (typeof accountId !== "string") return null;
  try {
    const review: SampleReview = { accountId, inferred: validateInferredStructure(inferred) };
    if (typeof sampleMaterial === "string") review.sampleMaterial = sampleMaterial;
    return review;
  } catch {
    return null;
  }
}

/** What was inferred from a sample, and the three ways to go on with it. */
export function SampleReviewScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const accountId = useAccountId();
  const review = useMemo(() => readReviewState(location.state), [location.state]);
  const usable = review !== null && review.accountId === accountId;
  const [language, setLanguage] = useState<ContentLanguage>(review?.inferred.detectedLanguage ?? "en");

  useEffect(() => {
    if (!usable) navigate(sampleInputPath(), { replace: true });
  }, [usable, navigate]);
  if (!usable || !review) return null;

  const detected = review.inferred.detectedLanguage;
  const structure: InferredStructureShape = { ...review.inferred, detectedLanguage: language };
  const total = structure.sections.reduce((sum, section) => sum + section.count, 0);
  const openBuilder = (withMaterial: boolean) => {
    const state: BuilderRouteState = { accountId: review.accountId, ephemeralTemplate: ephemeralTemplateFromStructure(structure), difficulty: "mixed" };
    if (withMaterial && review.sampleMaterial !== undefined) {
      state.initialMaterialText = review.sampleMaterial;
      state.initialMaterialTruncated = review.inferred.truncated;
    }
    navigate(builderPath(), { state });
  };

  return (
    <AppFrame module="exam">
      <main className="exam-workspace sample-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.inferredStructure}</p>
            <h1>{t.reviewSampleStructure}</h1>
            <p className="lead">{t.reviewSampleLead}</p>
          </div>
          <button type="button" className="secondary" onClick={() => navigate(-1)}>
            {t.backToBuildNewTest}
          </button>
        </section>
        <div className="sample-review-grid">
          <section className="builder-panel sample-section-panel">
            <div className="sample-section-heading">
              <h2>{t.inferredStructure}</h2>
              <span className="status-badge">{t.questionCountValue(total)}</span>
            </div>
            <ol className="sample-section-list">
              {structure.sections.map((section, i) => (
                <li key={i} className="sample-section-row">
                  <span className="builder-step-number">{i + 1}</span>
                  <span>
                    <strong dir="auto">{section.title}</strong>
                    <small>{KIND_LABEL[section.type]?.(t) ?? section.type}</small>
                  </span>
                  <strong>{t.sectionItems(section.count)}</strong>
                </li>
              ))}
            </ol>
            <div className="sample-structure-meta muted">
              <strong>{t.answerStyle}</strong>
              <p dir="auto">{structure.answerStyleNotes ?? t.noAnswerStyle}</p>
            </div>
            <p className="muted sample-scoring-note">{t.scoringTimingLater}</p>
          </section>
          <section className="builder-panel sample-summary-panel">
            <div className="sample-language-control">
              <strong>{t.detectedContentLanguage}</strong>
              <span>{t.contentLanguageOptions[detected]}</span>
              <p className="muted">{t.languageSuggestion}</p>
              <div className="sample-language-options" role="group" aria-label={t.chooseContentLanguage}>
                {(["en", "he"] as const).map((option) => (
                  <button
                    key={option}
                    type="button"
                    className={language === option ? "chip active" : "chip"}
                    aria-pressed={language === option}
                    onClick={() => setLanguage(option)}
                  >
                    {/* Each language's name in its own direction: English and עברית. */}
                    <span dir={option === "he" ? "rtl" : "ltr"} lang={option}>
                      {option === "he" ? "עברית" : "English"}
                    </span>
                  </button>
                ))}
              </div>
            </div>
            {review.inferred.truncated ? (
              <>
                <p className="sample-warning-strip" role="alert">
                  <span aria-hidden="true">!</span>
                  <small>{t.sampleTruncatedWarning}</small>
                </p>
                <p className="sample-warning-strip" role="note">
                  <span aria-hidden="true">i</span>
                  <small>{t.longSampleCloudAdvisory}</small>
                </p>
              </>
            ) : (
              <p className="sample-warning-strip" role="note">
                <span aria-hidden="true">✓</span>
                <small>{t.noExtractionWarnings}</small>
              </p>
            )}
            <div className="sample-review-actions">
              <button type="button" className="secondary" onClick={() => openBuilder(false)}>
                {t.useOnce}
              </button>
              {review.sampleMaterial !== undefined && (
                <button type="button" className="secondary" onClick={() => openBuilder(true)}>
                  {t.useAsStructureAndMaterial}
                </button>
              )}
              <button
                type="button"
                className="primary"
                onClick={() =>
                  navigate(templateEditorPath(), {
                    state: { accountId: review.accountId, mode: "create", initialDraft: templateFormFromInferredStructure(structure) },
                  })
                }
              >
                {t.saveAsTemplate}
              </button>
            </div>
          </section>
        </div>
      </main>
    </AppFrame>
  );
}
