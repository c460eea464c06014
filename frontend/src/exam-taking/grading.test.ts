// Grading: the pure functions; the local path with the core's commands answered by the bridge's stand-in;
// hosted mode over real HTTP against the scripted account service (whose tokens the identity emulator
// vouches for). Local mode with the hosted provider against the real core: gradingRepository.core.test.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import type { AttemptDetail, RecheckAttemptRequest } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { HostedJobError } from "../foundation/account-service/hostedAiClient";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { setCloudMode } from "../foundation/mode";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { buildAdaptivePlan } from "../foundation/exam/adaptivePlanning";
import { gradeObjective } from "../foundation/exam/answerChecking";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { validateExamDraft } from "../foundation/exam/examModel";
import { dictionary } from "../foundation/dictionary";
import {
  amirnetEstimate,
  canShuffleWithinSections,
  copyExamForRetake,
  gradingProgressText,
  gradingRecordOf,
  shuffleWithinSections,
} from "./grading";
import { GRADING_EVENT, requestAiGrading, requestRecheck } from "./gradingRepository";
import { attemptDetail, evaluation, examOf, mixedExam, section } from "./testExams";

describe("the grading record", () => {
  const exam = mixedExam();
  const answers = { [exam.questions[0].id]: 0 };
  const objective = gradeObjective(exam, answers);

  it.each<[string, unknown, unknown]>([
    ["a record with its objective grading, unchanged", { objective, openEnded: [], narrative: "n" }, { objective, openEnded: [], narrative: "n" }],
    ["a record of the earlier form (the objective grading alone), inside a new one", objective, { objective }],
    ["nothing stored: the objective grading of the answers", null, { objective }],
  ])("%s", (_, stored, expected) => {
    expect(gradingRecordOf(stored, exam, answers)).toEqual(expected);
  });

  it("reads a record of the earlier form without open-ended entries", () => {
    expect(gradingRecordOf(objective, exam, answers).openEnded).toBeUndefined();
  });
});

describe("texts and figures", () => {
  it.each([
    ["grading_question_2_of_5", "Grading response 2 of 5..."],
    ["grading_question_2_of_", "Grading open responses..."],
    ["grading_question_2_of_5 ", "Grading open responses..."],
    ["preparing_worker", "Grading open responses..."],
    ["", "Grading open responses..."],
  ])("progress %j shows %j", (progress, shown) => {
    expect(gradingProgressText(progress, dictionary.en)).toBe(shown);
  });

  it("shows question progress in Hebrew too", () => {
    expect(gradingProgressText("grading_question_1_of_3", dictionary.he)).toBe("בודקים תשובה 1 מתוך 3...");
  });

  it.each([
    [73, 123],
    [120, 150],
    [-4, 50],
    [0, 50],
    [100, 150],
    [72.5, 123],
    [72.49, 122],
  ])("the practice estimate of %d percent is %d", (percent, estimate) => {
    expect(amirnetEstimate(percent)).toBe(estimate);
  });
});

