// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  attemptSummaryOf,
  durationMinutesOf,
  normalizeAttempt,
  passageMarkId,
  togglePassageMark,
  type AttemptPassageMark,
} from "./attemptRepository";
import type { ExamDraft } from "./examDocument";
import { secondsLeft, timerAnnouncementSeconds, timingMethodOf } from "./takeTiming";

// What every attempt read goes through, and the small functions the exam screens share.

const mark = (over: Partial<AttemptPassageMark> = {}): AttemptPassageMark => ({
  id: "m1",
  passageId: "p1",
  kind: "selection",
  paragraph: 1,
  startOffset: 0,
  endOffset: 4,
  ...over,
});

describe("normalizeAttempt", () => {
  it("keeps only what the taking screen can use, and copies every other key", () => {
    const record = {
      id: "a1",
      status: "paused",
      extra: { kept: [1] },
      answers_json: { q1: 2, q2: "text", q3: null, q4: [1], q5: { x: 1 }, q6: true },
      question_flags_json: {
        long: { note: "x".repeat(200), color: "red" },
        numeric: { note: 7 },
        bare: {},
        list: ["note"],
        // A note cut at 160 units must not end in half of a surrogate pair.
        emoji: { note: "y".repeat(159) + "😀" },
      },
      passage_marks_json: {
        m1: { ...mark(), extra: "dropped" },
        other: mark({ id: "m2" }),
        empty: mark({ id: "empty", endOffset: 0 }),
        blank: mark({ id: "blank", passageId: "  " }),
        zero: mark({ id: "zero", paragraph: 0 }),
        fraction: mark({ id: "fraction", startOffset: 0.5 }),
        word: mark({ id: "word", kind: "word" as AttemptPassageMark["kind"] }),
      },
    };
    const normalized = normalizeAttempt(record);
    expect(normalized).toEqual({
      id: "a1",
      status: "paused",
      extra: { kept: [1] },
      elapsed_seconds: 0,
      answers_json: { q1: 2, q2: "text" },
      question_flags_json: { long: { note: "x".repeat(160) }, emoji: { note: "y".repeat(159) } },
      passage_marks_json: { m1: mark() },
    });
    expect(record.answers_json.q3).toBeNull();
  });

  it.each([null, [], "text", 3])("reads %j work as none", (value) => {
    const normalized = normalizeAttempt({ id: "a", answers_json: value, question_flags_json: value, passage_marks_json: value, elapsed_seconds: null });
    expect([normalized.answers_json, normalized.question_flags_json, normalized.passage_marks_json, normalized.elapsed_seconds]).toEqual([{}, {}, {}, 0]);
  });
});

describe("attemptSummaryOf", () => {
  it("lists a record with its exam's names and scale", () => {
    const record = normalizeAttempt({
      id: "a", exam_id: "e", account_id: "u", status: "in_progress", revision: 4, started_at: "2024-05-01 10:00:00",
      submitted_at: null, duration_seconds: 600, elapsed_seconds: 30, score: null, total_points: null,
      exam: { template_id: "t", topic: "Weather", language: "en", content_json: { templateName: "Mixed", gradeScale: [50, 60, 70, 80, 90] } },
    });
    expect(attemptSummaryOf(record)).toEqual({
      id: "a", exam_id: "e", account_id: "u", status: "in_progress", revision: 4, started_at: "2024-05-01 10:00:00",
      submitted_at: null, duration_seconds: 600, elapsed_seconds: 30, score: null, total_points: null,
      template_id: "t", topic: "Weather", language: "en", template_name: "Mixed", grade_scale: [50, 60, 70, 80, 90],
    });
  });
});

describe("passage marks", () => {
  it("names a mark by its five values and toggles it without touching the given map", () => {
    expect(passageMarkId("p1", "selection", 2, 3, 9)).toBe("p1:selection:2:3:9");
    const start = { m0: mark({ id: "m0" }) };
    const added = togglePassageMark(start, mark());
    expect(Object.keys(added)).toEqual(["m0", "m1"]);
    expect(togglePassageMark(added, mark())).toEqual(start);
    expect(Object.keys(start)).toEqual(["m0"]);
  });
});

describe("durationMinutesOf", () => {
  const draft = (extra: Partial<ExamDraft>) => ({ durationMinutes: 20, ...extra }) as ExamDraft;
  it.each<[string, Partial<ExamDraft>, number | null]>([
    ["untimed rules", { rules: { mode: "flexible", navigation: "free", totalMinutes: null } }, null],
    ["rules with a limit", { rules: { mode: "flexible", navigation: "free", totalMinutes: 7 } }, 7],
    ["rules without the key", { rules: { mode: "flexible", navigation: "free" } }, 20],
    ["no rules", {}, 20],
  ])("%s", (_, extra, minutes) => expect(durationMinutesOf(draft(extra))).toBe(minutes));
});

describe("timing", () => {
  it.each<[number, number | null]>([
    [300, 300], [240, 240], [90, null], [60, 60], [45, null], [30, 30], [10.5, null], [0, 0], [-1, null],
    [360, null], [Infinity, null], [NaN, null],
  ])("announces %s as %s", (seconds, announced) => expect(timerAnnouncementSeconds(seconds)).toBe(announced));

  it("counts down from a limit, 0 being none", () => {
    expect([secondsLeft(0, 500), secondsLeft(600, 650), secondsLeft(600)]).toEqual([Infinity, 0, 600]);
  });

  it.each<[string, Parameters<typeof timingMethodOf>[0]]>([
    ["untimed", { mode: "flexible", navigation: "free", totalMinutes: null }],
    ["question", { mode: "flexible", navigation: "free", totalMinutes: 2, perQuestionSeconds: 7, sectionTimerMinutes: [1] }],
    ["section", { mode: "flexible", navigation: "free", totalMinutes: 3, sectionTimerMinutes: [1, 2], perQuestionSeconds: 0 }],
    ["total", { mode: "flexible", navigation: "free", totalMinutes: 10 }],
  ])("reads %s rules", (method, rules) => expect(timingMethodOf(rules)).toBe(method));
});
