import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useLocation, useNavigate } from "react-router";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import {
  checkpointAttempt,
  continueAdaptiveAttempt,
  getAttempt,
  isFinishedStatus,
  pauseAttempt,
  resumeAttempt,
  submitAdaptiveBlock,
  submitAttempt,
} from "../foundation/exam/attemptRepository";
import type { ResultsRouteState } from "../foundation/exam/routeStates";
import { formatClock } from "../foundation/formatting";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { examHomePath, newExamPath, resultsPath } from "../foundation/routes";
import { useSpeech } from "../foundation/speech";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { AppError, beforeProgramEnds } from "../platform";
import { generateNextAdaptiveBlock } from "./adaptiveBlockGeneration";
import { createTakeController, type TakeController, type TakeSnapshot } from "./takeController";
import { TakeQuestionView } from "./TakeQuestionView";
import { readTakeRoute, startOfAttempt, takeSetupOf, type TakeSetup } from "./takeSession";
import { dueAnnouncement, SECTION_WARNING_SECONDS, shownTimers, type TimerKind } from "./takeTimers";
import "./take.css";

/** An exam being taken, one question at a time, under its timers; it fills the window without the frame. */
export function ExamTakingScreen() {
  const accountId = useAccountId();
  const location = useLocation();
  const navigate = useNavigate();
  const route = useMemo(() => readTakeRoute(location.state), [location.state]);
  const usable = route !== null && accountId !== null && route.accountId === accountId;

  useEffect(() => {
    if (!usable) navigate(newExamPath(), { replace: true });
  }, [usable, navigate]);

  if (!usable) return null;
  // Each hand-over starts the screen afresh: from the stored attempt it names, or from an exam taken without one.
  const key = `${accountId}:${location.key}`;
  if (route.attemptId !== "") return <StoredAttempt key={key} accountId={accountId} attemptId={route.attemptId} />;
  return <TakeWorkspace key={key} setup={takeSetupOf({ ...route, draft: route.draft! })} />;
}

type Opening = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; setup: TakeSetup };

// The attempt is gone (discarded elsewhere) or its exam cannot be read: there is nothing to take.
const isGone = (error: unknown) =>
  (error instanceof StudyApiError && error.status === 404) || (error instanceof AppError && error.code === "attempt_not_found");

/**
 * A stored attempt, read whenever the screen opens on it (a first start, a resume, a reload of the page, a
 * restarted web process, Back then Forward) and again whenever the screen is asked to start over from
 * storage: what is stored is the truth, whatever the navigation state remembers. A paused attempt is resumed;
 * a submitted one opens its results.
 */
function StoredAttempt({ accountId, attemptId }: { accountId: string; attemptId: string }) {
  const t = useDictionary();
  const navigate = useNavigate();
  const [opening, setOpening] = useState<Opening>({ kind: "loading" });
  // Every start over from storage is a new taking screen, never one more of the last setup.
  const [round, setRound] = useState(0);
  const startOver = useCallback(() => {
    setOpening({ kind: "loading" });
    setRound((r) => r + 1);
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        let record = await getAttempt(accountId, attemptId);
        if (record.status === "paused") {
          await resumeAttempt(attemptId);
          record = await getAttempt(accountId, attemptId);
        }
        if (!live) return;
        if (isFinishedStatus(record.status)) {
          const results: ResultsRouteState = { accountId, attemptId, status: record.status };
          navigate(resultsPath(attemptId), { replace: true, state: results });
          return;
        }
        const start = startOfAttempt(accountId, record);
        if (!start) {
          navigate(newExamPath(), { replace: true });
          return;
        }
        setOpening({ kind: "ready", setup: takeSetupOf(start, record.revision) });
      } catch (error) {
        if (!live) return;
        if (isGone(error)) navigate(newExamPath(), { replace: true });
        else setOpening({ kind: "failed" });
      }
    })();
    return () => {
      live = false;
    };
  }, [accountId, attemptId, round, navigate]);

  if (opening.kind === "ready") return <TakeWorkspace key={round} setup={opening.setup} onStartOver={startOver} />;
  return (
    <div className="screen take-exam">
      <main className="take-main take-opening">
        <h1>{t.loadingAttempt}</h1>
        {opening.kind === "failed" && (
          <>
            <p className="field-error" role="alert">
              {t.attemptLoadFailed}
            </p>
            <div className="exam-header-actions">
              <button type="button" className="primary" onClick={startOver}>
                {t.retry}
              </button>
              <button type="button" className="secondary" onClick={() => navigate(examHomePath(), { replace: true })}>
                {t.backToExamStudio}
              </button>
            </div>
          </>
        )}
      </main>
    </div>
  );
}