describe("retake copies", () => {
  it.each<[string, boolean, ExamDraft]>([
    ["three questions in three sections", false, examOf([section("A", "multiple_choice", 1), section("B", "true_false", 1), section("C", "short_answer", 1)])],
    ["two questions sharing a section", true, examOf([section("A", "multiple_choice", 2), section("B", "short_answer", 1)])],
    ["an adaptive exam", false, examOf([section("A", "multiple_choice", 3)], { adaptivePlan: { mode: "section", blocks: [{ sectionIndex: 0, questionCount: 3 }] } })],
  ])("%s: shuffling within sections offered: %s", (_, offered, exam) => {
    expect(canShuffleWithinSections(exam)).toBe(offered);
  });

  it("a shuffled copy keeps every question in its section, the sections ascending, and swaps from the last position down", () => {
    const exam = examOf([section("A", "multiple_choice", 3), section("B", "short_answer", 2)]);
    // Sections out of order in the list: the copy still takes them ascending.
    const mixed = { ...exam, questions: [exam.questions[3], ...exam.questions.slice(0, 3), exam.questions[4]] };
    const copy = shuffleWithinSections(mixed, () => 0);
    const [a, b, c, d, e] = exam.questions;
    // Partner 0 at every step: [a, b, c] becomes [c, b, a], then [b, c, a].
    expect(copy.questions).toEqual([b, c, a, e, d]);
    expect(copy.questions.map((q) => q.sectionIndex)).toEqual([0, 0, 0, 1, 1]);
    expect(copy.id).not.toBe(exam.id);
    expect(mixed.questions).toEqual([d, a, b, c, e]);
  });

  it("a copy as is has its own id and list of the same questions, or the id given", () => {
    const exam = mixedExam();
    const copy = copyExamForRetake(exam);
    expect(copy.id).not.toBe(exam.id);
    expect(copy.questions).not.toBe(exam.questions);
    copy.questions.forEach((q, i) => expect(q).toBe(exam.questions[i]));
    expect({ ...copy, id: exam.id, questions: exam.questions }).toEqual(exam);
    expect(copyExamForRetake(exam, "retake-1").id).toBe("retake-1");
  });

  const adaptive = (taken: number) => {
    const sections = [section("A", "multiple_choice", 3), section("B", "true_false", 3), section("C", "multiple_choice", 4)];
    const full = examOf(sections, { adaptivePlan: buildAdaptivePlan(sections) });
    return { ...full, questions: full.questions.slice(0, taken) };
  };

  it("an adaptive exam with every block written keeps its plan and totals", () => {
    const exam = adaptive(10);
    const copy = copyExamForRetake(exam, "retake-2");
    expect({ ...copy, id: exam.id, questions: exam.questions }).toEqual(exam);
  });

  it("a partial adaptive exam is copied as the blocks that were taken, scored over their questions", () => {
    const exam = adaptive(6);
    const copy = copyExamForRetake(exam, "retake-3");
    expect(copy.questions).toEqual(exam.questions);
    expect(copy.adaptivePlan).toEqual({
      mode: "section",
      blocks: [
        { sectionIndex: 0, questionCount: 3 },
        { sectionIndex: 1, questionCount: 3 },
      ],
    });
    expect([copy.questionCount, copy.totalPoints, copy.sections.map((s) => s.itemCount)]).toEqual([6, 12, [3, 3, 0]]);
    expect(validateExamDraft(copy)).toEqual([]);
    expect(exam.adaptivePlan?.blocks).toHaveLength(3);
  });
});

let service: AccountService;
let ACCOUNT: string;

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  ACCOUNT = (await createTestAccount("grading")).uid;
}, 90_000);

afterEach(() => {
  setCloudMode(false);
});

