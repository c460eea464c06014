import { useEffect, useMemo } from "react";
import { useNavigate, useLocation } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import type { AttemptAnswers, AttemptQuestionFlags } from "../foundation/exam/attemptRepository";
import type { ResultsRouteState, ReviewRouteState } from "../foundation/exam/routeStates";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { isUnusableHostedChoice } from "../foundation/settings/providerSettings";
import { useStoredAiChoice } from "../foundation/settings/storedAiChoice";
import { examHomePath, newExamPath, reviewPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import { canShuffleWithinSections, copyExamForRetake, gradingRecordOf, shuffleWithinSections } from "./grading";
import { useNarrowLayout } from "./narrowLayout";
import { GradingBanner, PageControls, QuestionLinks, ReviewCard, ScoreSidebar } from "./ResultsSections";
import { elapsedText, hasOpenResponse, isOpenResponse, isPartialAdaptive, resultsFigures } from "./resultsModel";
import {
  readResultsState,
  useAiGrading,
  useGradeDescriptions,
  useRecheck,
  useResultsAttempt,
  useResultsPages,
  useTotalsFlash,
} from "./resultsState";
import "./results.css";

/**
 * The outcome of one attempt: score, band, section totals, every answer's verdict, AI grading and re-check. Its
 * state is in `resultsState.ts`, its sections in `ResultsSections.tsx`.
 */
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

  const { loaded, setLoaded, loadFailed, live } = useResultsAttempt(route, accountId);
  const showDescriptions = useGradeDescriptions(accountId);
  const noAiSource = isUnusableHostedChoice(useStoredAiChoice(accountId));

  const { attemptId } = route;
  // A stored attempt is shown only as stored; the hand-over's own contents serve an exam taken without one.
  const handedOver = attemptId === undefined ? route : null;
  const exam = loaded?.exam ?? handedOver?.draft;
  const attempt = loaded?.attempt;
  const answers = useMemo<AttemptAnswers>(() => (attempt ? attempt.answers_json : (handedOver?.answers ?? {})), [attempt, handedOver]);
  const flags: AttemptQuestionFlags = attempt ? attempt.question_flags_json : (handedOver?.questionFlags ?? {});
  const adaptiveState: unknown = attempt ? attempt.adaptive_state_json : handedOver?.adaptiveState;
  const durationSeconds = attempt ? attempt.duration_seconds : handedOver?.durationSeconds;
  const elapsedSeconds = attempt ? attempt.elapsed_seconds : handedOver?.elapsedSeconds;
  // Unknown until a stored attempt arrives: nothing is graded, and nothing flashes, on the hand-over's word.
  const status =
    attempt?.status ??
    (handedOver === null ? "" : handedOver.status !== "" ? handedOver.status : exam && hasOpenResponse(exam) ? "grading_pending" : "graded");

  const figures = useMemo(() => {
    if (!exam) return null;
    const record = gradingRecordOf(attempt ? attempt.grading_json : handedOver?.grading, exam, answers);
    return resultsFigures({ exam, record, status, attemptScore: attempt?.score, attemptTotal: attempt?.total_points });
  }, [exam, attempt, handedOver, answers, status]);

  const needsGrading = exam !== undefined && hasOpenResponse(exam) && status === "grading_pending";
  const grading = useAiGrading({ accountId, attemptId, language, live, setLoaded, needsGrading });
  const flash = useTotalsFlash(status);
  const rechecks = useRecheck({ accountId, attemptId, language, live, setLoaded });
  const pages = useResultsPages(exam?.questions.length ?? 0, narrow);
  const { currentPage, perPage } = pages;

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
  const elapsed = elapsedText(elapsedSeconds, durationSeconds, t.elapsedTimeValue);
  const first = currentPage * perPage;
  const pageQuestions = exam.questions.slice(first, first + perPage);
  const { recheckError } = rechecks;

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
            <GradingBanner
              t={t}
              openCount={exam.questions.filter(isOpenResponse).length}
              grading={grading.grading}
              progress={grading.progress}
              gradingError={grading.gradingError}
              noAiSource={noAiSource}
              onRetry={grading.runGrading}
            />
          )}
        </header>

        <div className="review-grid">
          <section className="builder-panel review-panel" aria-labelledby="results-review-heading">
            <p className="eyebrow" id="results-review-heading">
              {t.answerReviewHeading}
            </p>
            <QuestionLinks t={t} exam={exam} answers={answers} flags={flags} figures={figures} activeId={pages.activeId} onShow={pages.showQuestion} />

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
                  active={pages.activeId === question.id}
                  expanded={pages.expanded[question.id] === true}
                  onToggle={() => pages.toggleExpanded(question.id)}
                  note={rechecks.notes[question.id] ?? ""}
                  onNote={(text) => rechecks.setNote(question.id, text)}
                  recheckingId={rechecks.recheckingId}
                  recheckError={recheckError}
                  noAiSource={noAiSource}
                  onRecheck={() => void rechecks.recheck(question.id)}
                />
              ))}
            </div>

            <PageControls t={t} currentPage={currentPage} pageCount={pages.pageCount} turnTo={pages.turnTo} />
          </section>

          <ScoreSidebar t={t} language={language} figures={figures} elapsed={elapsed} flash={flash} showDescriptions={showDescriptions} />
        </div>
      </main>
    </AppFrame>
  );
}
