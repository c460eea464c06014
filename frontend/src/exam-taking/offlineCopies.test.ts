// @vitest-environment node
// Keeping a hosted exam on this computer and reconciling the copies, against the scripted account service
// over real HTTP and the real core (nolvex-dev) for the copies.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { invoke } from "../platform";
import { withTestAccountServiceAndCore } from "../foundation/account-service/testAccountService";
import * as repo from "../foundation/exam/attemptRepository";
import * as routes from "../foundation/exam/examAttemptRoutes";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { setCloudMode } from "../foundation/mode";
import { keepOnThisComputer, syncClaimedSittings } from "./offlineCopies";

let service: AccountService;
let uid: string;
const core = withTestAccountServiceAndCore("copies", (started) => ({ service, uid } = started));

beforeEach(() => {
  core.install();
  setCloudMode(true);
});

afterEach(() => {
  setCloudMode(false);
});

function draft(extra: Partial<ExamDraft> = {}): ExamDraft {
  const section = { title: "Choices", type: "multiple_choice", itemCount: 2, pointsPerQuestion: 2, focus: "Weather · Choices", pointsLabel: "2 pts" };
  return {
    ...draftFromSkeleton({
      id: "exam-weather",
      templateId: "generic-mixed-practice",
      templateName: "Mixed practice",
      timing: "20 minutes",
      durationMinutes: 20,
      questionCount: 2,
      totalPoints: 4,
      difficultyLabel: "Difficulty target 50/100",
      topic: "Weather",
      structureSource: "Mixed practice",
      contentSource: "Weather",
      contentLanguage: "en",
      sections: [section],
    }),
    difficulty: "medium",
    ...extra,
  };
}

const copies = async () => (await invoke("list_claimed_sittings", { accountId: uid })).map((text) => JSON.parse(text));

describe("keeping a hosted exam on this computer", () => {
  it("starts and pauses it at the service, and stores the paused attempt as the copy", async () => {
    const exam = await repo.saveExamForLater(uid, draft(), "en");
    const kept = await keepOnThisComputer(uid, exam);
    expect([kept.status, kept.exam_id]).toEqual(["paused", exam.id]);
    expect(service.study.attemptsOf(uid).map((a) => a.status)).toEqual(["paused"]);
    expect((await copies()).map((c) => [c.id, c.status, c.exam.content_json.templateName])).toEqual([[kept.id, "paused", "Mixed practice"]]);
  });

  it.each([
    ["an adaptive exam, without a request", { adaptivePlan: { mode: "section", blocks: [] } } as Partial<ExamDraft>, false, "adaptive_not_supported"],
    ["an exam finished elsewhere", {}, true, "terminal_result"],
  ])("refuses %s", async (_, extra, finishedElsewhere, code) => {
    const exam = await repo.saveExamForLater(uid, draft(extra), "en");
    if (finishedElsewhere) {
      const started = (await routes.createAttemptRoute(exam.id)) as { attempt_id: string };
      await repo.submitAttempt(started.attempt_id, {}, {}, { earnedPoints: 0, possiblePoints: 4 });
    }
    service.script({ rules: [] });
    await expect(keepOnThisComputer(uid, exam)).rejects.toMatchObject({ message: code });
    if (!finishedElsewhere) expect(service.requests()).toEqual([]);
    expect(await copies()).toEqual([]);
  });

  it("drops the copy of an attempt finished elsewhere when the copies are reconciled, and keeps the others", async () => {
    const finished = await keepOnThisComputer(uid, await repo.saveExamForLater(uid, draft(), "en"));
    const open = await keepOnThisComputer(uid, await repo.saveExamForLater(uid, draft(), "en"));
    await repo.submitAttempt(finished.id, {}, {}, { earnedPoints: 2, possiblePoints: 4 });
    // As if it had been finished on another device: this computer still holds its copy.
    await invoke("put_claimed_sitting", { accountId: uid, payloadJson: JSON.stringify(finished) });

    expect(await syncClaimedSittings(uid)).toEqual({ dropped: [finished.id], superseded: [] });
    expect((await copies()).map((c) => c.id)).toEqual([open.id]);
  });
});

