import { useNavigate } from "react-router";
import { useDictionary } from "../dictionary";
import { usePreferenceStore, type StudyModule } from "../preferenceStore";
import { examHomePath, learnPath, settingsPath } from "../routes";
import { useAuthStore } from "../sign-in/authStore";
import { useSignOutAndLeave } from "./signOut";
import "./moduleChooser.css";

/** The first screen after sign-in: the learner picks Exam Studio or the Learning Workspace. */
export function ModuleChooserScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const displayName = useAuthStore((state) => state.displayName);
  const selectModule = usePreferenceStore((state) => state.selectModule);
  const signOutAndLeave = useSignOutAndLeave();

  const open = (target: StudyModule) => {
    selectModule(target);
    navigate(target === "exam" ? examHomePath() : learnPath());
  };

  return (
    <div className="screen module-screen">
      {/* Decoration, out of the flow of the screen. */}
      <div className="desk-plane" aria-hidden="true" />
      <div className="paper-stack" aria-hidden="true">
        <div className="sheet" />
        <div className="sheet" />
        <div className="sheet">
          <div className="sheet-content">
            <div className="line full" />
            <div className="line mid" />
            <div className="answer-row">
              <span className="bubble" />
              <span className="bubble active" />
              <span className="bubble" />
              <span className="bubble" />
            </div>
            <div className="line full" />
            <div className="line short" />
          </div>
        </div>
      </div>
      <div className="scan" aria-hidden="true" />
      <div className="topbar">
        <span className="brand">
          <span className="brand-mark" aria-hidden="true" />
          {t.brand}
        </span>
        <div className="controls">
          <button type="button" className="chip" onClick={signOutAndLeave}>
            {t.signOut}
          </button>
          <button type="button" className="chip" onClick={() => navigate(settingsPath())}>
            {t.settings}
          </button>
        </div>
      </div>
      <main className="module-hero">
        <h1>
          {t.hello} {displayName}, {t.chooseMode}
        </h1>
        <p>{t.modeSubtitle}</p>
        <div className="actions">
          <button type="button" className="primary" onClick={() => open("exam")}>
            {t.openExamStudio}
          </button>
          <button type="button" className="secondary" onClick={() => open("learn")}>
            {t.openLearningWorkspace}
          </button>
        </div>
      </main>
    </div>
  );
}
