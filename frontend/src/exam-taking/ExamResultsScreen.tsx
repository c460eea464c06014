import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { localizedErrorMessage, screenTextOf } from "../foundation/account-service/cloudErrors";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import {
  getAttempt,
  normalizeAnswers,
  normalizeQuestionFlags,
  type AttemptAnswers,
  type AttemptQuestionFlags,
  type AttemptRecord,
} from "../foundation/exam/attemptRepository";
import { readExamDraft, type DraftQuestion, type ExamDraft } from "../foundation/exam/examDocument";
import { percentScore } from "../foundation/exam/examModel";
import type { ResultsRouteState, ReviewRouteState } from "../foundation/exam/routeStates";
import { isBlank, trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { formatPercent, formatPoints } from "../foundation/formatting";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { examHomePath, newExamPath, reviewPath } from "../foundation/routes";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { gradeBandLabel, textDirectionFor, type Language } from "../foundation/text";
import {
  canShuffleWithinSections,
  copyExamForRetake,
  gradingProgressText,
  gradingRecordOf,
  readGradedAttempt,
  shuffleWithinSections,
  type Evaluation,
} from "./grading";
import { requestAiGrading, requestRecheck } from "./gradingRepository";
import { useNarrowLayout } from "./narrowLayout";
import {
  elapsedText,
  hasOpenResponse,
  isOpenResponse,
  isPartialAdaptive,
  LONG_PROMPT,
  pageCountOf,
  questionsPerPage,
  resultsFigures,
  verdictOf,
  VERDICT_SIGNS,
  type ResultsFigures,
  type Verdict,
} from "./resultsModel";
import "./results.css";
import { isRecord } from "../foundation/records";

const optionalNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/** The route state when it names an account; its parts read defensively, an unreadable exam left out. */
function readResultsState(value: unknown): ResultsRouteState | null {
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
interface LoadedAttempt {
  attempt: AttemptRecord;
  exam: ExamDraft;
}

function loadedOf(answer: unknown, code: string): LoadedAttempt {
  const attempt = readGradedAttempt(answer, code);
  const exam = readExamDraft(attempt.exam.content_json);
  if (!exam.ok) throw new Error(code);
  return { attempt, exam: exam.value };
}

/** The outcome of one attempt: score, band, section totals, every answer's verdict, AI grading and re-check. */
export function ExamResultsScreen() {
  const accountId = useAccountId();
  const location = useLocation();
  const navigate = useNavigate();
  const route = useMemo(() => readResultsState(location.state), [location.state]);
  const usable =
    route !== null &&
    accountId !== null &&
    route.accountId === accountId &&
    (route.draft !== undefined || route.attemptId !== undefined);

  useEffect(() => {
    if (!usable) navigate(newExamPath(), { replace: true });
  }, [usable, navigate]);

  if (!usable) return null;
  return <ResultsWorkspace key={`${accountId}:${route.attemptId ?? ""}`} route={route} accountId={accountId} />;
}

function ResultsWorkspace({ route, accountId }: { route: ResultsRouteState; accountId: string }) {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language) as Language;
  const navigate = useNavigate();
  const narrow = useNarrowLayout();

  const [loaded, setLoaded] = useState<LoadedAttempt | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [gradingError, setGradingError] = useState<unknown>(null);
  const [progress, setProgress] = useState("");
  const [grading, setGrading] = useState(false);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [recheckingId, setRecheckingId] = useState<string | null>(null);
  const [recheckError, setRecheckError] = useState<unknown>(null);
  const [flash, setFlash] = useState(false);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [showDescriptions, setShowDescriptions] = useState(false);

  // Answers that arrive after the learner left are dropped.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const { attemptId } = route;
  const routeHasExam = route.draft !== undefined;
  useEffect(() => {
    if (routeHasExam || attemptId === undefined) return;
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
  }, [accountId, attemptId, routeHasExam]);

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

  const exam = loaded?.exam ?? route.draft;
  const attempt = loaded?.attempt;
  const answers = useMemo<AttemptAnswers>(() => (attempt ? attempt.answers_json : (route.answers ?? {})), [attempt, route.answers]);
  const flags: AttemptQuestionFlags = attempt ? attempt.question_flags_json : (route.questionFlags ?? {});
  const adaptiveState: unknown = attempt ? attempt.adaptive_state_json : route.adaptiveState;
  const durationSeconds = attempt ? attempt.duration_seconds : route.durationSeconds;
  const elapsedSeconds = attempt ? attempt.elapsed_seconds : route.elapsedSeconds;
  const status =
    attempt?.status ?? (route.status !== "" ? route.status : exam && hasOpenResponse(exam) ? "grading_pending" : "graded");

  const figures = useMemo(() => {
    if (!exam) return null;
    const record = gradingRecordOf(attempt ? attempt.grading_json : route.grading, exam, answers);
    return resultsFigures({ exam, record, status, attemptScore: attempt?.score, attemptTotal: attempt?.total_points });
  }, [exam, attempt, route.grading, answers, status]);

  // ---- AI grading ----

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
        // graded, or another window graded it): what storage holds then decides, never a stale pending.
        const stored = await getAttempt(accountId, attemptId).then(
          (answer) => loadedOf(answer, "invalid_exam_content"),
          () => null,
        ).catch(() => null);
        if (!live.current) return;
        if (stored && stored.attempt.status === "graded") setLoaded(stored);
        else setGradingError(error ?? "");
      })
      .finally(() => {
        if (live.current) setGrading(false);
      });
  }, [accountId, attemptId, language]);

  const needsGrading = exam !== undefined && hasOpenResponse(exam) && status === "grading_pending";
  useEffect(() => {
    if (needsGrading && !gradingStarted.current) runGrading();
  }, [needsGrading, runGrading]);

  // The totals flash once when the pending grading of this screen's life has ended.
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

  // ---- Re-check ----

  const recheck = async (questionId: string) => {
    if (attemptId === undefined || recheckingId !== null) return;
    setRecheckError(null);
    setRecheckingId(questionId);
    try {
      const answer = await requestRecheck(accountId, attemptId, questionId, notes[questionId] ?? "", language);
      const next = loadedOf(answer, "invalid_recheck_result");
      if (live.current) setLoaded(next);
    } catch (error) {
      if (live.current) setRecheckError(error ?? "");
    } finally {
      if (live.current) setRecheckingId(null);
    }
  };

  // ---- Pages ----

  const questionCount = exam?.questions.length ?? 0;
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

  const showQuestion = (index: number, id: string) => {
    setPage(Math.floor(index / perPage));
    setActiveId(id);
  };
  const turnTo = (next: number) => {
    setPage(next);
    setActiveId(null);
  };

  if (!exam || !figures) {
    return (
      <AppFrame module="exam">
        <main className="review-workspace results-workspace results-loading">
          <h1>{t.loadingAttempt}</h1>
          {loadFailed && (
            <div className="results-load-failed">
              <p className="field-error" role="alert">
                {t.attemptLoadFailed}
              </p>
              <button type="button" className="secondary" onClick={() => navigate(examHomePath())}>
                {t.backToExamStudio}
              </button>
            </div>
          )}
        </main>
      </AppFrame>
    );
  }

  const retake = (shuffled: boolean) => {
    const draft = shuffled ? shuffleWithinSections(exam) : copyExamForRetake(exam);
    const state: ReviewRouteState = { accountId, draft, retake: true, takeRules: exam.rules };
    navigate(reviewPath(), { state });
  };

  const { pending, graded } = figures;
  const plan = exam.adaptivePlan;
  const openCount = exam.questions.filter(isOpenResponse).length;
  const elapsed = elapsedText(elapsedSeconds, durationSeconds, t.elapsedTimeValue);
  const first = currentPage * perPage;
  const pageQuestions = exam.questions.slice(first, first + perPage);
  const statusLine = gradingError !== null ? "" : grading ? gradingProgressText(progress, t) : t.gradingInProgress;

  return (
    <AppFrame module="exam">
      <main className="review-workspace results-workspace">
        <header className="results-header">
          <section className="exam-hero">
            <div>
              <p className="eyebrow">{t.resultsKicker}</p>
              <h1 dir="auto">{exam.templateName}</h1>
              {plan && (
                <span className="review-badge">
                  {isPartialAdaptive(exam, adaptiveState) ? t.partialAdaptiveExam : t.adaptiveResultLabel(plan.mode)}
                </span>
              )}
            </div>
            <div className="controls exam-header-actions">
              {graded && (
                <button type="button" className="secondary" onClick={() => retake(false)}>
                  {t.retakeAsIs}
                </button>
              )}
              {graded && canShuffleWithinSections(exam) && (
                <button type="button" className="secondary" onClick={() => retake(true)}>
                  {t.retakeNewOrder}
                </button>
              )}
              <button type="button" className="secondary" onClick={() => navigate(newExamPath())}>
                {t.buildAnotherTest}
              </button>
              <button type="button" className="primary" onClick={() => navigate(examHomePath())}>
                {t.backToExamStudio}
              </button>
            </div>
          </section>
          {pending && (
            <div className="grading-pending-banner" aria-busy={grading}>
              <div className="grading-pending-copy">
                <p>{t.gradingPendingBanner(openCount)}</p>
                <p className="grading-pending-status" role="status">
                  {statusLine}
                </p>
                {gradingError !== null && (
                  <p className="grading-pending-alert" role="alert">
                    {screenTextOf(gradingError, t.gradingErrorMessages) ?? localizedErrorMessage(gradingError, language)}
                  </p>
                )}
              </div>
              {gradingError !== null && (
                <div className="exam-header-actions">
                  <ErrorActionButton error={gradingError} />
                  <button type="button" className="secondary" onClick={runGrading}>
                    {t.retryGrading}
                  </button>
                </div>
              )}
            </div>
          )}
        </header>

        <div className="review-grid">
          <section className="builder-panel review-panel" aria-labelledby="results-review-heading">
            <p className="eyebrow" id="results-review-heading">
              {t.answerReviewHeading}
            </p>
            <nav className="review-jump-links results-question-nav" aria-labelledby="results-question-links">
              <h2 id="results-question-links">{t.questionLinksHeading}</h2>
              {exam.questions.map((question, index) => {
                const verdict = verdictOf(question, answers, figures);
                const label = verdictText(t, verdict);
                const flagged = Object.hasOwn(flags, question.id);
                const active = activeId === question.id;
                return (
                  <button
                    key={question.id}
                    type="button"
                    className={`verdict-${verdict}${active ? " active" : ""}`}
                    title={label}
                    aria-label={t.questionVerdictLabel(index + 1, flagged ? `${label}, ${t.flaggedLabel}` : label)}
                    aria-pressed={active}
                    onClick={() => showQuestion(index, question.id)}
                  >
                    <span className="verdict-sign" aria-hidden="true">
                      {VERDICT_SIGNS[verdict]}
                    </span>
                    <span>{index + 1}</span>
                    {flagged && (
                      <span className="question-flag-marker" aria-hidden="true">
                        ⚑
                      </span>
                    )}
                  </button>
                );
              })}
            </nav>

            <div className="review-section-grid">
              {pageQuestions.map((question, i) => (
                <ReviewCard
                  key={question.id}
                  t={t}
                  exam={exam}
                  question={question}
                  number={first + i + 1}
                  answers={answers}
                  flags={flags}
                  figures={figures}
                  active={activeId === question.id}
                  expanded={expanded[question.id] === true}
                  onToggle={() => setExpanded((all) => ({ ...all, [question.id]: !all[question.id] }))}
                  note={notes[question.id] ?? ""}
                  onNote={(text) => setNotes((all) => ({ ...all, [question.id]: text }))}
                  recheckingId={recheckingId}
                  recheckError={
                    recheckError === null
                      ? null
                      : (screenTextOf(recheckError, t.gradingErrorMessages) ?? localizedErrorMessage(recheckError, language))
                  }
                  onRecheck={() => void recheck(question.id)}
                />
              ))}
            </div>

            {pageCount > 1 && (
              <div className="review-page-stepper">
                <button type="button" className="secondary" disabled={currentPage === 0} onClick={() => turnTo(currentPage - 1)}>
                  {t.previousLabel}
                </button>
                <button
                  type="button"
                  className="secondary"
                  disabled={currentPage === pageCount - 1}
                  onClick={() => turnTo(currentPage + 1)}
                >
                  {t.nextLabel}
                </button>
              </div>
            )}
            <div className="review-pagination">
              {Array.from({ length: pageCount }, (_, n) => (
                <button
                  key={n}
                  type="button"
                  className={n === currentPage ? "active" : undefined}
                  aria-label={t.pageLabel(n + 1)}
                  aria-current={n === currentPage ? "page" : undefined}
                  onClick={() => turnTo(n)}
                />
              ))}
            </div>
          </section>

          <ScoreSidebar t={t} language={language} figures={figures} elapsed={elapsed} flash={flash} showDescriptions={showDescriptions} />
        </div>
      </main>
    </AppFrame>
  );
}

