import { useEffect } from "react";
import { useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { isCloudMode } from "../foundation/mode";
import { examHomePath, sampleInputPath, templateChooserPath } from "../foundation/routes";
import { prefetchTemplates } from "./templateRepository";
import "./examWorkspace.css";
import "./newExam.css";

/** Where a new exam begins: from a template, or (hosted) from the structure of a sample exam. */
export function NewExamScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  // Sample structures are inferred by the account service only.
  const sampleOpen = isCloudMode();

  useEffect(() => prefetchTemplates(), []);

  return (
    <AppFrame module="exam">
      <main className="exam-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.buildNewTest}</p>
            <h1>{t.buildNewTestQuestion}</h1>
            <p className="lead">{t.buildNewTestLead}</p>
          </div>
          <button type="button" className="secondary" onClick={() => navigate(examHomePath())}>
            {t.backToDashboard}
          </button>
        </section>
        <section className="start-grid">
          <article className="start-card start-card-active">
            <div className="start-card-top">
              <span className="start-icon" aria-hidden="true">
                T
              </span>
              <span className="status-badge">{t.recommended}</span>
            </div>
            <div className="start-card-copy">
              <h2>{t.startFromTemplate}</h2>
              <p>{t.startFromTemplateBody}</p>
            </div>
            <button type="button" className="start-cta-button start-cta-button-active" onClick={() => navigate(templateChooserPath())}>
              {t.chooseTemplate}
            </button>
          </article>
          <article className={sampleOpen ? "start-card" : "start-card start-card-disabled"}>
            <div className="start-card-top">
              <span className="start-icon" aria-hidden="true">
                ↥
              </span>
              <span className="status-badge">{sampleOpen ? t.recommended : t.sampleReady}</span>
            </div>
            <div className="start-card-copy">
              <h2>{t.useSampleStructure}</h2>
              <p>{t.useSampleStructureBody}</p>
            </div>
            <button
              type="button"
              className={sampleOpen ? "start-cta-button start-cta-button-active" : "start-cta-button start-cta-button-disabled"}
              disabled={!sampleOpen}
              onClick={() => navigate(sampleInputPath())}
            >
              {sampleOpen ? t.useSampleStructure : t.continueWithSample}
            </button>
          </article>
        </section>
      </main>
    </AppFrame>
  );
}