function useTakeController(setup: TakeSetup, onStartOver?: () => void): TakeController {
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  const startOverRef = useRef(onStartOver);
  useEffect(() => {
    navigateRef.current = navigate;
    startOverRef.current = onStartOver;
  }, [navigate, onStartOver]);
  const [controller] = useState(() =>
    createTakeController(setup, {
      checkpointAttempt,
      pauseAttempt,
      submitAttempt,
      submitAdaptiveBlock,
      continueAdaptiveAttempt,
      generateNextAdaptiveBlock,
      navigate: (path, options) => navigateRef.current(path, options),
      reloadFromStorage: () => startOverRef.current?.(),
    }),
  );
  useEffect(() => {
    controller.start();
    // The window closing, a signal or a restart: the program waits for this screen's work to be stored.
    const forget = beforeProgramEnds(() => controller.saveBeforeExit());
    return () => {
      forget();
      controller.dispose();
    };
  }, [controller]);
  return controller;
}

const TIMER_LABELS: Record<TimerKind, "examTimerLabel" | "sectionTimerLabel" | "questionTimerLabel"> = {
  exam: "examTimerLabel",
  section: "sectionTimerLabel",
  question: "questionTimerLabel",
};

function announcementText(t: Dictionary, s: TakeSnapshot, durationSeconds: number): string {
  const due = dueAnnouncement(shownTimers(s.exam.questions, durationSeconds, s.values));
  if (due === null) return "";
  const label = t[TIMER_LABELS[due.kind]];
  return due.seconds === 0 ? t.timerExpiredAnnouncement(label) : t.timerRemainingAnnouncement(label, due.seconds);
}

function TakeWorkspace({ setup, onStartOver }: { setup: TakeSetup; onStartOver?: () => void }) {
  const t = useDictionary();
  const controller = useTakeController(setup, onStartOver);
  const s = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const confirmCancel = useRef<HTMLButtonElement>(null);
  const { captureOpener } = useDialogFocusReturn(s.unansweredCount !== null, confirmCancel);
  const speech = useSpeech();
  const { stop: stopSpeech } = speech;
  // Nothing keeps reading about a question that is no longer on screen.
  useEffect(() => stopSpeech(), [s.values.currentIndex, s.phase, stopSpeech]);

  // A submission in progress shows nothing until it leaves the screen or fails.
  if (s.submitting) return null;

  const { exam, values, phase } = s;
  const question = exam.questions[values.currentIndex];
  const section = exam.sections[question?.sectionIndex ?? 0];
  const timers = shownTimers(exam.questions, controller.durationSeconds, values);
  const mode = exam.adaptivePlan?.mode ?? "section";
  const errorText = s.submitError !== "" ? t[s.submitError] : s.saveError !== "" ? t[s.saveError] : "";

  return (
    <div className="screen take-exam">
      <header className="exam-top-bar">
        <div className="take-title">
          <h1 dir="auto">{exam.templateName}</h1>
          {section && (
            <p className="muted" dir="auto">
              {section.title}
            </p>
          )}
        </div>
        <div className="exam-timers">
          {timers.exam !== null && <Clock label={t.examTimerLabel} seconds={timers.exam} />}
          {timers.section !== null && (
            <Clock label={t.sectionTimerLabel} seconds={timers.section} warning={timers.section <= SECTION_WARNING_SECONDS} />
          )}
        </div>
        <div className="sr-only" aria-live="polite">
          {announcementText(t, s, controller.durationSeconds)}
        </div>
        {phase === "active" && (
          <div className="exam-header-actions">
            <button type="button" className="secondary" disabled={s.pausing} onClick={() => void controller.pause()}>
              {t.pauseExam}
            </button>
            <button
              type="button"
              className="primary"
              onClick={() => {
                captureOpener(document.activeElement instanceof HTMLElement ? document.activeElement : null);
                controller.requestSubmit();
              }}
            >
              {controller.submitsExam() ? t.submitExam : t.submitBlockLabel(mode)}
            </button>
          </div>
        )}
      </header>

      {s.unansweredCount !== null && (
        <div className="unanswered-submit-confirm" role="alert">
          <p>{t.unansweredSubmitMessage(s.unansweredCount)}</p>
          <div className="exam-header-actions">
            <button type="button" className="secondary" ref={confirmCancel} onClick={controller.cancelSubmit}>
              {t.cancel}
            </button>
            <button type="button" className="primary" onClick={controller.confirmSubmit}>
              {t.submitAnyway}
            </button>
          </div>
        </div>
      )}
      {errorText !== "" && (
        <p className="field-error take-error" role="alert">
          {errorText}
        </p>
      )}

      <main className="take-main">
        {phase === "active" ? (
          <TakeQuestionView controller={controller} snapshot={s} speech={speech} />
        ) : (
          <AdaptivePhasePanel controller={controller} snapshot={s} mode={mode} />
        )}
      </main>
    </div>
  );
}