describe("grading in local mode", () => {
  const exam = mixedExam();
  const open = exam.questions[3];
  const graded = (id: string) =>
    attemptDetail(id, exam, {}, {
      status: "graded",
      objective: gradeObjective(exam, {}),
      openEnded: [{ questionId: open.id, original: evaluation(open.id, 1, 2) }],
      score: 3,
      total: 10,
    });
  let bridge: FakeBridge;
  let pending: Array<{ args: unknown; resolve: (answer: AttemptDetail) => void; reject: (error: string) => void }>;
  let attempts = 0;
  const nextAttempt = () => `attempt-${++attempts}`;

  beforeEach(() => {
    pending = [];
    bridge = installFakeBridge();
    bridge.handle("get_provider_settings", () => ({
      active: "ollama",
      providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } },
    }));
    bridge.handle(
      "grade_attempt",
      (args) =>
        new Promise<AttemptDetail>((resolve, reject) => pending.push({ args, resolve, reject })) as unknown as AttemptDetail,
    );
  });

  afterEach(() => bridge.uninstall());

  const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  async function started(count: number) {
    for (let i = 0; i < 50 && pending.length < count; i++) await settle();
    expect(pending).toHaveLength(count);
  }

  it("shares one request per attempt while it runs, reports only its own job's progress, and starts afresh once it settled", async () => {
    const attemptId = nextAttempt();
    const progress: string[] = [];
    const second: string[] = [];
    const first = requestAiGrading(ACCOUNT, attemptId, "he", (text) => progress.push(text));
    const again = requestAiGrading(ACCOUNT, attemptId, "he", (text) => second.push(text));
    expect(again).toBe(first);
    await started(1);
    const { request } = pending[0].args as { request: { jobId: string } };
    expect(request).toEqual({ jobId: expect.stringMatching(/^grade-[0-9a-f-]{36}$/), attemptId, accountId: ACCOUNT, uiLanguage: "he" });

    bridge.emit(GRADING_EVENT, { jobId: "grade-someone-else", type: "progress", message: "grading_question_9_of_9" });
    bridge.emit(GRADING_EVENT, { jobId: request.jobId, type: "progress", message: "grading_question_1_of_2" });
    bridge.emit(GRADING_EVENT, { jobId: request.jobId, type: "result" });
    bridge.emit(GRADING_EVENT, { jobId: request.jobId, type: "progress" });
    pending[0].resolve(graded(attemptId));
    expect(((await first) as { status: string }).status).toBe("graded");
    expect([progress, second]).toEqual([["grading_question_1_of_2", ""], []]);
    expect(bridge.subscriptions.size).toBe(0);

    const third = requestAiGrading(ACCOUNT, attemptId, "he", () => undefined);
    expect(third).not.toBe(first);
    await started(2);
    pending[1].resolve(graded(attemptId));
    await third;
    expect(calls("grade_attempt")).toHaveLength(2);
  });

  it("a failed grading passes the core's text on and leaves the next call to start anew", async () => {
    const attemptId = nextAttempt();
    const failed = requestAiGrading(ACCOUNT, attemptId, "en", () => undefined);
    await started(1);
    pending[0].reject("attempt_not_grading_pending");
    await expect(failed).rejects.toMatchObject({ message: "attempt_not_grading_pending" });
    expect(bridge.subscriptions.size).toBe(0);
    const retried = requestAiGrading(ACCOUNT, attemptId, "en", () => undefined);
    expect(retried).not.toBe(failed);
    await started(2);
    pending[1].resolve(graded(attemptId));
    await retried;
  });

  it("without a usable provider fails with provider_not_configured and starts nothing", async () => {
    bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://192.168.1.2:11434/v1", model: "m" } } }));
    await expect(requestAiGrading(ACCOUNT, nextAttempt(), "en", () => undefined)).rejects.toThrow("provider_not_configured");
    expect([calls("grade_attempt"), calls("prepare_remote_grade_attempt"), bridge.subscriptions.size]).toEqual([[], [], 0]);
  });

  it("a re-check sends the question, the note and the language, and answers the attempt holding it", async () => {
    const attemptId = nextAttempt();
    bridge.handle("recheck_attempt", () => graded(attemptId));
    const answer = await requestRecheck(ACCOUNT, attemptId, open.id, "I named two causes.", "en");
    expect((answer as { id: string }).id).toBe(attemptId);
    const [{ request }] = calls("recheck_attempt") as Array<{ request: RecheckAttemptRequest }>;
    expect(request).toEqual({
      jobId: expect.stringMatching(/^recheck-[0-9a-f-]{36}$/),
      attemptId,
      accountId: ACCOUNT,
      questionId: open.id,
      learnerNote: "I named two causes.",
      uiLanguage: "en",
    });
  });
});

