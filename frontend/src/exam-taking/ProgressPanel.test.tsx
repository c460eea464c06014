import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { LocalProgressActivity } from "../platform";
import { usePreferenceStore } from "../foundation/preferenceStore";
import type { Language } from "../foundation/text";
import type { WeeklyWordsProgress } from "./dashboardCache";
import { ProgressPanel, trailLabelIndexes, trailPoints, WeeklyWordsCard } from "./ProgressPanel";
import type { ProgressSnapshot } from "./progressSummary";

beforeEach(() => usePreferenceStore.setState({ language: "en" }));
afterEach(cleanup);

const activity = (completed: number, total: number, answered: number, seconds: number): LocalProgressActivity => ({
  completed_attempts: completed,
  total_questions: total,
  answered_questions: answered,
  unanswered_questions: total - answered,
  unanswered_rate: total === 0 ? 0 : ((total - answered) / total) * 100,
  active_seconds: seconds,
});

function snapshot(scores: number[], extra: Partial<ProgressSnapshot> = {}): ProgressSnapshot {
  const last = scores.at(-1);
  return {
    latest:
      last === undefined
        ? null
        : { score: last, total_points: 20, submitted_at: "2024-05-01 10:00:00", template_name: "Mixed practice", question_count: 10, grade_scale: null },
    cohort:
      last === undefined
        ? null
        : { template_name: "Mixed practice", question_count: 10, comparable_count: scores.length, scores: scores.map((score) => ({ score, total_points: 20 })) },
    question_types: [],
    timing: null,
    vocabulary: null,
    activity_30_days: activity(1, 10, 8, 3725),
    activity_lifetime: activity(scores.length || 2, 20, 17, 7300),
    ...extra,
  };
}

function Probe() {
  const { pathname, search } = useLocation();
  return <output data-testid="went-to">{pathname + search}</output>;
}