function verdictText(t: Dictionary, verdict: Verdict): string {
  switch (verdict) {
    case "no-answer":
      return t.noAnswerGiven;
    case "awaiting-grade":
      return t.pendingGradingChip;
    case "correct":
      return t.correctLabel;
    case "partial":
      return t.partialCreditLabel;
    default:
      return t.incorrectLabel;
  }
}

function sectionInstructionsFor(t: Dictionary, type: string | undefined): string {
  const table: Record<string, string> = t.sectionInstructions;
  return type !== undefined && Object.hasOwn(table, type) ? table[type] : t.sectionInstructions.generic;
}

const directionOf = (language: string | undefined) => (language === "he" ? "rtl" : "ltr");

interface ReviewCardProps {
  t: Dictionary;
  exam: ExamDraft;
  question: DraftQuestion;
  number: number;
  answers: AttemptAnswers;
  flags: AttemptQuestionFlags;
  figures: ResultsFigures;
  active: boolean;
  expanded: boolean;
  onToggle: () => void;
  note: string;
  onNote: (text: string) => void;
  recheckingId: string | null;
  recheckError: string | null;
  onRecheck: () => void;
}

function ReviewCard(props: ReviewCardProps) {
  const { t, exam, question, number, answers, flags, figures, active, expanded } = props;
  const section = exam.sections[question.sectionIndex];
  const contentDirection = directionOf(section?.contentLanguage ?? exam.contentLanguage);
  const flag = Object.hasOwn(flags, question.id) ? flags[question.id] : undefined;
  const answer = Object.hasOwn(answers, question.id) ? answers[question.id] : undefined;
  const result = figures.objectiveResults.get(question.id);
  const evaluation = figures.evaluations.get(question.id);

  let lines: ReactNode = null;
  let badges: ReactNode = null;
  let evaluationBlock: ReactNode = null;

  if (question.type === "multiple_choice" && result) {
    const choices = question.choices ?? [];
    const chosen = typeof answer === "number" && answer >= 0 && answer < choices.length ? choices[answer] : undefined;
    const correctChoice = question.correctChoiceIndex !== undefined ? choices[question.correctChoiceIndex] : undefined;
    lines = (
      <>
        <AnswerLine label={t.yourAnswerLabel} text={chosen} fallback={t.noAnswerGiven} direction={contentDirection} />
        {!result.correct && correctChoice !== undefined && (
          <AnswerLine label={t.correctAnswerLabel} text={correctChoice} direction={contentDirection} />
        )}
      </>
    );
    badges = <Badge secondary={!result.correct}>{result.correct ? t.correctLabel : t.incorrectLabel}</Badge>;
  } else if (question.type === "short_answer" && result) {
    const given = typeof answer === "string" && !isBlank(answer) ? trimWhiteSpace(answer) : undefined;
    const [firstAccepted, ...others] = question.acceptedAnswers ?? [];
    lines = (
      <>
        <AnswerLine label={t.yourAnswerLabel} text={given} fallback={t.noAnswerGiven} direction={contentDirection} />
        {firstAccepted !== undefined && <AnswerLine label={t.correctAnswerLabel} text={firstAccepted} direction={contentDirection} />}
        {others.length > 0 && (
          <AnswerLine label={t.alsoAcceptedLabel} text={others.join(", ")} direction={contentDirection} muted />
        )}
      </>
    );
    badges =
      given === undefined ? (
        <Badge secondary>{`${t.noAnswerGiven} · ${t.pointsValue(0)}`}</Badge>
      ) : (
        <Badge secondary={!result.correct}>{result.correct ? t.correctLabel : t.incorrectLabel}</Badge>
      );
  } else if (isOpenResponse(question)) {
    const written = typeof answer === "string" && answer !== "" ? answer : undefined;
    lines = <AnswerLine label={t.yourAnswerLabel} text={written} fallback={t.noAnswerGiven} direction="auto" preserveLines />;
    if (evaluation?.noAnswer === true) {
      badges = <Badge secondary>{`${t.noAnswerGiven} · ${t.pointsValue(0)}`}</Badge>;
    } else if (evaluation) {
      badges = (
        <>
          <Badge>
            <bdi dir="ltr">{`${formatPoints(evaluation.score)} / ${formatPoints(question.points)}`}</bdi>
          </Badge>
          {evaluation.confidence !== undefined && (
            <span className="muted open-evaluation-confidence">{`${t.confidenceLabel}: ${t.confidenceValue(evaluation.confidence)}`}</span>
          )}
        </>
      );
      evaluationBlock = (
        <EvaluationBlock
          {...props}
          evaluation={evaluation}
          rechecked={figures.entries.get(question.id)?.recheck !== undefined}
          contentDirection={exam.contentLanguage === "en" ? "ltr" : "rtl"}
        />
      );
    } else {
      badges = <Badge secondary>{t.pendingGradingChip}</Badge>;
    }
  }

  const long = question.prompt.length > LONG_PROMPT;
  return (
    <article id={`review-question-${question.id}`} className={`review-section-card${active ? " review-target-active" : ""}`}>
      <div className="review-section-copy">
        <strong>{t.questionProgressLabel(number, exam.questions.length)}</strong>
        <p className="muted">{sectionInstructionsFor(t, section?.type)}</p>
        <p className={`review-question-prompt${expanded ? " expanded" : ""}`} dir={contentDirection}>
          {question.prompt}
        </p>
        {long && (
          <button type="button" className="review-prompt-toggle" aria-expanded={expanded} onClick={props.onToggle}>
            {expanded ? t.showLessQuestion : t.showFullQuestion}
          </button>
        )}
        {lines}
        {flag && !isBlank(flag.note) && (
          <div className="review-flag-note">
            <strong>{t.yourQuestionFlagNote}</strong>
            <span dir="auto">{flag.note}</span>
          </div>
        )}
      </div>
      <div className="review-badge-stack">
        {flag && <Badge className="review-flag-badge">{`⚑ ${t.flaggedLabel}`}</Badge>}
        {badges}
      </div>
      {evaluationBlock}
    </article>
  );
}

