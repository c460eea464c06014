// The exam dashboard's state, one hook per concern: its messages, the open attempts, the saved exams, the
// progress snapshot, the dashboard preferences (weekly words, grade descriptions), and the actions on attempts
// and saved exams. The cached values of `dashboardCache.ts` are what the dashboard opens with.

import { useEffect, useRef, useState, type RefObject } from "react";
import { useNavigate } from "react-router";
import type { StoredExam } from "../platform";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import {
  attemptSummaryOf,
  deleteUnstartedExam,
  discardAttempt,
  listAttempts,
  resumeAttempt,
  type AttemptListEntry,
} from "../foundation/exam/attemptRepository";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { offlineReadinessOf } from "../foundation/exam/examModel";
import type { TakeRouteState } from "../foundation/exam/routeStates";
import { takePath } from "../foundation/routes";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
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
import { isOpenAttempt, loadProgressSummary, type ProgressSnapshot } from "./progressSummary";

const withFirst = (first: AttemptListEntry | null, list: AttemptListEntry[]) =>
  first && !list.some((a) => a.id === first.id) ? [first, ...list] : list;

const quietSyncCodes = new Set(["offline", "aborted", "unauthorized"]);

// Messages are kept as keys, so that they follow a change of language.
export type ReadyMessage =
  | ""
  | "keepOnThisComputerFailed"
  | "readyToTakeLoadFailed"
  | "offlineReadyAdaptive"
  | "examAlreadyFinishedElsewhere"
  | "deleteSavedExamFailed";
export type OpenMessage = "" | "resumeAttemptFailed" | "discardAttemptFailed" | "offlineAnswersSuperseded";

/** The message of the open attempts' block and the one of the saved exams' block. */
export function useHomeMessages() {
  const [readyMessage, setReadyMessage] = useState<ReadyMessage>("");
  const [openMessage, setOpenMessage] = useState<OpenMessage>("");
  return { readyMessage, setReadyMessage, openMessage, setOpenMessage };
}

export type HomeMessages = ReturnType<typeof useHomeMessages>;

/**
 * The account's attempts, listed after the device copies are reconciled so that the list reflects them; the
 * attempt handed over by the taking screen shows at once, until the list arrives or when it cannot be read. The
 * list is the truth: a reload keeps the hand-over in the navigation state long after the attempt was resumed,
 * submitted or discarded. With the dialog listing the open ones.
 */
export function useAttempts(accountId: string, pausedAttempt: AttemptListEntry | null, desktopCloud: boolean, messages: HomeMessages) {
  const { setOpenMessage, setReadyMessage } = messages;
  const [attempts, setAttempts] = useState<AttemptListEntry[]>(() => (pausedAttempt ? [pausedAttempt] : []));
  const [dialogOpen, setDialogOpen] = useState(false);
  const pausedId = pausedAttempt?.id ?? null;
  // The latest hand-over, read by loads that run again only when its id changes.
  const handedOver = useRef(pausedAttempt);
  handedOver.current = pausedAttempt;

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
        if (live) setAttempts(list);
      } catch {
        if (live) setAttempts(first ? [first] : []);
      }
    })();
    return () => {
      live = false;
    };
  }, [accountId, pausedId, desktopCloud, setOpenMessage, setReadyMessage]);

  return {
    attempts,
    handedOver,
    dialogOpen,
    setDialogOpen,
    /** Puts an attempt first unless it is listed. */
    addFirst: (attempt: AttemptListEntry) => setAttempts((list) => withFirst(attempt, list)),
    drop: (attemptId: string) => setAttempts((list) => list.filter((a) => a.id !== attemptId)),
  };
}

export type Attempts = ReturnType<typeof useAttempts>;