describe("taking a kept exam while the service is unreachable", () => {
  const serviceRecord = (id: string) => service.study.attemptsOf(uid).find((a) => a.id === id)!;
  const copyOf = async (id: string) => (await copies()).find((c) => c.id === id);

  it("answers and pauses against the copy, lists the copies, and sends every offline answer once the service is back", async () => {
    const kept = await keepOnThisComputer(uid, await repo.saveExamForLater(uid, draft(), "en"));
    const [q0, q1] = kept.exam.content_json.questions.map((q) => q.id);
    await repo.resumeAttempt(kept.id);
    const online = serviceRecord(kept.id).revision;

    service.setUnreachable(true);
    await repo.checkpointAttempt(kept.id, { [q0]: 1 }, {}, 40);
    expect((await repo.listAttempts(uid)).map((a) => [a.id, a.status])).toEqual([[kept.id, "in_progress"]]);
    await repo.pauseAttempt(kept.id, { [q0]: 1, [q1]: "typed offline" }, { [q1]: { note: "check" } }, 95);
    await repo.resumeAttempt(kept.id);
    const offline = await repo.getAttempt(uid, kept.id);
    expect([offline.status, offline.revision, offline.answers_json, offline.elapsed_seconds]).toEqual([
      "paused",
      online,
      { [q0]: 1, [q1]: "typed offline" },
      95,
    ]);

    service.setUnreachable(false);
    expect(await syncClaimedSittings(uid)).toEqual({ dropped: [], superseded: [] });
    const stored = serviceRecord(kept.id);
    expect([stored.status, stored.answers_json, stored.question_flags_json, stored.elapsed_seconds]).toEqual([
      "in_progress",
      { [q0]: 1, [q1]: "typed offline" },
      { [q1]: { note: "check" } },
      95,
    ]);
    const copy = await copyOf(kept.id);
    expect([copy.revision, copy.answers_json, copy.offline_changes]).toEqual([stored.revision, stored.answers_json, undefined]);
    // Reconciled: a second sync reads and writes nothing more.
    service.script({ rules: [] });
    await syncClaimedSittings(uid);
    expect(service.requests().map((r) => r.path)).toEqual([`/v1/study/attempts/${kept.id}`]);
  });

  it("fails a change or a read of an attempt without a copy, and the copy stays when submitting needs the service", async () => {
    const exam = await repo.saveExamForLater(uid, draft(), "en");
    const started = (await routes.createAttemptRoute(exam.id)) as { attempt_id: string };
    const kept = await keepOnThisComputer(uid, await repo.saveExamForLater(uid, draft(), "en"));
    service.setUnreachable(true);
    await expect(repo.checkpointAttempt(started.attempt_id, {}, {}, 1)).rejects.toMatchObject({ code: "offline" });
    await expect(repo.getAttempt(uid, started.attempt_id)).rejects.toMatchObject({ code: "offline" });
    await expect(repo.submitAttempt(kept.id, {}, {}, { earnedPoints: 0, possiblePoints: 4 })).rejects.toMatchObject({ code: "offline" });
    expect((await copies()).map((c) => c.id)).toEqual([kept.id]);
  });

  it.each([
    ["the service paused at the copy's revision: resumed, checkpointed and paused again", "paused", false, ["resume", "checkpoint", "pause"], "paused"],
    ["the service moved on without offline answers here: its record replaces the copy", "touched", false, [], "in_progress"],
    ["the service moved on past offline answers: its record replaces the copy, and the sync says so", "touched", true, [], "in_progress"],
  ] as const)("%s", async (_, serviceSide, offlineAnswers, actions, finalStatus) => {
    const kept = await keepOnThisComputer(uid, await repo.saveExamForLater(uid, draft(), "en"));
    const q0 = kept.exam.content_json.questions[0].id;
    if (serviceSide === "touched") {
      await repo.resumeAttempt(kept.id);
      if (offlineAnswers) {
        service.setUnreachable(true);
        await repo.checkpointAttempt(kept.id, { [q0]: 3 }, {}, 12);
        service.setUnreachable(false);
      }
      service.study.touch(kept.id);
    } else {
      service.setUnreachable(true);
      await repo.checkpointAttempt(kept.id, { [q0]: 3 }, {}, 12);
      service.setUnreachable(false);
    }
    const before = serviceRecord(kept.id).revision as number;
    service.script({ rules: [] });

    const result = await syncClaimedSittings(uid);
    const sent = service.requests().filter((r) => r.method === "POST");
    expect(sent.map((r) => [r.path.split("/").pop(), (r.body as { revision: number }).revision])).toEqual(
      actions.map((action, i) => [action, before + i]),
    );
    expect(result).toEqual({ dropped: [], superseded: offlineAnswers ? [kept.id] : [] });
    const copy = await copyOf(kept.id);
    expect([copy.status, copy.revision]).toEqual([finalStatus, serviceRecord(kept.id).revision]);
    if (serviceSide === "paused") expect(serviceRecord(kept.id).answers_json).toEqual({ [q0]: 3 });
    // Nothing the learner cannot reach is kept aside: the copy is the service's record.
    if (serviceSide === "touched") expect(copy).toEqual({ ...serviceRecord(kept.id), account_id: uid });
  });
});
