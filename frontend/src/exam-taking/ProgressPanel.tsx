import { useNavigate } from "react-router";
import type { LocalProgressActivity } from "../platform";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { gradeBandFor, percentScore } from "../foundation/exam/examModel";
import { formatDuration, formatPercent, formatPoints } from "../foundation/formatting";
import { flashcardsPath, wordBankPath } from "../foundation/routes";
import { textDirectionFor, type Language } from "../foundation/text";
import type { WeeklyWordsProgress } from "./dashboardCache";
import type { ProgressSnapshot } from "./progressSummary";

// The lower half of the exam home: the progress snapshot drawn as it is, ranking and inferring nothing, and
// the weekly words card for a learner with the English focus.

export interface ProgressPanelProps {
  snapshot: ProgressSnapshot;
  weekly: WeeklyWordsProgress | null;
  showGradeDescriptions: boolean;
  language: Language;
}

const TRAIL_WIDTH = 430;
const round2 = (x: number) => Number(x.toFixed(2));

/** The trail's points in its 430 × 42 box: spread from x 8 to 422, 0 % at y 38 and 100 % at y 7. */
export function trailPoints(percents: readonly number[]): Array<[number, number]> {
  const n = percents.length;
  return percents.map((percent, i) => [
    n === 1 ? TRAIL_WIDTH / 2 : round2(8 + (i * 414) / (n - 1)),
    round2(38 - percent * 0.31),
  ]);
}

// More labels than this run into one another under the trail (and, by the thousand, take most of the home's
// layout): a longer history is labelled at this many evenly chosen scores, the first and the latest among them,
// so that each label still stands under its point.
const MOST_TRAIL_LABELS = 12;

/** Which scores of `count` get a label under the trail. */
export function trailLabelIndexes(count: number): number[] {
  if (count <= MOST_TRAIL_LABELS) return Array.from({ length: count }, (_, i) => i);
  return Array.from({ length: MOST_TRAIL_LABELS }, (_, k) => Math.round((k * (count - 1)) / (MOST_TRAIL_LABELS - 1)));
}

function typeLabel(t: Dictionary, type: string): string {
  const labels: Record<string, string> = {
    sentence_completion: t.sentenceCompletion,
    restatement: t.restatementLabel,
    reading_comprehension: t.readingComprehension,
    multiple_choice: t.multipleChoice,
    true_false: t.trueFalse,
    short_answer: t.shortAnswer,
    open_response: t.openResponse,
  };
  return Object.hasOwn(labels, type) ? labels[type] : type;
}

function signedDelta(delta: number): string {
  return delta > 0 ? `+${delta}` : String(delta);
}

function ActivityTable({ t, recent, lifetime, language }: { t: Dictionary; recent: LocalProgressActivity; lifetime: LocalProgressActivity; language: Language }) {
  const rows: Array<[string, string, string]> = [
    [t.completed, String(recent.completed_attempts), String(lifetime.completed_attempts)],
    [t.questionsAnswered, String(recent.answered_questions), String(lifetime.answered_questions)],
    [t.activeTime, formatDuration(recent.active_seconds, language), formatDuration(lifetime.active_seconds, language)],
  ];
  return (
    <div className="local-progress-activity" role="table" aria-label={t.activity}>
      <div role="row">
        <span role="columnheader">{t.activity}</span>
        <span role="columnheader" className="local-progress-muted">
          {t.lastThirtyDays}
        </span>
        <span role="columnheader" className="local-progress-muted">
          {t.allTime}
        </span>
      </div>
      {rows.map(([label, recentValue, lifetimeValue]) => (
        <div role="row" key={label}>
          <span role="rowheader">{label}</span>
          <span role="cell">{recentValue}</span>
          <span role="cell">{lifetimeValue}</span>
        </div>
      ))}
    </div>
  );
}

function Fact({ label, value, note }: { label: string; value: string; note: string }) {
  return (
    <div>
      <span>{label}</span>
      <strong>{value}</strong>
      <small>{note}</small>
    </div>
  );
}