/** The saved exams, null while unknown: two tries; a cached list outlives a failure. With the dialog listing them. */
export function useSavedExams(accountId: string, pausedId: string | null, language: string, handedOver: RefObject<AttemptListEntry | null>, messages: HomeMessages) {
  const { setReadyMessage } = messages;
  const [savedExams, setSavedExams] = useState<StoredExam[] | null>(() => cachedSavedExams(accountId));
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    let live = true;
    if (cachedSavedExams(accountId) === null) setSavedExams(null);
    setReadyMessage("");
    setDialogOpen(false);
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
  }, [accountId, pausedId, language, handedOver, setReadyMessage]);

  return {
    savedExams,
    dialogOpen,
    setDialogOpen,
    remove(examId: string) {
      setSavedExams((list) => {
        const next = (list ?? []).filter((e) => e.id !== examId);
        rememberSavedExams(accountId, next);
        return next;
      });
    },
  };
}

export type SavedExams = ReturnType<typeof useSavedExams>;

/** The progress snapshot; the cached one, if any, shows until it is computed, and stays after a failure. */
export function useProgressSnapshot(accountId: string) {
  const [progress, setProgress] = useState<ProgressSnapshot | null>(() => cachedProgress(accountId));
  useEffect(() => {
    let live = true;
    loadProgressSummary(accountId).then(
      (snapshot) => {
        if (!live) return;
        setProgress(snapshot);
        rememberProgress(accountId, snapshot);
      },
      // Without a cached snapshot there is no panel.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [accountId]);
  return progress;
}

/** This week's words (null without the English focus) and whether grade descriptions show. */
export function useDashboardPrefs(accountId: string) {
  const [weekly, setWeekly] = useState<WeeklyWordsProgress | null>(() => {
    const cached = cachedDashboardPrefs(accountId);
    return cached?.englishFocus ? (cached.progress ?? { learned: 0, total: 0 }) : null;
  });
  const [showGradeDescriptions, setShowGradeDescriptions] = useState(() => cachedDashboardPrefs(accountId)?.showGradeDescriptions ?? false);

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

  return { weekly, showGradeDescriptions };
}

/** A dialog lists two or more; with fewer it is gone, and it does not come back open by itself. */
export function useClosedBelowTwo(count: number, setOpen: (open: boolean) => void) {
  useEffect(() => {
    if (count < 2) setOpen(false);
  }, [count, setOpen]);
}

/** Resuming and discarding open attempts; one of each at a time, also for presses that land before a re-render. */
export function useAttemptActions(accountId: string, attempts: Attempts, messages: HomeMessages) {
  const navigate = useNavigate();
  const { setOpenMessage } = messages;
  const [discardConfirm, setDiscardConfirm] = useState<string | null>(null);
  const [discarding, setDiscarding] = useState<string | null>(null);
  const busy = useRef({ discard: false, resume: false });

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
      // The taking screen reads the attempt as stored: the hand-over names it.
      const state: TakeRouteState = { accountId, attemptId: attempt.id };
      navigate(takePath(attempt.id), { state });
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
      attempts.drop(attemptId);
      setDiscardConfirm(null);
    } catch {
      setOpenMessage("discardAttemptFailed");
    } finally {
      busy.current.discard = false;
      setDiscarding(null);
    }
  };

  return { discardConfirm, setDiscardConfirm, discarding, resume, discard };
}

export type AttemptActions = ReturnType<typeof useAttemptActions>;

/** Keeping saved exams on this computer and deleting them; one of each at a time. */
export function useSavedExamActions(accountId: string, saved: SavedExams, attempts: Attempts, messages: HomeMessages) {
  const { setReadyMessage } = messages;
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [keeping, setKeeping] = useState<string | null>(null);
  const busy = useRef({ delete: false, keep: false });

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
      saved.remove(exam.id);
      attempts.addFirst(attemptSummaryOf(attempt));
    } catch (error) {
      if (error instanceof StudyApiError && error.code === "terminal_result") {
        setReadyMessage("examAlreadyFinishedElsewhere");
        saved.remove(exam.id);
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
      saved.remove(examId);
      setDeleteConfirm(null);
    } catch {
      setReadyMessage("deleteSavedExamFailed");
    } finally {
      busy.current.delete = false;
      setDeleting(null);
    }
  };

  return { deleteConfirm, setDeleteConfirm, deleting, keeping, keep, remove };
}

export type SavedExamActions = ReturnType<typeof useSavedExamActions>;
