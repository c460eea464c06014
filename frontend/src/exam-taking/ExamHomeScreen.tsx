import { useEffect, useMemo, useRef } from "react";
import { useLocation } from "react-router";
import type { StoredExam } from "../platform";
import { useDictionary } from "../foundation/dictionary";
import type { AttemptListEntry } from "../foundation/exam/attemptRepository";
import { AppFrame } from "../foundation/frame/AppFrame";
import { isDesktopCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { prefetchTemplates } from "../foundation/exam/templatePrefetch";
import { isRecord } from "../foundation/records";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import {
  AttemptRow,
  DialogOpener,
  ListDialog,
  PendingGradingCards,
  PrimaryActions,
  SavedExamRow,
  SummaryRow,
  useConfirmationFocus,
} from "./ExamHomeSections";
import {
  useAttemptActions,
  useAttempts,
  useClosedBelowTwo,
  useDashboardPrefs,
  useHomeMessages,
  useProgressSnapshot,
  useSavedExamActions,
  useSavedExams,
} from "./examHomeState";
import { ProgressPanel, WeeklyWordsCard } from "./ProgressPanel";
import { isOpenAttempt } from "./progressSummary";
import "./dashboard.css";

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

/**
 * The exam module's dashboard: open attempts, saved exams, grading in wait, the main actions and progress. Its
 * state is in `examHomeState.ts`, its sections in `ExamHomeSections.tsx`.
 */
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
  const desktopCloud = isDesktopCloudMode();
  const { pausedAttempt, savedExamId } = route;
  // Keyed by the account: this runs once for each account shown.
  useEffect(() => prefetchTemplates(), []);

  const messages = useHomeMessages();
  const attemptList = useAttempts(accountId, pausedAttempt, desktopCloud, messages);
  const savedList = useSavedExams(accountId, pausedAttempt?.id ?? null, language, attemptList.handedOver, messages);
  const progress = useProgressSnapshot(accountId);
  const { weekly, showGradeDescriptions } = useDashboardPrefs(accountId);
  const { attempts } = attemptList;
  const { savedExams } = savedList;
  const { readyMessage, openMessage } = messages;

  const openAttempts = attempts.filter(isOpenAttempt);
  useClosedBelowTwo(savedExams?.length ?? 0, savedList.setDialogOpen);
  useClosedBelowTwo(openAttempts.length, attemptList.setDialogOpen);
  const pendingAttempts = attempts.filter((a) => a.status === "grading_pending");
  const gradedCount = attempts.filter((a) => a.status === "graded").length;

  const attemptActions = useAttemptActions(accountId, attemptList, messages);
  const savedActions = useSavedExamActions(accountId, savedList, attemptList, messages);
  const attemptRow = (attempt: AttemptListEntry) => <AttemptRow key={attempt.id} attempt={attempt} language={language} actions={attemptActions} />;
  const savedRow = (exam: StoredExam) => (
    <SavedExamRow key={exam.id} exam={exam} accountId={accountId} language={language} desktopCloud={desktopCloud} actions={savedActions} />
  );

  const workspace = useRef<HTMLElement>(null);
  useConfirmationFocus(workspace, "discard", attemptActions.discardConfirm);
  useConfirmationFocus(workspace, "delete", savedActions.deleteConfirm);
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
              <DialogOpener label={t.viewPausedExams} onOpen={openDialog(attemptList.setDialogOpen)} />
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
            <DialogOpener label={t.viewSavedTests} onOpen={openDialog(savedList.setDialogOpen)} />
          </SummaryRow>
        )}
      </section>

      {openAttempts.length > 1 && (
        <ListDialog
          open={attemptList.dialogOpen}
          opener={dialogOpener}
          heading={t.resumeAttemptsHeading}
          close={t.closeLabel}
          onClose={() => attemptList.setDialogOpen(false)}
        >
          {openMessage !== "" && <p className="field-error">{t[openMessage]}</p>}
          {openAttempts.map(attemptRow)}
        </ListDialog>
      )}
      {saved.length > 1 && (
        <ListDialog open={savedList.dialogOpen} opener={dialogOpener} heading={t.readyToTakeHeading} close={t.closeLabel} onClose={() => savedList.setDialogOpen(false)}>
          {readyMessage !== "" && (
            <p className="field-error" role="alert">
              {t[readyMessage]}
            </p>
          )}
          {saved.map(savedRow)}
        </ListDialog>
      )}

      {pendingAttempts.length > 0 && <PendingGradingCards attempts={pendingAttempts} accountId={accountId} language={language} />}

      <PrimaryActions gradedCount={gradedCount} />

      {progress && <ProgressPanel snapshot={progress} weekly={weekly} showGradeDescriptions={showGradeDescriptions} language={language} />}
      {weekly && !progress?.vocabulary && <WeeklyWordsCard weekly={weekly} />}
    </main>
  );
}
