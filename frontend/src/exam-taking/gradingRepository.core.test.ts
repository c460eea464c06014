// @vitest-environment node
// Local mode with the hosted provider active: the real core (each call one run of the build's nolvex-dev on a
// database of this test's own) prepares the input and stores what the scripted account service answered.
import { expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { invoke, type AttemptDetail, type Json } from "../platform";
import { withTestAccountServiceAndCore } from "../foundation/account-service/testAccountService";
import { gradeObjective } from "../foundation/exam/answerChecking";
import { requestAiGrading, requestRecheck } from "./gradingRepository";
import { evaluation, mixedExam } from "./testExams";

let service: AccountService;
let account: string;
const testCore = withTestAccountServiceAndCore("grading-core", (started) => ({ service, uid: account } = started));

it("the core prepares the input, the service grades it, and the core stores the grade and then the re-check", async () => {
  const core = testCore.install();
  const exam = mixedExam();
  const [choice, , , open] = exam.questions;
  const answers = { [choice.id]: choice.correctChoiceIndex!, [open.id]: "Rain and snowmelt fill it." };
  const objective = gradeObjective(exam, answers);
  const { attempt_id: attemptId } = await invoke("start_attempt", {
    payload: { account_id: account, template_id: exam.templateId, topic: exam.topic, language: "en", content_json: exam as unknown as Json, duration_seconds: 1200 },
  });
  await invoke("submit_attempt", {
    attemptId,
    accountId: account,
    answersJson: answers,
    questionFlagsJson: {},
    gradingJson: { objective: objective as unknown as { [key: string]: Json } },
    score: objective.earnedPoints,
    totalPoints: objective.possiblePoints,
    elapsedSeconds: 300,
  });
  await invoke("set_provider_settings", { accountId: account, settings: { active: "nolvex", providers: {} } });
  const original = evaluation(open.id, 1, 1);
  const recheck = evaluation(open.id, 2, 2, { overallFeedback: "Both causes are named." });
  service.script({
    rules: [
      { match: { path: "/v1/grade-attempt" }, reply: { lines: [{ type: "result", payload: { openEnded: [original] } }] } },
      { match: { path: "/v1/recheck-attempt" }, reply: { lines: [{ type: "result", payload: recheck }] } },
    ],
  });

  const graded = (await requestAiGrading(account, attemptId, "en", () => undefined)) as AttemptDetail;
  expect([graded.status, graded.score, graded.total_points]).toEqual(["graded", objective.earnedPoints + 2, 10]);
  const gradeInput = service.requests()[0].body as { input: { questions: Array<{ id: string; learnerAnswer: string }> } };
  expect(gradeInput.input.questions.map((q) => [q.id, q.learnerAnswer])).toEqual([[open.id, "Rain and snowmelt fill it."]]);

  const rechecked = (await requestRecheck(account, attemptId, open.id, "I named both causes.", "en")) as AttemptDetail;
  const entry = (rechecked.grading_json as { openEnded: Array<{ recheck?: { overallFeedback: string } }> }).openEnded[0];
  expect([rechecked.score, entry.recheck?.overallFeedback]).toEqual([objective.earnedPoints + 4, "Both causes are named."]);
  const recheckInput = service.requests()[1].body as { input: { learnerNote: string } };
  expect(recheckInput.input.learnerNote).toBe("I named both causes.");
  expect(core.calls.map((c) => c.command)).toEqual([
    "start_attempt",
    "submit_attempt",
    "set_provider_settings",
    "plugin:event|listen",
    "get_provider_settings",
    "prepare_remote_grade_attempt",
    "complete_remote_grade_attempt",
    "plugin:event|unlisten",
    "get_provider_settings",
    "prepare_remote_recheck_attempt",
    "complete_remote_recheck_attempt",
  ]);
});
