// @vitest-environment node
// The progress snapshot in both modes over the same attempts: local from the real core (nolvex-dev on a
// database file of the test's own), hosted computed by the page from the scripted account service answering
// with those very records.
import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AccountService, ScriptRule } from "../../../testkit/account-service/server.mjs";
import { invoke, type AttemptDetail, type LocalProgressSnapshot } from "../platform";
import { withTestAccountServiceAndCore } from "../foundation/account-service/testAccountService";
import * as repo from "../foundation/exam/attemptRepository";
import type { DraftSection, ExamDraft } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { setCloudMode } from "../foundation/mode";
import { loadProgressSummary, progressAttemptOf, storedTimeSeconds, type ProgressRecord } from "./progressSummary";

let service: AccountService;
let uid: string;
const core = withTestAccountServiceAndCore("progress", (started) => ({ service, uid } = started));

beforeEach(() => {
  setCloudMode(false);
  core.install();
});

afterEach(() => {
  setCloudMode(false);
});

const section = (title: string, type: string, itemCount: number, pointsPerQuestion = 2): DraftSection => ({
  title,
  type,
  itemCount,
  pointsPerQuestion,
  focus: `Weather · ${title}`,
  pointsLabel: `${pointsPerQuestion} pts`,
});

function draftOf(id: string, templateId: string, sections: DraftSection[]): ExamDraft {
  const draft = draftFromSkeleton({
    id,
    templateId,
    templateName: templateId === "mixed" ? " Mixed practice " : "Reading drill",
    timing: "10 minutes",
    durationMinutes: 10,
    questionCount: sections.reduce((n, s) => n + s.itemCount, 0),
    totalPoints: sections.reduce((n, s) => n + s.itemCount * s.pointsPerQuestion, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Weather",
    structureSource: "Mixed practice",
    contentSource: "Weather",
    contentLanguage: "en",
    sections,
  });
  return { ...draft, difficulty: "medium", gradeScale: [55, 70, 80, 90, 95], rules: { mode: "flexible", navigation: "free", totalMinutes: 10 } };
}

const SHAPE = [section("Choices", "multiple_choice", 2), section("Facts", "true_false", 1), section("Writing", "open_response", 1, 4)];
const OTHER_SHAPE = [section("Choices", "multiple_choice", 3)];

const sql = (statement: string) => execFileSync("sqlite3", [core.database, statement]);
const quoted = (value: unknown) => `'${JSON.stringify(value).replaceAll("'", "''")}'`;

/**
 * A graded attempt as the taking screen and the grading leave it: the objective grading of the choice
 * questions (`correct` per question, a choice unless `skipped`), the open answers' evaluations by points,
 * submitted `daysAgo` days before now.
 */
async function gradedAttempt(
  draft: ExamDraft,
  o: { correct: boolean[]; skipped?: number[]; open?: number[]; daysAgo: number; elapsed: number },
): Promise<string> {
  const { attempt_id: id } = await repo.startAttempt(uid, draft, "en");
  const choiceQuestions = draft.questions.filter((q) => q.type !== "open_response");
  const results = choiceQuestions.map((question, i) => ({
    question,
    correct: o.correct[i],
    ...(o.skipped?.includes(i) ? {} : { chosenChoiceIndex: o.correct[i] ? question.correctChoiceIndex : 3 }),
  }));
  const earned = results.filter((r) => r.correct).length * 2;
  const openQuestions = draft.questions.filter((q) => q.type === "open_response");
  const openEnded = openQuestions.map((q, i) => ({ questionId: q.id, original: { score: o.open?.[i] ?? 0, noAnswer: o.open === undefined } }));
  const score = earned + (o.open ?? []).reduce((a, b) => a + b, 0);
  const objective = { earnedPoints: earned, possiblePoints: choiceQuestions.length * 2, sections: [], questions: results };
  await repo.submitAttempt(id, {}, {}, objective, o.elapsed);
  sql(
    `UPDATE attempts SET status = 'graded', score = ${score}, total_points = ${draft.totalPoints},
     grading_json = ${quoted({ objective, ...(openQuestions.length ? { openEnded } : {}) })},
     submitted_at = datetime('now', '-${o.daysAgo} days') WHERE id = '${id}'`,
  );
  return id;
}

/** The account's attempts as the account service would hold them: the core's own records, at revision 1. */
async function serveLocalRecordsAsHosted(): Promise<ScriptRule[]> {
  const list = await invoke("list_attempts", { accountId: uid });
  const details = await Promise.all(list.map((a) => invoke("get_attempt", { accountId: uid, attemptId: a.id })));
  const words = await Promise.all(
    (["learned", "mine"] as const).map((filter) =>
      invoke("list_word_bank", { accountId: uid, filter, search: "", offset: 0, limit: 1, levels: [], sort: "alpha" }),
    ),
  );
  const hosted = (record: object) => ({ ...record, revision: 1 });
  return [
    { match: { method: "GET", path: "/v1/study/attempts" }, reply: { json: list.map(hosted) } },
    ...details.map((d: AttemptDetail): ScriptRule => ({ match: { method: "GET", path: `/v1/study/attempts/${d.id}` }, reply: { json: hosted(d) } })),
    { match: { path: "/v1/study/settings/profile" }, reply: { json: { englishFocus: true } } },
    ...(["learned", "mine"] as const).map(
      (filter, i): ScriptRule => ({
        match: { path: "/v1/study/word-bank", query: `filter=${filter}&search=&offset=0&limit=1&sort=alpha` },
        reply: { json: words[i] },
      }),
    ),
  ];
}

const seenPaths = () => service.requests().map((r) => `${r.method} ${r.path}${r.query}`);

describe("the progress snapshot in both modes", () => {
  it("gives the same figures for the same attempts", async () => {
    const shaped = (n: number) => draftOf(`exam-${n}`, "mixed", SHAPE);
    // Oldest first: a comparable attempt 40 days ago, one of the same template in another shape, one of
    // another template, the latest comparable one with a skipped question, and attempts that do not count.
    await gradedAttempt(shaped(1), { correct: [true, false, true], open: [1], daysAgo: 40, elapsed: 300 });
    await gradedAttempt(draftOf("exam-2", "mixed", OTHER_SHAPE), { correct: [true, true, true], daysAgo: 20, elapsed: 120 });
    await gradedAttempt(draftOf("exam-3", "reading", OTHER_SHAPE), { correct: [false, true, true], daysAgo: 10, elapsed: 60 });
    await gradedAttempt(shaped(4), { correct: [true, true, false], skipped: [2], open: [3], daysAgo: 2, elapsed: 95 });
    const zeroTotal = await gradedAttempt(shaped(5), { correct: [true, true, true], daysAgo: 1, elapsed: 10 });
    sql(`UPDATE attempts SET total_points = 0 WHERE id = '${zeroTotal}'`);
    await repo.startAttempt(uid, shaped(6), "en");
    await invoke("set_account_prefs", { accountId: uid, json: { englishFocus: true, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false } });
    const [first, second] = (await invoke("list_word_bank", { accountId: uid, filter: "all", search: "", offset: 0, limit: 2, levels: [], sort: "alpha" })).rows;
    for (const word of [first, second]) await invoke("set_word_learned", { accountId: uid, wordId: word.id, learned: true });
    await invoke("add_word", { accountId: uid, english: "thirstquencher", translations: ["מרווה"] });

    const local = await loadProgressSummary(uid);
    service.script({ rules: await serveLocalRecordsAsHosted() });
    setCloudMode(true);
    const hosted = await loadProgressSummary(uid);

    expect(hosted).toEqual(local);
    expect(local).toMatchObject<Partial<LocalProgressSnapshot>>({
      latest: { score: 7, total_points: 10, submitted_at: expect.any(String), template_name: "Mixed practice", question_count: 4, grade_scale: [55, 70, 80, 90, 95] },
      cohort: { template_name: "Mixed practice", question_count: 4, comparable_count: 2, scores: [{ score: 5, total_points: 10 }, { score: 7, total_points: 10 }] },
      question_types: [
        { question_type: "multiple_choice", score_kind: "questions", earned: 3, possible: 4, percent: 75 },
        { question_type: "true_false", score_kind: "questions", earned: 1, possible: 2, percent: 50 },
        { question_type: "open_response", score_kind: "points", earned: 4, possible: 8, percent: 50 },
      ],
      timing: { active_seconds: 95, seconds_per_question: 24, time_used_percent: 16 },
      vocabulary: { learned_words: 2, personal_words: 1 },
    });
    expect([local.activity_30_days, local.activity_lifetime].map((a) => [a.completed_attempts, a.total_questions, a.answered_questions, a.active_seconds])).toEqual([
      [3, 10, 9, 275],
      [4, 14, 13, 575],
    ]);
  });

  it("hosted: loads at once share one computation, and a graded attempt is read again only at a new revision", async () => {
    const a = await gradedAttempt(draftOf("exam-1", "mixed", SHAPE), { correct: [true, true, true], open: [4], daysAgo: 3, elapsed: 50 });
    await gradedAttempt(draftOf("exam-2", "mixed", SHAPE), { correct: [false, true, true], open: [2], daysAgo: 1, elapsed: 70 });
    const rules = await serveLocalRecordsAsHosted();
    service.script({ rules });
    setCloudMode(true);

    const [one, two] = await Promise.all([loadProgressSummary(uid), loadProgressSummary(uid)]);
    expect(one).toBe(two);
    expect(seenPaths().filter((p) => p.startsWith("GET /v1/study/attempts"))).toHaveLength(3);

    // A re-check moves one attempt to revision 2: only that one is read again.
    const bumped = rules.map((rule) =>
      rule.match?.path === "/v1/study/attempts"
        ? { ...rule, reply: { json: (rule.reply!.json as Array<{ id: string }>).map((e) => (e.id === a ? { ...e, revision: 2 } : e)) } }
        : rule.match?.path === `/v1/study/attempts/${a}`
          ? { ...rule, reply: { json: { ...(rule.reply!.json as object), revision: 2 } } }
          : rule,
    );
    service.script({ rules: bumped });
    expect(await loadProgressSummary(uid)).toEqual(one);
    expect(seenPaths().filter((p) => p.startsWith("GET /v1/study/attempts"))).toEqual(["GET /v1/study/attempts", `GET /v1/study/attempts/${a}`]);
  });

  it("hosted: an attempt gone before it is read does not count; any other failed read fails the computation", async () => {
    await gradedAttempt(draftOf("exam-1", "mixed", SHAPE), { correct: [true, true, true], open: [4], daysAgo: 3, elapsed: 50 });
    const rules = await serveLocalRecordsAsHosted();
    const detail = rules.find((r) => r.match?.path?.startsWith("/v1/study/attempts/"))!;
    setCloudMode(true);

    service.script({ rules: [{ match: detail.match, reply: { status: 404, json: { error: "not_found" } } }, ...rules] });
    expect((await loadProgressSummary(uid)).activity_lifetime.completed_attempts).toBe(0);

    service.script({ rules: [{ match: detail.match, reply: { status: 500, json: { error: "unavailable" } } }, ...rules] });
    await expect(loadProgressSummary(uid)).rejects.toMatchObject({ status: 500 });
  });
});

describe("which attempts count", () => {
  const content = { templateName: "Mixed", sections: [{ type: "multiple_choice", itemCount: 2 }], questions: [] };
  const objective = { earnedPoints: 1, possiblePoints: 2, sections: [], questions: [] };
  const record = (change: Partial<ProgressRecord>): ProgressRecord => ({
    template_id: "mixed",
    content_json: content,
    grading_json: { objective },
    submitted_at: "2024-05-01 10:00:00",
    score: 1,
    total_points: 2,
    duration_seconds: 0,
    elapsed_seconds: 0,
    ...change,
  });

  it.each<[string, Partial<ProgressRecord>, boolean]>([
    ["a complete record", {}, true],
    ["an older grading that is the objective grading itself", { grading_json: objective }, true],
    ["no total points", { total_points: 0 }, false],
    ["no submission time", { submitted_at: null }, false],
    ["an unreadable submission time", { submitted_at: "yesterday" }, false],
    ["a blank template name", { content_json: { ...content, templateName: "  " } }, false],
    ["a section without items", { content_json: { ...content, sections: [{ type: "multiple_choice", itemCount: 0 }] } }, false],
    ["an unknown adaptive mode", { content_json: { ...content, adaptivePlan: { mode: "other" } } }, false],
    ["open answers that are not a list", { grading_json: { objective, openEnded: null } }, false],
    ["no grading", { grading_json: null }, false],
  ])("%s: counts %s", (_, change, counts) => {
    expect(progressAttemptOf(record(change)) !== null).toBe(counts);
  });

  it.each([
    ["2024-05-01 10:00:00", Date.UTC(2024, 4, 1, 10) / 1000],
    ["2024-05-01T10:00:00.750Z", Date.UTC(2024, 4, 1, 10) / 1000],
    ["2024-05-01T12:00:00+02:00", Date.UTC(2024, 4, 1, 10) / 1000],
    ["2024-05-01", Date.UTC(2024, 4, 1) / 1000],
    ["1 May 2024", null],
  ])("the stored time %s is %s seconds", (text, seconds) => {
    expect(storedTimeSeconds(text)).toBe(seconds);
  });
});
