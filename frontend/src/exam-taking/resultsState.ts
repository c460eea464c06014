// The results screen's state, one hook per concern: the attempt (from storage, or from the route for an exam
// taken without one), the learner's grade-description preference, the AI grading, the totals' flash, re-checks,
// and the pages of the review.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import {
  getAttempt,
  normalizeAnswers,
  normalizeQuestionFlags,
  type AttemptRecord,
} from "../foundation/exam/attemptRepository";
import { readExamDraft, type ExamDraft } from "../foundation/exam/examDocument";
import type { ResultsRouteState } from "../foundation/exam/routeStates";
import { isRecord } from "../foundation/records";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import type { Language } from "../foundation/text";
import { readGradedAttempt } from "./grading";
import { requestAiGrading, requestRecheck } from "./gradingRepository";
import { pageCountOf, questionsPerPage } from "./resultsModel";

const optionalNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/** The route state when it names an account; its parts read defensively, an unreadable exam left out. */
export function readResultsState(value: unknown): ResultsRouteState | null {
  if (!isRecord(value) || typeof value.accountId !== "string") return null;
  const draft = value.draft === undefined ? null : readExamDraft(value.draft);
  return {
    accountId: value.accountId,
    attemptId: typeof value.attemptId === "string" && value.attemptId !== "" ? value.attemptId : undefined,
    status: typeof value.status === "string" ? value.status : "",
    draft: draft?.ok ? draft.value : undefined,
    answers: value.answers === undefined ? undefined : normalizeAnswers(value.answers),
    questionFlags: value.questionFlags === undefined ? undefined : normalizeQuestionFlags(value.questionFlags),
    grading: isRecord(value.grading) ? (value.grading as ResultsRouteState["grading"]) : undefined,
    durationSeconds: optionalNumber(value.durationSeconds),
    elapsedSeconds: optionalNumber(value.elapsedSeconds),
    adaptiveState: isRecord(value.adaptiveState) ? (value.adaptiveState as ResultsRouteState["adaptiveState"]) : undefined,
  };
}

/** An attempt as the screen shows it: its exam document read once. */
export interface LoadedAttempt {
  attempt: AttemptRecord;
  exam: ExamDraft;
}

function loadedOf(answer: unknown, code: string): LoadedAttempt {
  const attempt = readGradedAttempt(answer, code);
  const exam = readExamDraft(attempt.exam.content_json);
  if (!exam.ok) throw new Error(code);
  return { attempt, exam: exam.value };
}

/**
 * The attempt the route names, read from storage whenever the screen opens on it (a hand-over from the taking
 * screen, a reload of the page, a restarted web process, Back then Forward): what is stored is the truth, the
 * navigation state may be older than grading or a re-check. `live` is false once the screen is gone, so that
 * answers arriving after the learner left are dropped.
 */
export function useResultsAttempt(route: ResultsRouteState, accountId: string) {
  const [loaded, setLoaded] = useState<LoadedAttempt | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);

  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const { attemptId } = route;
  useEffect(() => {
    if (attemptId === undefined) return;
    let current = true;
    getAttempt(accountId, attemptId).then(
      (answer) => {
        if (!current) return;
        try {
          setLoaded(loadedOf(answer, "invalid_exam_content"));
        } catch {
          setLoadFailed(true);
        }
      },
      () => current && setLoadFailed(true),
    );
    return () => {
      current = false;
    };
  }, [accountId, attemptId]);

  return { loaded, setLoaded, loadFailed, live };
}