function Badge({ secondary = false, className = "", children }: { secondary?: boolean; className?: string; children: ReactNode }) {
  const classes = ["review-badge", secondary ? "review-badge-secondary" : "", className].filter((c) => c !== "").join(" ");
  return <span className={classes}>{children}</span>;
}

interface AnswerLineProps {
  label: string;
  text: string | undefined;
  fallback?: string;
  direction: "ltr" | "rtl" | "auto";
  muted?: boolean;
  preserveLines?: boolean;
}

function AnswerLine({ label, text, fallback, direction, muted = false, preserveLines = false }: AnswerLineProps) {
  const classes = ["review-answer-line", muted ? "muted" : "", preserveLines ? "review-answer-text" : ""].filter((c) => c !== "").join(" ");
  return (
    <p className={classes}>
      <strong>{label}: </strong>
      {text === undefined ? fallback : <bdi dir={direction}>{text}</bdi>}
    </p>
  );
}

interface EvaluationBlockProps extends ReviewCardProps {
  evaluation: Evaluation;
  rechecked: boolean;
  contentDirection: "ltr" | "rtl";
}

function EvaluationBlock({ t, question, evaluation, rechecked, contentDirection, note, onNote, recheckingId, recheckError, onRecheck }: EvaluationBlockProps) {
  const mine = recheckingId === question.id;
  const disabled = rechecked || recheckingId !== null;
  const feedback = evaluation.overallFeedback ?? "";
  const advice = evaluation.improvementAdvice ?? "";
  const modelAnswer = question.modelAnswer ?? "";
  const noteId = `recheck-note-${question.id}`;
  return (
    <div className="open-evaluation">
      <details className="open-evaluation-details">
        <summary>{t.rubricHeading}</summary>
        <div className="open-evaluation-detail-copy">
          {(evaluation.criteria ?? []).map((criterion, i) => (
            <p key={i} className="muted" dir="auto">
              {`${criterion.criterion}: ${formatPoints(criterion.points)} — ${criterion.comment}`}
            </p>
          ))}
        </div>
      </details>
      <div className="evaluation-copy-block">
        <div className="copy-block-heading">
          <h3>{t.feedbackHeading}</h3>
          <CopyTextButton value={feedback} t={t} />
        </div>
        <p className="muted" dir="auto">
          {feedback}
        </p>
      </div>
      <div className="evaluation-copy-block">
        <div className="copy-block-heading">
          <h3>{t.improvementAdviceHeading}</h3>
          <CopyTextButton value={advice} t={t} />
        </div>
        <p className="muted" dir="auto">
          {advice}
        </p>
      </div>
      <details className="open-evaluation-details">
        <summary>{t.modelAnswerLabel}</summary>
        <div className="open-evaluation-detail-copy">
          <div className="copy-block-heading">
            <p className="muted" dir={contentDirection}>
              {modelAnswer}
            </p>
            <CopyTextButton value={modelAnswer} t={t} />
          </div>
        </div>
      </details>
      <textarea
        id={noteId}
        className="recheck-note"
        placeholder={t.recheckNotePlaceholder}
        aria-label={t.recheckNotePlaceholder}
        dir="auto"
        maxLength={RECHECK_NOTE_LIMIT}
        value={note}
        disabled={disabled}
        onChange={(event) => onNote(event.target.value)}
      />
      <div className="exam-header-actions">
        <button type="button" className="secondary" disabled={disabled} onClick={onRecheck}>
          {rechecked ? t.recheckUsed : mine ? t.rechecking : t.requestRecheck}
        </button>
      </div>
      {recheckError !== null && (
        <p className="field-error" role="alert">
          {recheckError}
        </p>
      )}
    </div>
  );
}

