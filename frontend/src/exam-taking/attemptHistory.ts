// The graded attempts grouped by test template, for the previous tests screen: each group oldest to newest,
// the groups newest first.
import type { AttemptListEntry } from "../foundation/exam/attemptRepository";
import { gradeBandFor } from "../foundation/exam/examModel";
import type { GradeBand } from "../foundation/text";

/** Pills a group shows until its older attempts are asked for. */
export const VISIBLE_ATTEMPTS = 8;

export interface HistoryAttempt {
  attempt: AttemptListEntry;
  percent: number;
  band: GradeBand;
}

export interface HistoryGroup {
  templateId: string;
  /** The newest attempt's template name, trimmed. */
  snapshotName: string;
  /** Oldest first. */
  attempts: HistoryAttempt[];
  bestPercent: number;
  /** Newest percent minus the one before it; null for a single attempt. */
  latestDelta: number | null;
}

export function attemptOrderKey(attempt: Pick<AttemptListEntry, "id" | "submitted_at" | "started_at">): string {
  return `${attempt.submitted_at ?? attempt.started_at ?? ""}|${attempt.id}`;
}

const byOrderKey = (a: AttemptListEntry, b: AttemptListEntry) => attemptOrderKey(a).localeCompare(attemptOrderKey(b));
const numberOr0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function groupAttemptsByTemplate(attempts: readonly AttemptListEntry[]): HistoryGroup[] {
  const byTemplate = new Map<string, AttemptListEntry[]>();
  for (const attempt of attempts) {
    if (attempt.status !== "graded") continue;
    const list = byTemplate.get(attempt.template_id);
    if (list) list.push(attempt);
    else byTemplate.set(attempt.template_id, [attempt]);
  }
  const groups = [...byTemplate].map(([templateId, list]): HistoryGroup => {
    const ordered = [...list].sort(byOrderKey);
    const scored = ordered.map((attempt) => ({
      attempt,
      ...gradeBandFor(numberOr0(attempt.score), numberOr0(attempt.total_points), attempt.grade_scale),
    }));
    const newest = scored[scored.length - 1];
    return {
      templateId,
      snapshotName: (newest.attempt.template_name ?? "").trim(),
      attempts: scored,
      bestPercent: Math.max(0, ...scored.map((a) => a.percent)),
      latestDelta: scored.length >= 2 ? newest.percent - scored[scored.length - 2].percent : null,
    };
  });
  const newestKey = (group: HistoryGroup) => attemptOrderKey(group.attempts[group.attempts.length - 1].attempt);
  return groups.sort((a, b) => newestKey(b).localeCompare(newestKey(a)));
}

/** The pills to show: all when expanded or few enough, else the newest ones, with the count left out. */
export function visibleAttempts(group: HistoryGroup, expanded: boolean): { shown: HistoryAttempt[]; hidden: number } {
  const limit = expanded ? 0 : VISIBLE_ATTEMPTS;
  if (limit === 0 || group.attempts.length <= limit) return { shown: group.attempts, hidden: 0 };
  return { shown: group.attempts.slice(-limit), hidden: group.attempts.length - limit };
}
