// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { AttemptListEntry } from "../foundation/exam/attemptRepository";
import { groupAttemptsByTemplate, visibleAttempts } from "./attemptHistory";

let next = 0;
function attempt(templateId: string, day: number, score: number, extra: Partial<AttemptListEntry> = {}): AttemptListEntry {
  const at = `2024-05-${String(day).padStart(2, "0")} 10:00:00`;
  return {
    id: `a${++next}`,
    exam_id: `e${next}`,
    account_id: "learner",
    status: "graded",
    started_at: at,
    submitted_at: at,
    duration_seconds: 0,
    elapsed_seconds: 0,
    score,
    total_points: 20,
    template_id: templateId,
    template_name: ` ${templateId} test `,
    topic: "Weather",
    language: "en",
    grade_scale: null,
    rules_mode: null,
    ...extra,
  };
}

const summary = (attempts: AttemptListEntry[]) =>
  groupAttemptsByTemplate(attempts).map((g) => ({
    templateId: g.templateId,
    name: g.snapshotName,
    percents: g.attempts.map((a) => a.percent),
    best: g.bestPercent,
    delta: g.latestDelta,
  }));

describe("attempts grouped by test", () => {
  it("orders attempts oldest first, groups by their newest attempt, and leaves out attempts not graded", () => {
    const list = [
      attempt("math", 3, 12),
      attempt("reading", 5, 15),
      attempt("math", 1, 11),
      attempt("math", 4, 10, { status: "grading_pending" }),
      attempt("math", 6, 11),
      attempt("writing", 2, 18, { status: "paused", submitted_at: null }),
    ];
    expect(summary(list)).toEqual([
      { templateId: "math", name: "math test", percents: [55, 60, 55], best: 60, delta: -5 },
      { templateId: "reading", name: "reading test", percents: [75], best: 75, delta: null },
    ]);
  });

  it("bands each attempt on its own scale, the default when it has none", () => {
    const [group] = groupAttemptsByTemplate([attempt("math", 1, 14), attempt("math", 2, 14, { grade_scale: [50, 60, 65, 75, 90] })]);
    expect(group.attempts.map((a) => [a.percent, a.band])).toEqual([
      [70, "good"],
      [70, "veryGood"],
    ]);
    expect(group.latestDelta).toBe(0);
  });

  it("shows the eight newest pills of ten until the older ones are asked for", () => {
    const [group] = groupAttemptsByTemplate(Array.from({ length: 10 }, (_, i) => attempt("math", i + 1, i + 10)));
    const folded = visibleAttempts(group, false);
    expect([folded.hidden, folded.shown.map((a) => a.attempt.score)]).toEqual([2, [12, 13, 14, 15, 16, 17, 18, 19]]);
    expect(visibleAttempts(group, true)).toEqual({ shown: group.attempts, hidden: 0 });
  });
});
