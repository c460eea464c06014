import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { useLocation, useNavigate } from "react-router";
import type { StoredExam } from "../platform";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import { useDictionary } from "../foundation/dictionary";
import {
  attemptSummaryOf,
  deleteUnstartedExam,
  discardAttempt,
  getAttempt,
  listAttempts,
  resumeAttempt,
  type AttemptAdaptiveState,
  type AttemptListEntry,
} from "../foundation/exam/attemptRepository";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { offlineReadinessOf } from "../foundation/exam/examModel";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import { formatDateTime } from "../foundation/formatting";
import { AppFrame } from "../foundation/frame/AppFrame";
import { isDesktopCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { newExamPath, previousTestsPath, resultsPath, reviewPath, takePath } from "../foundation/routes";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import { getWeeklySet, listWordBank, weekKeyFor } from "../foundation/word-bank/wordRepository";
import {
  cachedDashboardPrefs,
  cachedProgress,
  cachedSavedExams,
  listUnstartedExamsWithRetry,
  rememberDashboardPrefs,
  rememberProgress,
  rememberSavedExams,
  type WeeklyWordsProgress,
} from "./dashboardCache";
import { keepOnThisComputer, syncClaimedSittings } from "./offlineCopies";
import { ProgressPanel, WeeklyWordsCard } from "./ProgressPanel";
import { isOpenAttempt, loadProgressSummary, type ProgressSnapshot } from "./progressSummary";
import "./dashboard.css";
import { isRecord } from "../foundation/records";

interface HomeRouteState {
  pausedAttempt: AttemptListEntry | null;
  savedExamId: string | null;
}

function readHomeState(value: unknown): HomeRouteState {
  if (!isRecord(value)) return { pausedAttempt: null, savedExamId: null };
  const paused = value.pausedAttempt;
  const usable = isRecord(paused) && typeof paused.id === "string" && typeof paused.status === "string";
  return {
    pausedAttempt: usable ? (paused as unknown as AttemptListEntry) : null,
    savedExamId: typeof value.savedExamId === "string" && value.savedExamId !== "" ? value.savedExamId : null,
  };
}

const withFirst = (first: AttemptListEntry | null, list: AttemptListEntry[]) =>
  first && !list.some((a) => a.id === first.id) ? [first, ...list] : list;

const quietSyncCodes = new Set(["offline", "aborted", "unauthorized"]);

// Messages are kept as keys, so that they follow a change of language.
type ReadyMessage = "" | "keepOnThisComputerFailed" | "readyToTakeLoadFailed" | "offlineReadyAdaptive" | "examAlreadyFinishedElsewhere" | "deleteSavedExamFailed";
type OpenMessage = "" | "resumeAttemptFailed" | "discardAttemptFailed" | "offlineAnswersSuperseded";

/** The exam module's dashboard: open attempts, saved exams, grading in wait, the main actions and progress. */
export function ExamHomeScreen() {
  const accountId = useAccountId();
  const location = useLocation();
  const route = useMemo(() => readHomeState(location.state), [location.state]);
  return (
    <AppFrame module="exam">
      {accountId === null ? <main className="exam-workspace" /> : <ExamHome key={accountId} accountId={accountId} route={route} />}
    </AppFrame>
  );
}

function ExamHome({ accountId, route }: { accountId: string; route: HomeRouteState }) {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language) as Language;
  const navigate = useNavigate();
  const desktopCloud = isDesktopCloudMode();
  const { pausedAttempt, savedExamId } = route;
  const pausedId = pausedAttempt?.id ?? null;
  // The latest hand-over, read by loads that run again only when its id changes.
  const handedOver = useRef(pausedAttempt);
  handedOver.current = pausedAttempt;

  const [attempts, setAttempts] = useState<AttemptListEntry[]>(() => (pausedAttempt ? [pausedAttempt] : []));
  const [savedExams, setSavedExams] = useState<StoredExam[] | null>(() => cachedSavedExams(accountId));
  const [readyMessage, setReadyMessage] = useState<ReadyMessage>("");
  const [openMessage, setOpenMessage] = useState<OpenMessage>("");
  const [weekly, setWeekly] = useState<WeeklyWordsProgress | null>(() => {
    const cached = cachedDashboardPrefs(accountId);
    return cached?.englishFocus ? (cached.progress ?? { learned: 0, total: 0 }) : null;
  });
  const [progress, setProgress] = useState<ProgressSnapshot | null>(() => cachedProgress(accountId));
  const [showGradeDescriptions, setShowGradeDescriptions] = useState(() => cachedDashboardPrefs(accountId)?.showGradeDescriptions ?? false);
  const [readyDialogOpen, setReadyDialogOpen] = useState(false);
  const [pausedDialogOpen, setPausedDialogOpen] = useState(false);
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [discardConfirm, setDiscardConfirm] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [keeping, setKeeping] = useState<string | null>(null);
  const [discarding, setDiscarding] = useState<string | null>(null);
  // One action of each kind at a time, also for presses that land before a re-render.
  const busy = useRef({ delete: false, keep: false, discard: false, resume: false });

  // Attempts: after the device copies are reconciled, so the list reflects them.
  useEffect(() => {
    let live = true;
    const first = handedOver.current;
    if (first) setAttempts((list) => withFirst(first, list));
    (async () => {
      if (desktopCloud) {
        try {
          const { superseded } = await syncClaimedSittings(accountId);
          if (superseded.length > 0 && live) setOpenMessage("offlineAnswersSuperseded");
        } catch (error) {
          if (!(error instanceof StudyApiError && quietSyncCodes.has(error.code)) && live) setReadyMessage("keepOnThisComputerFailed");
        }
      }
      try {
        const list = await listAttempts(accountId);
        if (live) setAttempts(withFirst(first, list));
      } catch {
        if (live) setAttempts(first ? [first] : []);
      }
    })();
    return () => {
      live = false;
    };
  }, [accountId, pausedId, desktopCloud]);

  // Saved exams: two tries; a cached list outlives a failure.
  useEffect(() => {
    let live = true;
    if (cachedSavedExams(accountId) === null) setSavedExams(null);
    setReadyMessage("");
    setReadyDialogOpen(false);
    (async () => {
      try {
        const exams = await listUnstartedExamsWithRetry(accountId);
        if (!live) return;
        setSavedExams(exams);
        rememberSavedExams(accountId, exams);
      } catch {
        if (!live || cachedSavedExams(accountId) !== null) return;
        setSavedExams([]);
        const listed = await listAttempts(accountId).catch(() => [] as AttemptListEntry[]);
        if (live && !handedOver.current && !listed.some(isOpenAttempt)) setReadyMessage("readyToTakeLoadFailed");
      }
    })();
    return () => {
      live = false;
    };
  }, [accountId, pausedId, language]);

  useEffect(() => {
    let live = true;
    loadProgressSummary(accountId).then(
      (snapshot) => {
        if (!live) return;
        setProgress(snapshot);
        rememberProgress(accountId, snapshot);
      },
      // The cached snapshot, if any, stays; without one there is no panel.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [accountId]);

  useEffect(() => {
    let live = true;
    const keepCachedFocus = () => {
      if (live && !cachedDashboardPrefs(accountId)?.englishFocus) setWeekly(null);
    };
    (async () => {
      let prefs;
      try {
        prefs = await loadAccountPrefs(accountId);
      } catch {
        keepCachedFocus();
        return;
      }
      if (!live) return;
      setShowGradeDescriptions(prefs.showGradeDescriptions);
      const base = { accountId, showGradeDescriptions: prefs.showGradeDescriptions };
      if (!prefs.englishFocus) {
        setWeekly(null);
        rememberDashboardPrefs({ ...base, englishFocus: false, progress: null });
        return;
      }
      setWeekly((known) => known ?? { learned: 0, total: 0 });
      try {
        const weekKey = weekKeyFor();
        const ids = await getWeeklySet(accountId, weekKey);
        const page = await listWordBank(accountId, "week", "", 0, Math.max(ids.length, 1), weekKey);
        if (!live) return;
        const known = { learned: page.rows.filter((row) => row.learned).length, total: page.total };
        setWeekly(known);
        rememberDashboardPrefs({ ...base, englishFocus: true, progress: known });
      } catch {
        keepCachedFocus();
      }
    })();
    return () => {
      live = false;
    };
  }, [accountId]);

  const openAttempts = attempts.filter(isOpenAttempt);
  const savedCount = savedExams?.length ?? 0;
  // A dialog lists two or more; with fewer it is gone, and it does not come back open by itself.
  useEffect(() => {
    if (savedCount < 2) setReadyDialogOpen(false);
  }, [savedCount]);
  useEffect(() => {
    if (openAttempts.length < 2) setPausedDialogOpen(false);
  }, [openAttempts.length]);
  const pendingAttempts = attempts.filter((a) => a.status === "grading_pending");
  const gradedCount = attempts.filter((a) => a.status === "graded").length;

  const resume = async (attempt: AttemptListEntry) => {
    if (busy.current.resume) return;
    busy.current.resume = true;
    setOpenMessage("");
    try {
      try {
        await resumeAttempt(attempt.id);
      } catch {
        setOpenMessage("resumeAttemptFailed");
        return;
      }
      const detail = await getAttempt(accountId, attempt.id).catch(() => null);
      if (!detail) return;
      const state: TakeRouteState = {
        accountId,
        draft: detail.exam.content_json,
        attemptId: detail.id,
        startedAt: detail.started_at ?? "",
        durationSeconds: detail.duration_seconds,
        elapsedSeconds: detail.elapsed_seconds,
        initialAnswers: detail.answers_json,
        initialQuestionFlags: detail.question_flags_json,
        initialPassageMarks: detail.passage_marks_json,
        ...(isRecord(detail.adaptive_state_json) ? { adaptiveState: detail.adaptive_state_json as unknown as AttemptAdaptiveState } : {}),
        ...(detail.timer_state_json !== null && detail.timer_state_json !== undefined ? { timerState: detail.timer_state_json } : {}),
      };
      navigate(takePath(detail.id), { state });
    } finally {
      busy.current.resume = false;
    }
  };

  const discard = async (attemptId: string) => {
    if (busy.current.discard) return;
    busy.current.discard = true;
    setDiscarding(attemptId);
    setOpenMessage("");
    try {
      await discardAttempt(accountId, attemptId);
      setAttempts((list) => list.filter((a) => a.id !== attemptId));
      setDiscardConfirm(null);
    } catch {
      setOpenMessage("discardAttemptFailed");
    } finally {
      busy.current.discard = false;
      setDiscarding(null);
    }
  };

  const removeSaved = (examId: string) => {
    setSavedExams((list) => {
      const next = (list ?? []).filter((e) => e.id !== examId);
      rememberSavedExams(accountId, next);
      return next;
    });
  };

  const keep = async (exam: StoredExam) => {
    if (busy.current.keep) return;
    if (offlineReadinessOf(exam.content_json as unknown as ExamDraft) === "adaptive") {
      setReadyMessage("offlineReadyAdaptive");
      return;
    }
    busy.current.keep = true;
    setKeeping(exam.id);
    setReadyMessage("");
    try {
      const attempt = await keepOnThisComputer(accountId, exam);
      removeSaved(exam.id);
      setAttempts((list) => withFirst(attemptSummaryOf(attempt), list));
    } catch (error) {
      if (error instanceof StudyApiError && error.code === "terminal_result") {
        setReadyMessage("examAlreadyFinishedElsewhere");
        removeSaved(exam.id);
      } else setReadyMessage("keepOnThisComputerFailed");
    } finally {
      busy.current.keep = false;
      setKeeping(null);
    }
  };

  const remove = async (examId: string) => {
    if (busy.current.delete) return;
    busy.current.delete = true;
    setDeleting(examId);
    setReadyMessage("");
    try {
      await deleteUnstartedExam(accountId, examId);
      removeSaved(examId);
      setDeleteConfirm(null);
    } catch {
      setReadyMessage("deleteSavedExamFailed");
    } finally {
      busy.current.delete = false;
      setDeleting(null);
    }
  };

  const attemptRow = (attempt: AttemptListEntry) => {
    const name = attempt.template_name?.trim() ? attempt.template_name : t.pausedAttempt;
    return (
      <ResumeRow
        key={attempt.id}
        icon="Ⅱ"
        title={name}
        meta={`${t.pausedAttempt} · ${formatDateTime(attempt.started_at, language)}`}
        confirming={discardConfirm === attempt.id}
        actions={
          <>
            <button type="button" className="secondary" onClick={() => resume(attempt)}>
              {t.resume}
            </button>
            <button
              type="button"
              className="secondary template-delete-button"
              data-confirm-for={attempt.id}
              data-confirm-kind="discard"
              onClick={() => setDiscardConfirm(attempt.id)}
            >
              {t.discardAttempt}
            </button>
          </>
        }
        confirmation={
          <Confirmation
            id={attempt.id}
            title={name}
            question={t.discardAttemptConfirm}
            cancel={t.cancel}
            confirm={t.discardAttempt}
            busy={discarding === attempt.id}
            onCancel={() => setDiscardConfirm(null)}
            onConfirm={() => discard(attempt.id)}
          />
        }
      />
    );
  };

  const savedRow = (exam: StoredExam) => {
    const content = isRecord(exam.content_json) ? exam.content_json : {};
    const name = typeof content.templateName === "string" ? content.templateName : "";
    const count = typeof content.questionCount === "number" ? content.questionCount : 0;
    return (
      <ResumeRow
        key={exam.id}
        icon="✓"
        title={name}
        meta={`${t.questionCount(count)} · ${formatDateTime(exam.created_at, language)}`}
        confirming={deleteConfirm === exam.id}
        actions={
          <>
            <button
              type="button"
              className="primary"
              onClick={() => navigate(reviewPath(), { state: { accountId, draft: exam.content_json, savedExamId: exam.id } })}
            >
              {t.startSavedExam}
            </button>
            {desktopCloud && (
              <button type="button" className="secondary" disabled={keeping === exam.id} onClick={() => keep(exam)}>
                {keeping === exam.id ? t.keepingOnThisComputer : t.keepOnThisComputer}
              </button>
            )}
            <button
              type="button"
              className="secondary template-delete-button"
              data-confirm-for={exam.id}
              data-confirm-kind="delete"
              onClick={() => setDeleteConfirm(exam.id)}
            >
              {t.deleteSavedExam}
            </button>
          </>
        }
        confirmation={
          <Confirmation
            id={exam.id}
            title={name}
            question={t.deleteSavedExamConfirm}
            cancel={t.cancel}
            confirm={deleting === exam.id ? t.deletingSavedExam : t.deleteSavedExam}
            busy={deleting === exam.id}
            onCancel={() => setDeleteConfirm(null)}
            onConfirm={() => remove(exam.id)}
          />
        }
      />
    );
  };

  const workspace = useRef<HTMLElement>(null);
  useConfirmationFocus(workspace, "discard", discardConfirm);
  useConfirmationFocus(workspace, "delete", deleteConfirm);
  const dialogOpener = useRef<HTMLElement | null>(null);
  const openDialog = (open: (value: boolean) => void) => (opener: HTMLElement) => {
    dialogOpener.current = opener;
    open(true);
  };

  const saved = savedExams ?? [];
  return (
    <main className="exam-workspace exam-home" ref={workspace}>
      <section className="exam-hero">
        <div>
          <p className="eyebrow">{t.examStudio}</p>
          <h1>{t.examStudioHeading}</h1>
          <p className="lead">{t.examStudioLead}</p>
        </div>
      </section>

      {openAttempts.length > 0 && (
        <section className="exam-resume-block" aria-label={t.resumeAttemptsHeading}>
          <strong>{t.resumeAttemptsHeading}</strong>
          {openMessage !== "" && <p className="field-error">{t[openMessage]}</p>}
          {openAttempts.length === 1 ? (
            attemptRow(openAttempts[0])
          ) : (
            <SummaryRow icon="Ⅱ" title={t.pausedTestsCount(openAttempts.length)} meta={t.resumeAttemptsHeading}>
              <DialogOpener label={t.viewPausedExams} onOpen={openDialog(setPausedDialogOpen)} />
            </SummaryRow>
          )}
        </section>
      )}

      <section className="exam-resume-block" aria-label={t.readyToTakeHeading}>
        <strong>{t.readyToTakeHeading}</strong>
        {desktopCloud && <p className="exam-resume-hint">{t.keepOnThisComputerHint}</p>}
        {savedExamId !== null && <p role="status">{t.savedForLater}</p>}
        {readyMessage !== "" && (
          <p className="field-error" role="alert">
            {t[readyMessage]}
          </p>
        )}
        {savedExams === null && <p className="exam-resume-muted">{t.readyToTakeLoading}</p>}
        {savedExams !== null && saved.length === 0 && readyMessage === "" && <p className="exam-resume-muted">{t.readyToTakeEmpty}</p>}
        {saved.length === 1 && savedRow(saved[0])}
        {saved.length > 1 && (
          <SummaryRow icon="✓" title={t.readyTestsCount(saved.length)} meta={t.readyToTakeHeading}>
            <DialogOpener label={t.viewSavedTests} onOpen={openDialog(setReadyDialogOpen)} />
          </SummaryRow>
        )}
      </section>

      {openAttempts.length > 1 && (
        <ListDialog open={pausedDialogOpen} opener={dialogOpener} heading={t.resumeAttemptsHeading} close={t.closeLabel} onClose={() => setPausedDialogOpen(false)}>
          {openMessage !== "" && <p className="field-error">{t[openMessage]}</p>}
          {openAttempts.map(attemptRow)}
        </ListDialog>
      )}
      {saved.length > 1 && (
        <ListDialog open={readyDialogOpen} opener={dialogOpener} heading={t.readyToTakeHeading} close={t.closeLabel} onClose={() => setReadyDialogOpen(false)}>
          {readyMessage !== "" && (
            <p className="field-error" role="alert">
              {t[readyMessage]}
            </p>
          )}
          {saved.map(savedRow)}
        </ListDialog>
      )}

      {pendingAttempts.length > 0 && (
        <div className="exam-actions-grid exam-pending-grid">
          {pendingAttempts.map((attempt) => (
            <article className="exam-action-card" key={attempt.id}>
              <span className="exam-action-icon" aria-hidden="true">
                …
              </span>
              <div>
                <h2 dir="auto">{attempt.template_name?.trim() ? attempt.template_name : t.gradingPendingAttempt}</h2>
                <p>
                  {t.gradingPendingAttempt} · {formatDateTime(attempt.started_at, language)}
                </p>
                <button
                  type="button"
                  className="secondary"
                  onClick={() =>
                    navigate(resultsPath(attempt.id), { state: { attemptId: attempt.id, accountId, status: attempt.status } })
                  }
                >
                  {t.openResults}
                </button>
              </div>
            </article>
          ))}
        </div>
      )}

      <div className="exam-actions-grid exam-primary-actions">
        <button type="button" className="exam-action-card exam-action-button exam-action-primary" onClick={() => navigate(newExamPath())}>
          <span className="exam-action-icon" aria-hidden="true">
            +
          </span>
          <span>
            <strong>{t.buildNewTest}</strong>
            <small>{t.buildNewTestActionBody}</small>
          </span>
        </button>
        <button type="button" className="exam-action-card exam-action-button" onClick={() => navigate(previousTestsPath())}>
          <span className="exam-action-icon" aria-hidden="true">
            R
          </span>
          <span>
            <strong>{t.previousTests}</strong>
            <small>{gradedCount > 0 ? t.completedAttemptsCount(gradedCount) : t.previousTestsBody}</small>
          </span>
        </button>
      </div>

      {progress && <ProgressPanel snapshot={progress} weekly={weekly} showGradeDescriptions={showGradeDescriptions} language={language} />}
      {weekly && !progress?.vocabulary && <WeeklyWordsCard weekly={weekly} />}
    </main>
  );
}

function ResumeRow(props: {
  icon: string;
  title: string;
  meta: string;
  confirming: boolean;
  actions: ReactNode;
  confirmation: ReactNode;
}) {
  return (
    <div className="exam-resume-row">
      <span className="exam-resume-icon" aria-hidden="true">
        {props.icon}
      </span>
      <div>
        <strong dir="auto">{props.title}</strong>
        <small>{props.meta}</small>
      </div>
      {props.confirming ? props.confirmation : <div className="exam-resume-actions">{props.actions}</div>}
    </div>
  );
}

function SummaryRow({ icon, title, meta, children }: { icon: string; title: string; meta: string; children: ReactNode }) {
  return (
    <div className="exam-resume-row">
      <span className="exam-resume-icon" aria-hidden="true">
        {icon}
      </span>
      <div>
        <strong>{title}</strong>
        <small>{meta}</small>
      </div>
      <div className="exam-resume-actions">{children}</div>
    </div>
  );
}

function Confirmation(props: {
  id: string;
  title: string;
  question: string;
  cancel: string;
  confirm: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="exam-resume-confirm" role="alert">
      <p>
        <strong dir="auto">{props.title}</strong> — {props.question}
      </p>
      <div className="exam-resume-actions">
        <button type="button" className="secondary" data-confirm-cancel={props.id} onClick={props.onCancel}>
          {props.cancel}
        </button>
        <button type="button" className="primary" disabled={props.busy} onClick={props.onConfirm}>
          {props.confirm}
        </button>
      </div>
    </div>
  );
}

/**
 * Focus for an in-place confirmation, which takes the place of its row's buttons: its Cancel button when it
 * opens; when it closes, the row's button that opened it, or, when that row is gone, another row's button of
 * the same kind.
 */
function useConfirmationFocus(root: RefObject<HTMLElement | null>, kind: "delete" | "discard", openFor: string | null) {
  const last = useRef<string | null>(null);
  useEffect(() => {
    const scope = root.current;
    if (!scope) return;
    if (openFor !== null) {
      last.current = openFor;
      [...scope.querySelectorAll<HTMLElement>("[data-confirm-cancel]")].find((b) => b.dataset.confirmCancel === openFor)?.focus();
      return;
    }
    const closed = last.current;
    last.current = null;
    if (closed === null) return;
    const openers = [...scope.querySelectorAll<HTMLElement>(`[data-confirm-kind="${kind}"]`)];
    (openers.find((b) => b.dataset.confirmFor === closed) ?? openers[0])?.focus();
  }, [root, kind, openFor]);
}

function DialogOpener({ label, onOpen }: { label: string; onOpen: (opener: HTMLElement) => void }) {
  return (
    <button type="button" className="primary" onClick={(event) => onOpen(event.currentTarget)}>
      {label}
    </button>
  );
}

/** A modal list; Close, Escape and the dialog's own close event close it, and focus goes back to its opener. */
function ListDialog(props: {
  open: boolean;
  opener: RefObject<HTMLElement | null>;
  heading: string;
  close: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const { open, opener, onClose } = props;
  const dialog = useRef<HTMLDialogElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const headingId = useId();
  const wasOpen = useRef(false);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (open) {
      wasOpen.current = true;
      if (!element.open) {
        // Where the web view has no modal dialogs the open attribute shows it.
        if (typeof element.showModal === "function") element.showModal();
        else element.setAttribute("open", "");
      }
      closeButton.current?.focus();
      return;
    }
    if (element.open) {
      if (typeof element.close === "function") element.close();
      else element.removeAttribute("open");
    }
    if (wasOpen.current && opener.current?.isConnected) opener.current.focus();
    wasOpen.current = false;
  }, [open, opener]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    onClose();
  };

  return (
    <dialog ref={dialog} className="ready-tests-dialog" aria-labelledby={headingId} onClose={onClose} onKeyDown={onKeyDown}>
      <div className="ready-tests-dialog-shell">
        <header>
          <h2 id={headingId}>{props.heading}</h2>
          <button type="button" className="secondary" ref={closeButton} onClick={onClose}>
            {props.close}
          </button>
        </header>
        <div className="ready-tests-dialog-list">{props.children}</div>
      </div>
    </dialog>
  );
}