/** A note long enough to argue a point; the whole of it goes to the model. */
const RECHECK_NOTE_LIMIT = 1000;

interface ScoreSidebarProps {
  t: Dictionary;
  language: Language;
  figures: ResultsFigures;
  elapsed: string | null;
  flash: boolean;
  showDescriptions: boolean;
}

function ScoreSidebar({ t, language, figures, elapsed, flash, showDescriptions }: ScoreSidebarProps) {
  const { pending, estimate, percent, band, shownScore, shownTotal, sectionTotals, strengths } = figures;
  const kicker = pending ? t.objectiveScoreSoFar : estimate !== null ? t.amirnetEstimateHeadline : t.overallScoreLabel;
  return (
    <aside className={`builder-panel review-sidebar${flash ? " totals-updated" : ""}`}>
      <p className="eyebrow">{kicker}</p>
      <div className="score-percent-primary">
        <h2>{estimate !== null ? estimate : formatPercent(percent)}</h2>
        {!pending && showDescriptions && <span className="grade-band-chip">{gradeBandLabel(language, band)}</span>}
      </div>
      {estimate !== null && <p className="muted">{t.amirnetEstimateDisclaimer}</p>}
      <p className="muted score-points-secondary results-score-line">
        <bdi dir="ltr">
          {estimate !== null && `${formatPercent(percent)} · `}
          {`${formatPoints(shownScore)} / ${formatPoints(shownTotal)}`}
          {elapsed !== null && (
            <span className="results-elapsed-inline">
              {" · "}
              <bdi dir={textDirectionFor(language)}>
                <ClockText text={elapsed} />
              </bdi>
            </span>
          )}
        </bdi>
      </p>
      <div className="review-side-stack">
        {elapsed !== null && (
          <div className="review-side-card">
            <strong>{t.elapsedTime}</strong>
            <span>
              <ClockText text={elapsed} />
            </span>
          </div>
        )}
        {sectionTotals.map((total) => (
          <div key={total.sectionIndex} className="review-side-card">
            <strong dir="auto">{total.title}</strong>
            <span>
              <bdi dir="ltr">
                {`${formatPercent(percentScore(total.earnedPoints, total.possiblePoints))} (${formatPoints(total.earnedPoints)} / ${formatPoints(total.possiblePoints)})`}
              </bdi>
            </span>
            {strengths.hasSpread && total.sectionIndex === strengths.weakest.sectionIndex && (
              <small className="muted">{t.weakestSectionLabel}</small>
            )}
            {strengths.hasSpread &&
              total.sectionIndex !== strengths.weakest.sectionIndex &&
              total.sectionIndex === strengths.strongest.sectionIndex && <small className="muted">{t.strongestSectionLabel}</small>}
          </div>
        ))}
      </div>
    </aside>
  );
}

/**
 * A sentence with clock values in it ("3:16 מתוך 10:00"): each clock is isolated left to right, the words
 * around them keep the sentence's own direction.
 */
function ClockText({ text }: { text: string }) {
  return text.split(/(\d+:\d{2})/).map((part, i) => (i % 2 === 1 ? <bdi key={i} dir="ltr">{part}</bdi> : part));
}

/** Copies a text to the clipboard and says so for two seconds. */
export function CopyTextButton({ value, t }: { value: string; t: Pick<Dictionary, "copied" | "copyText"> }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = async () => {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard || typeof clipboard.writeText !== "function") return;
    try {
      await clipboard.writeText(value);
    } catch {
      return;
    }
    if (!mounted.current) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };

  const label = copied ? t.copied : t.copyText;
  return (
    <button type="button" className="copy-text-button" title={label} aria-label={label} onClick={() => void copy()}>
      <span className={`copy-icon-state ${copied ? "inactive" : "active"}`} aria-hidden="true">
        ⧉
      </span>
      <span className={`copy-icon-state copy-icon-check ${copied ? "active" : "inactive"}`} aria-hidden="true">
        ✓
      </span>
    </button>
  );
}
