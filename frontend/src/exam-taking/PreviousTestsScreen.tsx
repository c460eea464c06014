import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { listAttempts, type AttemptListEntry } from "../foundation/exam/attemptRepository";
import { findBuiltInTemplate } from "../foundation/exam/builtInTemplates";
import { sectionInstructionsOrFallback } from "../foundation/exam/examModel";
import { formatDateTime, formatDayMonth, formatPercent, formatPoints, isSameLocalDay } from "../foundation/formatting";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { examHomePath, resultsPath } from "../foundation/routes";
import { loadAccountPrefs } from "../foundation/settings/settingsRepository";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import { groupAttemptsByTemplate, visibleAttempts, type HistoryAttempt, type HistoryGroup } from "./attemptHistory";
import { cachedPreviousTests, rememberPreviousTests } from "./dashboardCache";
import "./dashboard.css";
import "./previousTests.css";

/** The graded attempts grouped by test, each a pill that opens its results. */
export function PreviousTestsScreen() {
  const accountId = useAccountId();
  return (
    <AppFrame module="exam">
      {accountId === null ? <main className="exam-workspace" /> : <PreviousTests key={accountId} accountId={accountId} />}
    </AppFrame>
  );
}

const numberOr0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function deltaSign(delta: number): string {
  if (delta > 0) return "+";
  if (delta < 0) return "\u2212";
  return "±";
}

function PreviousTests({ accountId }: { accountId: string }) {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language) as Language;
  const navigate = useNavigate();
  const [attempts, setAttempts] = useState<AttemptListEntry[]>(() => cachedPreviousTests(accountId) ?? []);
  const [loading, setLoading] = useState(() => cachedPreviousTests(accountId) === null);
  const [expanded, setExpanded] = useState<string[]>([]);
  const [showGradeDescriptions, setShowGradeDescriptions] = useState(false);

  useEffect(() => {
    let live = true;
    listAttempts(accountId).then(
      (list) => {
        if (!live) return;
        setAttempts(list);
        rememberPreviousTests(accountId, list);
        setLoading(false);
      },
      () => {
        if (!live) return;
        // A cached list of this account stays; without one the screen shows that there is nothing.
        if (cachedPreviousTests(accountId) === null) setAttempts([]);
        setLoading(false);
      },
    );
    loadAccountPrefs(accountId).then(
      (prefs) => live && setShowGradeDescriptions(prefs.showGradeDescriptions),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [accountId]);

  const groups = useMemo(() => groupAttemptsByTemplate(attempts), [attempts]);

  return (
    <main className="exam-workspace previous-tests">
      <section className="exam-hero">
        <div>
          <p className="eyebrow">{t.examStudio}</p>
          <h1>{t.previousTests}</h1>
          <p className="lead">{t.previousTestsLead}</p>
        </div>
        <button type="button" className="secondary" onClick={() => navigate(examHomePath())}>
          {t.backToDashboard}
        </button>
      </section>
      <div className="history-group-stack">
        {loading && groups.length === 0 ? (
          <p className="history-muted" aria-busy="true">
            {t.previousTestsLoading}
          </p>
        ) : groups.length > 0 ? (
          groups.map((group) => (
            <HistoryGroupCard
              key={group.templateId}
              group={group}
              t={t}
              language={language}
              expanded={expanded.includes(group.templateId)}
              showGradeDescriptions={showGradeDescriptions}
              onExpand={() => setExpanded((list) => [...list, group.templateId])}
              onOpen={(attempt) =>
                navigate(resultsPath(attempt.id), { state: { attemptId: attempt.id, accountId, status: attempt.status } })
              }
            />
          ))
        ) : (
          <p className="history-muted">{t.noGradedAttemptsYet}</p>
        )}
      </div>
    </main>
  );
}

function groupTitle(group: HistoryGroup, t: Dictionary, language: Language): string {
  const builtIn = findBuiltInTemplate(group.templateId, language);
  if (builtIn) return builtIn.name;
  return group.snapshotName !== "" ? group.snapshotName : t.templateUnavailable;
}

function HistoryGroupCard(props: {
  group: HistoryGroup;
  t: Dictionary;
  language: Language;
  expanded: boolean;
  showGradeDescriptions: boolean;
  onExpand: () => void;
  onOpen: (attempt: AttemptListEntry) => void;
}) {
  const { group, t, language } = props;
  const { shown, hidden } = visibleAttempts(group, props.expanded);
  const count = group.attempts.length;
  return (
    <article className="history-group">
      <div className="history-group-head">
        <h2 dir="auto">{groupTitle(group, t, language)}</h2>
        <p>
          {t.completedAttemptsCount(count)}
          {count >= 2 ? ` · ${t.bestScoreValue(group.bestPercent)}` : ""}
        </p>
      </div>
      <div className="history-pill-row">
        {hidden > 0 && (
          <button type="button" className="history-more-pill" onClick={props.onExpand}>
            {t.showOlderAttempts(hidden)}
          </button>
        )}
        {shown.map((item, i) => (
          <HistoryPill
            key={item.attempt.id}
            item={item}
            newest={i === shown.length - 1}
            delta={i === shown.length - 1 ? group.latestDelta : null}
            t={t}
            language={language}
            showGradeDescriptions={props.showGradeDescriptions}
            onOpen={() => props.onOpen(item.attempt)}
          />
        ))}
      </div>
      {count === 1 && <p className="history-muted">{t.singleAttemptHint}</p>}
    </article>
  );
}

function HistoryPill(props: {
  item: HistoryAttempt;
  newest: boolean;
  delta: number | null;
  t: Dictionary;
  language: Language;
  showGradeDescriptions: boolean;
  onOpen: () => void;
}) {
  const { item, t, language, delta } = props;
  const { attempt } = item;
  const when = attempt.submitted_at ?? attempt.started_at;
  const tooltip = [
    sectionInstructionsOrFallback(attempt.topic, language),
    `${formatPoints(numberOr0(attempt.score))} / ${formatPoints(numberOr0(attempt.total_points))}`,
    formatDateTime(when, language),
  ].join(" · ");
  const classes = ["history-pill", `history-band-${item.band}`, props.newest ? "history-pill-newest" : ""].filter(Boolean).join(" ");
  const deltaClass = delta === null ? "" : delta > 0 ? " history-delta-up" : delta < 0 ? " history-delta-down" : "";
  return (
    <button type="button" className={classes} title={tooltip} onClick={props.onOpen}>
      <span className="history-pill-score">
        <strong>{formatPercent(item.percent)}</strong>
        {delta !== null && (
          <span className={`history-delta${deltaClass}`} dir="ltr" aria-label={t.deltaFromPreviousAttempt(deltaSign(delta), Math.abs(delta))}>
            {deltaSign(delta)}
            {Math.abs(delta)}
          </span>
        )}
      </span>
      <span className="history-pill-when">
        {props.showGradeDescriptions ? `${t.gradeBandLabel(item.band)} · ` : ""}
        {isSameLocalDay(when) ? t.todayLabel : formatDayMonth(when, language)}
      </span>
    </button>
  );
}