function Clock({ label, seconds, warning = false }: { label: string; seconds: number; warning?: boolean }) {
  return (
    <div className={warning ? "exam-timer warning" : "exam-timer"}>
      <span>
        {warning && <span aria-hidden="true">⚠ </span>}
        {label}
      </span>
      <strong>{formatClock(seconds)}</strong>
    </div>
  );
}

function AdaptivePhasePanel({ controller, snapshot, mode }: { controller: TakeController; snapshot: TakeSnapshot; mode: string }) {
  const t = useDictionary();
  const { phase, generationMessage, generationError, earlySubmitOpen } = snapshot;
  const earlyCancel = useRef<HTMLButtonElement>(null);
  const submitEarly = useRef<HTMLButtonElement>(null);
  useDialogFocusReturn(earlySubmitOpen, earlyCancel, submitEarly);
  const busy = phase === "locking" || phase === "generating" || phase === "billing";
  const generating = phase === "locking" || phase === "generating";
  const confirming = generationMessage === "confirming_billing";

  return (
    <section className={generating ? "builder-panel adaptive-phase-panel generating" : "builder-panel adaptive-phase-panel"} aria-busy={busy}>
      {generating && (
        // A new region for each message and phase, so each is read out.
        <div key={`${phase}:${generationMessage}`} className="adaptive-generation-status" role="status">
          <span className="adaptive-generation-mark" aria-hidden="true" />
          <div className="adaptive-generation-copy">
            <strong>{confirming ? t.confirmingBilling : t.adaptiveGeneratingNext(mode)}</strong>
            <small className="muted">{confirming ? t.confirmingBilling : t.adaptiveGenerationWorking(mode)}</small>
          </div>
        </div>
      )}
      {phase === "billing" && (
        <>
          <p role="status">{t.confirmingBilling}</p>
          <div className="exam-header-actions">
            <button type="button" className="primary" onClick={() => void controller.retryGeneration()}>
              {t.retryBillingConfirmation}
            </button>
          </div>
        </>
      )}
      {phase === "ready" && (
        <>
          <p role="status">{t.adaptiveBlockReadyMessage(mode)}</p>
          <div className="exam-header-actions">
            <button type="button" className="primary" onClick={() => void controller.continueExam()}>
              {t.continueExamLabel}
            </button>
          </div>
        </>
      )}
      {phase === "failed" && (
        <>
          <TaskErrorLine error={generationError} fallback={t.adaptiveGenerationFailedMessage} />
          {earlySubmitOpen ? (
            <>
              <p>{t.submitEarlyConfirmMessage}</p>
              <div className="exam-header-actions">
                <button type="button" className="primary" onClick={controller.confirmEarlySubmit}>
                  {t.submitEarlyLabel}
                </button>
                <button type="button" className="secondary" ref={earlyCancel} onClick={controller.cancelEarlySubmit}>
                  {t.cancel}
                </button>
              </div>
            </>
          ) : (
            <div className="exam-header-actions">
              <button type="button" className="primary" onClick={() => void controller.retryGeneration()}>
                {t.retryGeneration}
              </button>
              <button type="button" className="secondary" disabled={snapshot.pausing} onClick={() => void controller.saveAndExit()}>
                {t.saveAndExitLabel}
              </button>
              <button type="button" className="secondary" ref={submitEarly} onClick={controller.openEarlySubmit}>
                {t.submitEarlyLabel}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}