describe("grading in hosted mode", () => {
  const exam = mixedExam();
  const open = exam.questions[3];
  const input = { uiLanguage: "he", contentLanguage: "en", questions: [{ id: open.id, learnerAnswer: "Rain fills it." }] };
  const result = { openEnded: [evaluation(open.id, 2, 1)] };
  const attemptRoute = (id: string, action: string) => `/v1/study/attempts/${id}/${action}`;
  const hostedAttempt = (id: string, status: string, revision: number) => ({
    ...attemptDetail(id, exam, { [open.id]: "Rain fills it." }, { status: "graded", objective: gradeObjective(exam, {}), openEnded: result.openEnded, score: 3, total: 10 }),
    status,
    revision,
  });
  const sent = () => service.requests().map((r) => [r.method, r.path, r.body]);

  beforeEach(() => setCloudMode(true));

  it("asks for the grading input, streams it to the grading route with its progress, and completes the grading with the result", async () => {
    service.script({
      rules: [
        { match: { path: attemptRoute("h-1", "grade-input") }, reply: { json: input } },
        {
          match: { path: "/v1/grade-attempt" },
          reply: { lines: [{ type: "progress", message: "grading_question_1_of_1" }, { type: "result", payload: result }] },
        },
        { match: { path: attemptRoute("h-1", "complete-grade") }, reply: { json: hostedAttempt("h-1", "graded", 4) } },
      ],
    });
    const progress: string[] = [];
    const graded = (await requestAiGrading(ACCOUNT, "h-1", "he", (text) => progress.push(text))) as { status: string; revision: number };
    expect([graded.status, graded.revision, progress]).toEqual(["graded", 4, ["grading_question_1_of_1"]]);
    expect(sent()).toEqual([
      ["POST", attemptRoute("h-1", "grade-input"), { uiLanguage: "he" }],
      ["POST", "/v1/grade-attempt", { input }],
      ["POST", attemptRoute("h-1", "complete-grade"), { result }],
    ]);
  });

  it("a stream that fails is the localised failure with its code and balance, and nothing is completed", async () => {
    service.script({
      rules: [
        { match: { path: attemptRoute("h-2", "grade-input") }, reply: { json: input } },
        { match: { path: "/v1/grade-attempt" }, reply: { lines: [{ type: "error", code: "insufficient_credit", availableBalanceAgorot: 120 }] } },
      ],
    });
    const failure = await requestAiGrading(ACCOUNT, "h-2", "en", () => undefined).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(HostedJobError);
    expect([(failure as HostedJobError).message, (failure as HostedJobError).code, (failure as HostedJobError).availableBalanceAgorot]).toEqual([
      "There is not enough balance for this. Buy more in Billing.",
      "insufficient_credit",
      120,
    ]);
    expect(sent().map(([, path]) => path)).toEqual([attemptRoute("h-2", "grade-input"), "/v1/grade-attempt"]);
  });

  it("a re-check asks for its input with the note, streams it and completes it for the question", async () => {
    const recheck = evaluation(open.id, 2, 2);
    service.script({
      rules: [
        { match: { path: attemptRoute("h-3", "recheck-input") }, reply: { json: { ...input, learnerNote: "See line 2." } } },
        { match: { path: "/v1/recheck-attempt" }, reply: { lines: [{ type: "result", payload: recheck }] } },
        { match: { path: attemptRoute("h-3", "complete-recheck") }, reply: { json: hostedAttempt("h-3", "graded", 6) } },
      ],
    });
    const answer = (await requestRecheck(ACCOUNT, "h-3", open.id, "See line 2.", "en")) as { revision: number };
    expect(answer.revision).toBe(6);
    expect(sent()).toEqual([
      ["POST", attemptRoute("h-3", "recheck-input"), { questionId: open.id, learnerNote: "See line 2.", uiLanguage: "en" }],
      ["POST", "/v1/recheck-attempt", { input: { ...input, learnerNote: "See line 2." } }],
      ["POST", attemptRoute("h-3", "complete-recheck"), { questionId: open.id, result: recheck }],
    ]);
  });
});