export function ProgressPanel({ snapshot, weekly, showGradeDescriptions, language }: ProgressPanelProps) {
  const t = useDictionary();
  const navigate = useNavigate();
  const { latest, cohort, timing, vocabulary } = snapshot;
  const percents = (cohort?.scores ?? []).map((s) => percentScore(s.score, s.total_points));
  const result = latest ? gradeBandFor(latest.score, latest.total_points, latest.grade_scale) : null;
  const best = percents.length > 0 ? Math.max(...percents) : null;
  const comparison = latest !== null && cohort !== null && cohort.comparable_count > 1;
  const delta = result && percents.length >= 2 ? result.percent - percents[percents.length - 2] : null;
  const lead = !latest ? t.localProgressEmptyLead : cohort?.comparable_count === 1 ? t.firstCompletedTestSaved : t.localProgressLead;
  const lifetime = snapshot.activity_lifetime;

  const classes = ["local-progress-ledger", latest ? "" : "empty"].filter(Boolean).join(" ");
  return (
    <section className={classes} aria-labelledby="local-progress-heading" data-best-percent={best ?? undefined}>
      <header className="local-progress-head">
        <div>
          <h2 id="local-progress-heading">{t.localProgress}</h2>
          <p>{lead}</p>
        </div>
        {cohort && (
          // The line keeps the interface's direction; the stored name keeps its own inside it.
          <span className="local-progress-cohort" dir={textDirectionFor(language)}>
            <bdi>{cohort.template_name}</bdi> · {t.questionCount(cohort.question_count)}{" "}
            <span>{t.comparableTestCount(cohort.comparable_count)}</span>
          </span>
        )}
      </header>

      {comparison && result && (
        <>
          <div className="local-progress-score-strip">
            <div className="local-progress-score">
              <span className="local-progress-score-label">{t.latestScore}</span>
              <strong>
                {result.percent}
                <small>
                  %{showGradeDescriptions ? ` · ${t.gradeBandLabel(result.band)}` : ""}
                </small>
              </strong>
            </div>
            <div className="local-progress-trail" dir="ltr">
              <svg viewBox={`0 0 ${TRAIL_WIDTH} 42`} role="img" aria-label={t.scoreHistoryLabel(percents)} preserveAspectRatio="none">
                {[
                  { stroke: "rgba(220,232,202,.28)", width: 8 },
                  { stroke: "currentColor", width: 2.5 },
                ].map((line) => (
                  <polyline
                    key={line.width}
                    points={trailPoints(percents).map(([x, y]) => `${x},${y}`).join(" ")}
                    fill="none"
                    stroke={line.stroke}
                    strokeWidth={line.width}
                    strokeLinecap="round"
                    strokeLinejoin="round"
                  />
                ))}
              </svg>
              <div className="local-progress-trail-labels" aria-hidden="true">
                {trailLabelIndexes(percents.length).map((i) => (
                  <span key={i}>{formatPercent(percents[i])}</span>
                ))}
              </div>
            </div>
            {delta !== null && (
              <div className="local-progress-delta">
                <strong dir="ltr">{signedDelta(delta)}</strong>
                <span>{t.percentagePointsFromPrevious}</span>
              </div>
            )}
          </div>

          <div className="local-progress-detail-grid">
            {snapshot.question_types.length > 0 && (
              <section className="local-progress-panel">
                <header className="local-progress-head">
                  <h3>{t.questionTypePerformance}</h3>
                  <p>{t.unansweredIncluded}</p>
                </header>
                <div className="local-progress-type-rows">
                  {snapshot.question_types.map((type) => {
                    const label = typeLabel(t, type.question_type);
                    const value =
                      type.score_kind === "points"
                        ? `${formatPoints(type.earned)} / ${formatPoints(type.possible)} ${t.pointsShort}`
                        : `${type.earned} / ${type.possible} · ${formatPercent(type.percent)}`;
                    return (
                      <div className="local-progress-type-row" key={type.question_type} title={label}>
                        <span className="local-progress-type-label">{label}</span>
                        <span className="local-progress-bar" aria-hidden="true">
                          <span style={{ width: `${Math.min(100, Math.max(0, type.percent))}%` }} />
                        </span>
                        <span className="local-progress-type-value" dir="ltr">
                          {value}
                        </span>
                      </div>
                    );
                  })}
                </div>
              </section>
            )}
            <section className={snapshot.question_types.length > 0 ? "local-progress-panel" : "local-progress-panel wide"}>
              <header className="local-progress-head">
                <h3>{t.timingAndActivity}</h3>
                <p>{t.validTrackedTimeOnly}</p>
              </header>
              {timing && (
                <div className="local-progress-timing">
                  <Fact label={t.activeTime} value={formatDuration(timing.active_seconds, language)} note={t.latestTest} />
                  <Fact label={t.perQuestion} value={t.secondsShort(timing.seconds_per_question)} note={t.wholeTestAverage} />
                  {timing.time_used_percent !== null && (
                    <Fact label={t.timeUsed} value={formatPercent(timing.time_used_percent)} note={t.timedTest} />
                  )}
                </div>
              )}
              <ActivityTable t={t} recent={snapshot.activity_30_days} lifetime={lifetime} language={language} />
            </section>
          </div>
        </>
      )}

      {latest && !comparison && result && (
        <div className="local-progress-single">
          <div className="local-progress-result">
            <strong className="local-progress-result-percent">{formatPercent(result.percent)}</strong>
            <h3>{t.firstResultRecorded}</h3>
            <p>{t.firstResultBody}</p>
          </div>
          <section className="local-progress-panel">
            <header className="local-progress-head">
              <h3>{t.activity}</h3>
              <p>{t.allTime}</p>
            </header>
            <div className="local-progress-facts">
              <Fact label={t.completed} value={String(lifetime.completed_attempts)} note={t.testsLabel(lifetime.completed_attempts)} />
              <Fact label={t.answered} value={String(lifetime.answered_questions)} note={t.ofQuestions(lifetime.total_questions)} />
              <Fact label={t.activeTime} value={formatDuration(lifetime.active_seconds, language)} note={t.tracked} />
            </div>
            {timing && (
              <div className="local-progress-timing-note">
                <strong>{t.timingComparisonNeedsAnotherTest}</strong>
                <p>{t.timingComparisonBody}</p>
              </div>
            )}
          </section>
        </div>
      )}

      {!latest && (
        <div className="local-progress-empty">
          <span className="local-progress-empty-mark" aria-hidden="true">
            R
          </span>
          <h3>{t.localProgressEmptyTitle}</h3>
          <p>{t.localProgressEmptyBody}</p>
        </div>
      )}

      {vocabulary && weekly && (
        <div className="local-progress-vocabulary">
          <div className="local-progress-vocabulary-copy">
            <strong>{t.weeklyWords}</strong>
            <span>{weekly.learned > 0 ? t.currentWordBankState : t.noWeeklyWordsLearnedYet}</span>
          </div>
          <div className="local-progress-vocabulary-meter">
            <div>
              <span>{t.thisWeek}</span> <strong>{t.weeklyLearned(weekly.learned, weekly.total)}</strong>
            </div>
            <span className="local-progress-bar" aria-hidden="true">
              <span style={{ width: `${weeklyPercent(weekly)}%` }} />
            </span>
          </div>
          <p className="local-progress-vocabulary-meta">{t.learnedAndPersonal(vocabulary.learned_words, vocabulary.personal_words)}</p>
          <div className="local-progress-vocabulary-actions">
            <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
              {t.openWordBank}
            </button>
            <button type="button" className="primary" disabled={weekly.total === 0} onClick={() => navigate(flashcardsPath({ pool: "week" }))}>
              {t.practiceWeeklyWords}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

const weeklyPercent = (weekly: WeeklyWordsProgress) =>
  weekly.total === 0 ? 0 : Math.min(100, Math.max(0, (weekly.learned / weekly.total) * 100));

/** Shown in place of the vocabulary strip when the snapshot has no vocabulary. */
export function WeeklyWordsCard({ weekly }: { weekly: WeeklyWordsProgress }) {
  const t = useDictionary();
  const navigate = useNavigate();
  return (
    <section className="wordbank-dashboard-card" aria-label={t.weeklyWords}>
      <div>
        <strong>{t.weeklyWords}</strong>
        <span>{weekly.total > 0 ? t.weeklyWordProgress(weekly.learned, weekly.total) : t.weeklyWordsEmpty}</span>
      </div>
      <div className="wordbank-dashboard-actions">
        <button type="button" className="primary" disabled={weekly.total === 0} onClick={() => navigate(flashcardsPath({ pool: "week" }))}>
          {t.practiceWeeklyWords}
        </button>
        <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
          {t.openWordBank}
        </button>
      </div>
    </section>
  );
}
