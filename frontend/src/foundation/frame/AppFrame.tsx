import { createContext, useContext, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary } from "../dictionary";
import { usePreferenceStore, type StudyModule } from "../preferenceStore";
import { examHomePath, learnPath, settingsPath } from "../routes";
import { useSignOutAndLeave } from "./signOut";
import "./frame.css";

/**
 * What the header shows before its account controls (the generation pill). The composition root provides
 * it, since the stores it reads belong to an area.
 */
export const FrameStatusContext = createContext<ReactNode>(null);

const within = (path: string, root: string) => path === root || path.startsWith(`${root}/`);

export interface AppFrameProps {
  /** The module of the screen; absent on screens of neither (settings). */
  module?: StudyModule;
  children: ReactNode;
}

/** The frame of every signed-in screen but the module chooser. */
export function AppFrame({ module, children }: AppFrameProps) {
  const t = useDictionary();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const selectModule = usePreferenceStore((state) => state.selectModule);
  const signOutAndLeave = useSignOutAndLeave();
  const status = useContext(FrameStatusContext);

  const examActive = module ? module === "exam" : within(pathname, examHomePath());
  const learnActive = module ? module === "learn" : within(pathname, learnPath());
  const open = (target: StudyModule) => {
    selectModule(target);
    navigate(target === "exam" ? examHomePath() : learnPath());
  };

  return (
    <div className="screen">
      <header className="app-header">
        <div className="controls">
          <span className="brand">
            <span className="brand-mark" aria-hidden="true" />
            {t.brand}
          </span>
          <div className="module-switch">
            <button
              type="button"
              className={examActive ? "chip active" : "chip"}
              aria-current={examActive ? "true" : undefined}
              onClick={() => open("exam")}
            >
              {t.examStudio}
            </button>
            <button
              type="button"
              className={learnActive ? "chip active" : "chip"}
              aria-current={learnActive ? "true" : undefined}
              onClick={() => open("learn")}
            >
              {t.learningWorkspace}
            </button>
          </div>
        </div>
        <div className="controls">
          {status}
          <div className="app-header-account">
            <button type="button" className="chip" onClick={signOutAndLeave}>
              {t.signOut}
            </button>
            <button type="button" className="chip" onClick={() => navigate(settingsPath())}>
              {t.settings}
            </button>
          </div>
        </div>
      </header>
      {children}
    </div>
  );
}