/** Whether the learner wants the grade band's description shown. */
export function useGradeDescriptions(accountId: string) {
  const [showDescriptions, setShowDescriptions] = useState(false);
  useEffect(() => {
    let current = true;
    setShowDescriptions(false);
    loadAccountPrefs(accountId).then(
      (prefs) => current && setShowDescriptions(prefs.showGradeDescriptions),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [accountId]);
  return showDescriptions;
}

interface GradingContext {
  accountId: string;
  attemptId: string | undefined;
  language: Language;
  live: RefObject<boolean>;
  setLoaded(loaded: LoadedAttempt): void;
  /** The open answers wait for their grade: the grading starts once by itself. */
  needsGrading: boolean;
}

/** The AI grading of the open answers: its progress text, a failure, and a retry. */
export function useAiGrading({ accountId, attemptId, language, live, setLoaded, needsGrading }: GradingContext) {
  const [gradingError, setGradingError] = useState<unknown>(null);
  const [progress, setProgress] = useState("");
  const [grading, setGrading] = useState(false);

  const gradingStarted = useRef(false);
  const runGrading = useCallback(() => {
    if (attemptId === undefined) return;
    gradingStarted.current = true;
    setGradingError(null);
    setGrading(true);
    setProgress("");
    requestAiGrading(accountId, attemptId, language, (text) => {
      if (live.current) setProgress(text);
    })
      .then((answer) => {
        const next = loadedOf(answer, "invalid_grading_result");
        if (live.current) setLoaded(next);
      })
      .catch(async (error: unknown) => {
        // The hand-over may be older than the attempt (the learner came back to this page after it was
        // graded, or another window graded it, or the grading waited for was refused): what storage holds
        // then decides, never a stale pending.
        const stored = await readStored(accountId, attemptId);
        if (!live.current) return;
        if (stored) setLoaded(stored);
        if (!stored || stored.attempt.status !== "graded") setGradingError(error ?? "");
      })
      .finally(() => {
        if (live.current) setGrading(false);
      });
  }, [accountId, attemptId, language, live, setLoaded]);

  useEffect(() => {
    if (needsGrading && !gradingStarted.current) runGrading();
  }, [needsGrading, runGrading]);

  return { gradingError, progress, grading, runGrading };
}

/** The totals flash once when the pending grading of this screen's life has ended. */
export function useTotalsFlash(status: string) {
  const [flash, setFlash] = useState(false);
  const wasPending = useRef(false);
  useEffect(() => {
    if (status === "grading_pending") {
      wasPending.current = true;
      return;
    }
    if (!wasPending.current) return;
    setFlash(true);
    const timer = setTimeout(() => {
      wasPending.current = false;
      setFlash(false);
    }, 1400);
    return () => clearTimeout(timer);
  }, [status]);
  return flash;
}

/** The stored attempt as the screen shows it, or null when it cannot be read. */
function readStored(accountId: string, attemptId: string): Promise<LoadedAttempt | null> {
  return getAttempt(accountId, attemptId).then(
    (answer) => {
      try {
        return loadedOf(answer, "invalid_exam_content");
      } catch {
        return null;
      }
    },
    () => null,
  );
}

/** Whether the stored attempt holds a re-check of the question. */
function holdsRecheck(loaded: LoadedAttempt, questionId: string): boolean {
  const record = loaded.attempt.grading_json;
  const open = isRecord(record) && Array.isArray(record.openEnded) ? record.openEnded : [];
  return open.some((entry) => isRecord(entry) && entry.questionId === questionId && isRecord(entry.recheck));
}

// The re-check under way, noted in the page's session storage until it ends: a results screen loaded anew
// meanwhile (a reload, a restarted web process) asks again, the core waits for the one under way and refuses
// the second, and the screen then shows what storage holds.
const RECHECK_KEY = "nolvex.recheck-under-way:";

interface RecheckNote {
  questionId: string;
  note: string;
}

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

function recheckUnderWay(attemptId: string | undefined): RecheckNote | null {
  if (attemptId === undefined) return null;
  try {
    const value: unknown = JSON.parse(sessionStore()?.getItem(RECHECK_KEY + attemptId) ?? "null");
    return isRecord(value) && typeof value.questionId === "string" && typeof value.note === "string"
      ? { questionId: value.questionId, note: value.note }
      : null;
  } catch {
    return null;
  }
}

function noteRecheck(attemptId: string, note: RecheckNote | null): void {
  try {
    if (note === null) sessionStore()?.removeItem(RECHECK_KEY + attemptId);
    else sessionStore()?.setItem(RECHECK_KEY + attemptId, JSON.stringify(note));
  } catch {
    // Without the note a reload offers the re-check again; the core refuses a second one.
  }
}

/** Re-checks of graded open answers, one at a time, each with the learner's note. */
export function useRecheck({ accountId, attemptId, language, live, setLoaded }: Omit<GradingContext, "needsGrading">) {
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [recheckingId, setRecheckingId] = useState<string | null>(null);
  const [recheckError, setRecheckError] = useState<unknown>(null);
  const busy = useRef(false);

  const run = useCallback(
    async (questionId: string, note: string) => {
      if (attemptId === undefined || busy.current) return;
      busy.current = true;
      setRecheckError(null);
      setRecheckingId(questionId);
      noteRecheck(attemptId, { questionId, note });
      try {
        const answer = await requestRecheck(accountId, attemptId, questionId, note, language);
        const next = loadedOf(answer, "invalid_recheck_result");
        if (live.current) setLoaded(next);
      } catch (error) {
        // Refused because it was done meanwhile (by the request this one waited for, or another page), or
        // failed: storage tells which, and the screen shows what it holds either way.
        const stored = await readStored(accountId, attemptId);
        if (live.current) {
          if (stored) setLoaded(stored);
          if (!stored || !holdsRecheck(stored, questionId)) setRecheckError(error ?? "");
        }
      } finally {
        noteRecheck(attemptId, null);
        busy.current = false;
        if (live.current) setRecheckingId(null);
      }
    },
    [accountId, attemptId, language, live, setLoaded],
  );

  useEffect(() => {
    const underWay = recheckUnderWay(attemptId);
    if (underWay !== null) void run(underWay.questionId, underWay.note);
  }, [attemptId, run]);

  const recheck = async (questionId: string) => {
    if (recheckingId !== null) return;
    await run(questionId, notes[questionId] ?? "");
  };

  return {
    notes,
    setNote: (questionId: string, text: string) => setNotes((all) => ({ ...all, [questionId]: text })),
    recheckingId,
    recheckError,
    recheck,
  };
}

/**
 * The review's pages, the question shown from the links (scrolled into view), and the prompts shown in full.
 * The page never lies past the last one, which follows the layout's width.
 */
export function useResultsPages(questionCount: number, narrow: boolean) {
  const [activeId, setActiveId] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});

  const perPage = questionsPerPage(narrow);
  const pageCount = pageCountOf(questionCount, perPage);
  const currentPage = Math.min(page, pageCount - 1);
  useEffect(() => {
    if (page > pageCount - 1) setPage(pageCount - 1);
  }, [page, pageCount]);

  useEffect(() => {
    if (activeId === null) return;
    document.getElementById(`review-question-${activeId}`)?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [activeId, currentPage]);

  return {
    activeId,
    perPage,
    pageCount,
    currentPage,
    expanded,
    toggleExpanded: (questionId: string) => setExpanded((all) => ({ ...all, [questionId]: !all[questionId] })),
    showQuestion(index: number, id: string) {
      setPage(Math.floor(index / perPage));
      setActiveId(id);
    },
    turnTo(next: number) {
      setPage(next);
      setActiveId(null);
    },
  };
}