function renderPanel(s: ProgressSnapshot, o: { weekly?: WeeklyWordsProgress | null; grades?: boolean; language?: Language } = {}) {
  return render(
    <MemoryRouter>
      <Routes>
        <Route
          path="/"
          element={<ProgressPanel snapshot={s} weekly={o.weekly ?? null} showGradeDescriptions={o.grades ?? false} language={o.language ?? "en"} />}
        />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const panel = () => document.querySelector(".local-progress-ledger")!;
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe("the progress panel", () => {
  it("shows the empty state without a latest result, whatever the activity", () => {
    renderPanel(snapshot([]));
    expect(panel().classList.contains("empty")).toBe(true);
    expect(texts(".local-progress-head p")).toEqual(["Nothing is estimated before a test is completed."]);
    expect(screen.getByRole("heading", { name: "Complete a test to start your progress history" })).toBeTruthy();
    expect(document.querySelector(".local-progress-score-strip, .local-progress-single")).toBeNull();
  });

  it("shows a single comparable test as the first result with all-time facts", () => {
    renderPanel(snapshot([14], { timing: { active_seconds: 95, seconds_per_question: 10, time_used_percent: null } }));
    expect(texts(".local-progress-head > div > p")).toEqual(["Your first completed test is saved."]);
    expect(texts(".local-progress-result-percent")).toEqual(["70%"]);
    expect(texts(".local-progress-facts > div").map((t) => t)).toEqual(["Completed1test", "Answered17of 20", "Active time2h 1mtracked"]);
    expect(texts(".local-progress-timing-note strong")).toEqual(["Timing comparison needs another test"]);
    expect(texts(".local-progress-cohort")).toEqual(["Mixed practice · 10 questions 1 comparable test"]);
  });

  it.each<[Language, string, string]>([
    ["en", "תרגול עברית", "ltr"],
    ["he", "English practice", "rtl"],
  ])("in %s keeps the cohort chip's line in the interface's direction, the stored name %j isolated in it", (language, name, direction) => {
    usePreferenceStore.setState({ language });
    const s = snapshot([10, 14]);
    renderPanel({ ...s, cohort: { ...s.cohort!, template_name: name } }, { language });
    const chip = document.querySelector<HTMLElement>(".local-progress-cohort")!;
    expect([chip.dir, chip.querySelector("bdi")?.textContent]).toEqual([direction, name]);
  });

  it("compares two or more: score, trail, change, question types and activity", () => {
    renderPanel(
      snapshot([10, 14], {
        question_types: [
          { question_type: "multiple_choice", score_kind: "questions", earned: 3, possible: 4, percent: 75 },
          { question_type: "open_response", score_kind: "points", earned: 3, possible: 4, percent: 75 },
          { question_type: "essay", score_kind: "questions", earned: 0, possible: 1, percent: 0 },
        ],
        timing: { active_seconds: 95, seconds_per_question: 5, time_used_percent: null },
      }),
      { grades: true },
    );
    expect(panel().getAttribute("data-best-percent")).toBe("70");
    expect(texts(".local-progress-score strong")).toEqual(["70% · Good"]);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe("Scores: 50, 70 percent");
    expect(document.querySelector("polyline")!.getAttribute("points")).toBe("8,22.5 422,16.3");
    expect(texts(".local-progress-delta strong")).toEqual(["+20"]);
    expect(texts(".local-progress-type-row")).toEqual([
      "Multiple choice3 / 4 · 75%",
      "Open response3 / 4 pts",
      "essay0 / 1 · 0%",
    ]);
    // Untimed: no "Time used" cell.
    expect(texts(".local-progress-timing > div > span")).toEqual(["Active time", "Per question"]);
    expect(screen.getAllByRole("row").map((row) => row.textContent)).toEqual([
      "Activity30 daysAll time",
      "Completed12",
      "Questions answered817",
      "Active time1h 2m2h 1m",
    ]);
  });

  it.each([
    [2, [0, 1]],
    [12, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    [13, [0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12]],
    [1667, [0, 151, 303, 454, 606, 757, 909, 1060, 1212, 1363, 1515, 1666]],
  ])("labels %i scores at %j", (count, indexes) => {
    expect(trailLabelIndexes(count)).toEqual(indexes);
  });

  it("labels a long history under its trail at the first, the latest and evenly between", () => {
    const scores: number[] = Array.from({ length: 40 }, (_, i) => (i % 2 === 0 ? 10 : 14));
    scores[39] = 20;
    renderPanel(snapshot(scores));
    const labels = texts(".local-progress-trail-labels span");
    expect([labels.length, labels[0], labels[11]]).toEqual([12, "50%", "100%"]);
    // The image's label still names every score.
    expect(screen.getByRole("img").getAttribute("aria-label")!.split(", ")).toHaveLength(40);
  });

  it.each([
    [[50, 60, 70], [[8, 22.5], [215, 19.4], [422, 16.3]]],
    [[100], [[215, 7]]],
    [[0, 100], [[8, 38], [422, 7]]],
  ])("draws the trail of %j through %j", (percents, points) => {
    expect(trailPoints(percents)).toEqual(points);
  });

  it("closes with the vocabulary strip when the learner studies English; nothing to practise disables practice", () => {
    renderPanel(snapshot([10, 14], { vocabulary: { learned_words: 12, personal_words: 3 } }), { weekly: { learned: 0, total: 0 } });
    const strip = document.querySelector(".local-progress-vocabulary")!;
    expect(strip.textContent).toContain("No weekly words learned yet");
    expect(strip.textContent).toContain("12 learned · 3 personal");
    expect((screen.getByRole("button", { name: "Practice weekly words" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Open word bank" }));
    expect(screen.getByTestId("went-to").textContent).toBe("/exam/wordbank");
  });

  it("reads durations in Hebrew in a Hebrew page", () => {
    usePreferenceStore.setState({ language: "he" });
    renderPanel(snapshot([10, 14]), { language: "he" });
    expect(screen.getAllByRole("row").at(-1)!.textContent).toBe("זמן פעיל1 ש׳ 2 דק׳2 ש׳ 1 דק׳");
  });
});

describe("the weekly words card", () => {
  it.each([
    [{ learned: 2, total: 5 }, "2 of 5 learned this week", false],
    [{ learned: 0, total: 0 }, "No words for this week yet. Add words to your bank to get started.", true],
  ])("for %j reads %s", (weekly, line, disabled) => {
    render(
      <MemoryRouter>
        <Routes>
          <Route path="/" element={<WeeklyWordsCard weekly={weekly} />} />
          <Route path="*" element={<Probe />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(texts(".wordbank-dashboard-card span")).toEqual([line]);
    const practice = screen.getByRole("button", { name: "Practice weekly words" }) as HTMLButtonElement;
    expect(practice.disabled).toBe(disabled);
    if (!disabled) {
      fireEvent.click(practice);
      expect(screen.getByTestId("went-to").textContent).toBe("/exam/flashcards?pool=week");
    }
  });
});
