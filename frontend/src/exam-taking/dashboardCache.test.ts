import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { StoredExam } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import {
  cachedDashboardPrefs,
  cachedPreviousTests,
  cachedProgress,
  cachedSavedExams,
  listUnstartedExamsWithRetry,
  rememberDashboardPrefs,
  rememberPreviousTests,
  rememberProgress,
  rememberSavedExams,
} from "./dashboardCache";
import { emptyActivity, type ProgressSnapshot } from "./progressSummary";

describe("the per-account caches", () => {
  it("answer only the account they were filled for, and the last account replaces the one before", () => {
    const snapshot: ProgressSnapshot = {
      latest: null,
      cohort: null,
      question_types: [],
      timing: null,
      vocabulary: null,
      activity_30_days: emptyActivity(),
      activity_lifetime: emptyActivity(),
    };
    const exams = [{ id: "exam-1" } as StoredExam];
    rememberProgress("ann", snapshot);
    rememberSavedExams("ann", exams);
    rememberPreviousTests("ann", []);
    rememberDashboardPrefs({ accountId: "ann", englishFocus: true, progress: { learned: 1, total: 5 }, showGradeDescriptions: true });
    const readers = (id: string) => [cachedProgress(id), cachedSavedExams(id), cachedPreviousTests(id), cachedDashboardPrefs(id)?.progress ?? null];

    expect(readers("ann")).toEqual([snapshot, exams, [], { learned: 1, total: 5 }]);
    expect(readers("ben")).toEqual([null, null, null, null]);

    rememberSavedExams("ben", []);
    expect([cachedSavedExams("ben"), cachedSavedExams("ann")]).toEqual([[], null]);
  });
});

describe("listUnstartedExamsWithRetry", () => {
  let bridge: FakeBridge;
  let failures: number;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.handle("list_unstarted_exams", () => {
      if (failures-- > 0) throw "database is locked";
      return [];
    });
  });
  afterEach(() => bridge.uninstall());

  it.each([
    [0, "answers", 1],
    [1, "answers", 2],
    [2, "fails", 2],
  ])("after %i failures it %s, with %i calls", async (failing, outcome, calls) => {
    failures = failing;
    const result = await listUnstartedExamsWithRetry("ann").then(
      () => "answers",
      () => "fails",
    );
    expect([result, bridge.calls.length]).toEqual([outcome, calls]);
  });
});
