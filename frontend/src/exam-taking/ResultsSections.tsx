// The sections of the results screen: the grading banner, the question links, one question's review card with
// its evaluation and re-check, the page controls, and the score sidebar.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { screenTextOf } from "../foundation/account-service/cloudErrors";
import type { Dictionary } from "../foundation/dictionary";
import type { AttemptAnswers, AttemptQuestionFlags } from "../foundation/exam/attemptRepository";
import type { DraftQuestion, ExamDraft } from "../foundation/exam/examDocument";
import { percentScore } from "../foundation/exam/examModel";
import { isBlank, trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { formatPercent, formatPoints } from "../foundation/formatting";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { NoAiSourceNotice } from "../foundation/task-errors/NoAiSourceNotice";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { gradeBandLabel, textDirectionFor, type Language } from "../foundation/text";
import { gradingProgressText, type Evaluation } from "./grading";
import { isOpenResponse, LONG_PROMPT, verdictOf, VERDICT_SIGNS, type ResultsFigures, type Verdict } from "./resultsModel";

export interface GradingBannerProps {
  t: Dictionary;
  openCount: number;
  grading: boolean;
  progress: string;
  gradingError: unknown;
  /** No AI source is usable: a retry could only fail the same way. */
  noAiSource: boolean;
  onRetry(): void;
}

/**
 * While open answers wait for their grade: how many, how the grading goes, and a failure with its remedies
 * (the banner then says the grading stopped).
 */
export function GradingBanner({ t, openCount, grading, progress, gradingError, noAiSource, onRetry }: GradingBannerProps) {
  const failed = gradingError !== null;
  const statusLine = failed ? "" : grading ? gradingProgressText(progress, t) : t.gradingInProgress;
  return (
    <div className="grading-pending-banner" aria-busy={grading && !failed}>
      <div className="grading-pending-copy">
        <p>{failed ? t.gradingStoppedBanner(openCount) : t.gradingPendingBanner(openCount)}</p>
        <p className="grading-pending-status" role="status">
          {statusLine}
        </p>
        {failed && (
          <div className="grading-pending-alert">
            <TaskErrorLine error={gradingError} text={screenTextOf(gradingError, t.gradingErrorMessages)} />
          </div>
        )}
      </div>
      {gradingError !== null && (
        <div className="exam-header-actions">
          <ErrorActionButton error={gradingError} />
          <button type="button" className="secondary" disabled={noAiSource} onClick={onRetry}>
            {t.retryGrading}
          </button>
        </div>
      )}
    </div>
  );
}

export interface QuestionLinksProps {
  t: Dictionary;
  exam: ExamDraft;
  answers: AttemptAnswers;
  flags: AttemptQuestionFlags;
  figures: ResultsFigures;
  activeId: string | null;
  onShow(index: number, id: string): void;
}

/** A link to every question, signed with its verdict and its flag. */
export function QuestionLinks({ t, exam, answers, flags, figures, activeId, onShow }: QuestionLinksProps) {
  return (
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
            onClick={() => onShow(index, question.id)}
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
  );
}

/** The stepper (when there is more than one page) and a dot per page. */
export function PageControls({ t, currentPage, pageCount, turnTo }: { t: Dictionary; currentPage: number; pageCount: number; turnTo(page: number): void }) {
  return (
    <>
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
    </>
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

export interface ReviewCardProps {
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
  /** The last re-check's failure, null when there is none. */
  recheckError: unknown;
  /** No AI source is usable: a re-check is not offered, and the card says what to set up. */
  noAiSource: boolean;
  onRecheck: () => void;
}

export function ReviewCard(props: ReviewCardProps) {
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

function EvaluationBlock(props: EvaluationBlockProps) {
  const { t, question, evaluation, rechecked, contentDirection, note, onNote, recheckingId, recheckError, noAiSource, onRecheck } = props;
  const mine = recheckingId === question.id;
  const disabled = rechecked || recheckingId !== null || noAiSource;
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
      {noAiSource && !rechecked && <NoAiSourceNotice />}
      {recheckError !== null && (
        <div className="field-error">
          <TaskErrorLine error={recheckError} text={screenTextOf(recheckError, t.gradingErrorMessages)} />
        </div>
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

export function ScoreSidebar({ t, language, figures, elapsed, flash, showDescriptions }: ScoreSidebarProps) {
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
