// @vitest-environment node
// The attempt repository in both modes: hosted over real HTTP against the scripted account service (whose
// tokens the identity-service emulator checks), local against the real core through the build's nolvex-dev.
import { afterEach, describe, expect, it } from "vitest";
import type { AccountService } from "../../../../testkit/account-service/server.mjs";
import type { DevToolBridge } from "../../platform/devToolBridge";
import { StudyApiError } from "../account-service/cloudStudyClient";
import { withTestAccountServiceAndCore } from "../account-service/testAccountService";
import { setCloudMode } from "../mode";
import * as repo from "./attemptRepository";
import type { ExamDraft, TakeRules } from "./examDocument";
import { weatherDraft, weatherSection as section } from "./testDrafts";

let service: AccountService;
let uid: string;
const core = withTestAccountServiceAndCore("attempts", (started) => ({ service, uid } = started));

afterEach(() => {
  setCloudMode(false);
});

function toHosted() {
  setCloudMode(true);
}

/** Local mode on a fresh database file. */
function toLocal(): DevToolBridge {
  setCloudMode(false);
  return core.install();
}

const TEN_MINUTES: TakeRules = { mode: "flexible", navigation: "no_backtracking", totalMinutes: 10 };

function fixedDraft(rules: TakeRules = TEN_MINUTES): ExamDraft {
  const draft = weatherDraft([section("Choices", "multiple_choice", 2), section("Facts", "true_false", 1)]);
  return { ...draft, gradeScale: [55, 70, 80, 90, 95], rules };
}

async function outcome(call: Promise<unknown>): Promise<unknown> {
  try {
    return { value: await call };
  } catch (error) {
    if (error instanceof StudyApiError) return { status: error.status, code: error.code };
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

// The account service's requests since the last script, as "METHOD what rREVISION".
function seen(): string[] {
  return service.requests().map((r) => {
    const action = /^\/v1\/study\/attempts\/[^/]+\/([a-z-]+)$/.exec(r.path)?.[1];
    const name = action ?? (/^\/v1\/study\/attempts\/[^/]+$/.test(r.path) ? "attempt" : r.path);
    const revision = (r.body as { revision?: unknown } | null)?.revision;
    return revision === undefined ? `${r.method} ${name}` : `${r.method} ${name} r${revision}`;
  });
}

const stored = (attemptId: string) => service.study.attemptsOf(uid).find((a) => a.id === attemptId)!;

/** A hosted attempt at revision 1, the page knowing that revision; the recorded requests cleared. */
async function hostedAttempt(): Promise<string> {
  toHosted();
  const started = await repo.startAttempt(uid, fixedDraft(), "en");
  service.script({ rules: [] });
  return started.attempt_id;
}

describe("hosted changes and revisions", () => {
  it("answers a revision conflict with one fresh read and one retry under the new revision", async () => {
    const id = await hostedAttempt();
    // The page reads the attempt, then another device changes it before the page's checkpoint lands.
    const stale = structuredClone(stored(id));
    service.study.touch(id);
    service.script({ rules: [{ match: { method: "GET", path: `/v1/study/attempts/${id}` }, times: 1, reply: { json: stale } }] });

    await repo.checkpointAttempt(id, { "exam-weather:q0": 1 }, {}, 30);

    expect(seen()).toEqual(["GET attempt", "POST checkpoint r1", "GET attempt", "POST checkpoint r2"]);
    expect(stored(id)).toMatchObject({ revision: 3, answers_json: { "exam-weather:q0": 1 }, elapsed_seconds: 30 });
  });

  it("reports a second conflict after the one retry", async () => {
    const id = await hostedAttempt();
    const conflict = { status: 409, json: { error: "revision_conflict" } };
    service.script({ rules: [{ match: { method: "POST", path: `/v1/study/attempts/${id}/checkpoint` }, times: 2, reply: conflict }] });

    expect(await outcome(repo.checkpointAttempt(id, {}, {}))).toEqual({ status: 409, code: "revision_conflict" });
    expect(seen()).toEqual(["GET attempt", "POST checkpoint r1", "GET attempt", "POST checkpoint r1"]);
    expect(stored(id).revision).toBe(1);
  });

  type Case = [name: string, prepare: (id: string) => Promise<unknown>, act: (id: string) => Promise<unknown>, result: unknown, requests: string[]];
  it.each<Case>([
    [
      "a checkpoint of a paused attempt resumes it first",
      (id) => repo.pauseAttempt(id, {}, {}, 5),
      (id) => repo.checkpointAttempt(id, { "exam-weather:q1": 2 }, {}),
      { value: undefined },
      ["GET attempt", "POST resume r2", "POST checkpoint r3"],
    ],
    [
      "a checkpoint of a graded attempt is refused without a change",
      (id) => repo.submitAttempt(id, {}, {}, { earnedPoints: 0, possiblePoints: 6 }),
      (id) => repo.checkpointAttempt(id, {}, {}),
      { status: 409, code: "terminal_result" },
      ["GET attempt"],
    ],
    [
      "a 409 with another code is passed on without a retry",
      async (id) =>
        service.script({
          rules: [{ match: { path: `/v1/study/attempts/${id}/pause` }, reply: { status: 409, json: { error: "exam_immutable" } } }],
        }),
      (id) => repo.pauseAttempt(id, {}, {}, 0),
      { status: 409, code: "exam_immutable" },
      ["GET attempt", "POST pause r1"],
    ],
    [
      "a discard that conflicts is passed on without a read or a retry",
      async (id) => service.study.touch(id),
      (id) => repo.discardAttempt(uid, id),
      { status: 409, code: "revision_conflict" },
      ["POST discard r1"],
    ],
    [
      "adaptive blocks are refused in hosted mode without a request",
      async () => undefined,
      (id) => repo.submitAdaptiveBlock(id, {}, {}, 10, 50, 1, false),
      { error: "adaptive_not_supported" },
      [],
    ],
    [
      "continuing an adaptive attempt is refused in hosted mode without a request",
      async () => undefined,
      (id) => repo.continueAdaptiveAttempt(id),
      { error: "adaptive_not_supported" },
      [],
    ],
  ])("%s", async (_, prepare, act, result, requests) => {
    const id = await hostedAttempt();
    await prepare(id);
    // A prepared script stays; otherwise only the recorded requests are forgotten.
    if (service.requests().length > 0) service.script({ rules: [] });
    expect(await outcome(act(id))).toEqual(result);
    expect(seen()).toEqual(requests);
  });
});

describe("starting a saved exam", () => {
  it("hosted: replaces the saved exam by the draft as it now stands, or leaves everything when the start fails", async () => {
    toHosted();
    const saved = await repo.saveExamForLater(uid, fixedDraft(), "en");
    service.script({ rules: [{ match: { method: "POST", path: "/v1/study/attempts" }, times: 1, reply: { status: 500, json: { error: "unavailable" } } }] });
    const changed = fixedDraft({ mode: "flexible", navigation: "free", totalMinutes: null });

    expect(await outcome(repo.startSavedExam(uid, saved.id, changed))).toEqual({ status: 500, code: "unavailable" });
    expect(service.study.examsOf(uid).map((e) => e.id)).toEqual([saved.id]);

    const started = await repo.startSavedExam(uid, saved.id, changed);
    const exams = service.study.examsOf(uid);
    expect(exams.map((e) => e.id)).toEqual([started.exam_id]);
    expect(started.exam_id).not.toBe(saved.id);
    expect(stored(started.attempt_id)).toMatchObject({ duration_seconds: 0, exam: { content_json: { rules: changed.rules } } });
  });

  it("local: starts the stored exam, or replaces it when the learner changed its rules", async () => {
    const bridge = toLocal();
    const kept = await repo.saveExamForLater(uid, fixedDraft(), "en");
    const changedAway = await repo.saveExamForLater(uid, fixedDraft(), "en");
    const sameRules = (await repo.listUnstartedExams(uid)).find((e) => e.id === kept.id)!.content_json as unknown as ExamDraft;

    const first = await repo.startSavedExam(uid, kept.id, sameRules);
    expect(first.exam_id).toBe(kept.id);

    const freeRules: TakeRules = { mode: "flexible", navigation: "free", totalMinutes: 5 };
    const second = await repo.startSavedExam(uid, changedAway.id, fixedDraft(freeRules));
    expect(second.exam_id).not.toBe(changedAway.id);
    expect(await repo.listUnstartedExams(uid)).toEqual([]);
    const attempt = await repo.getAttempt(uid, second.attempt_id);
    expect([attempt.duration_seconds, attempt.exam.content_json.rules]).toEqual([300, freeRules]);

    const commands = bridge.calls.map((c) => c.command).filter((c) => c.startsWith("start_") || c === "delete_unstarted_exam");
    expect(commands).toEqual(["start_saved_exam", "start_attempt", "delete_unstarted_exam"]);
    // A saved exam starts once: the second start of the first one is refused by the core.
    expect(await outcome(repo.startSavedExam(uid, kept.id, sameRules))).toEqual({ error: "saved_exam_not_found" });
  });
});

describe("local starts", () => {
  it.each<[string, Partial<ExamDraft>, number]>([
    ["untimed rules", { rules: { mode: "flexible", navigation: "free", totalMinutes: null } }, 0],
    ["a ten-minute limit", {}, 600],
    ["no rules: the document's own length", { rules: undefined }, 1200],
  ])("%s", async (_, change, seconds) => {
    const bridge = toLocal();
    const started = await repo.startAttempt(uid, { ...fixedDraft(), ...change }, "en");
    expect(bridge.calls.at(-1)!.args).toMatchObject({ payload: { duration_seconds: seconds } });
    expect(bridge.calls.at(-1)!.args.payload).not.toHaveProperty("adaptive_state_json");
    expect((await repo.getAttempt(uid, started.attempt_id)).duration_seconds).toBe(seconds);
  });
});

// Each step's answer reduced to its keys and the kinds of their values, the nested exam one level deep.
function shapeOf(value: unknown, depth = 0): unknown {
  if (value === null) return "null";
  if (Array.isArray(value)) return value.length === 0 ? "[]" : [shapeOf(value[0], depth)];
  if (typeof value !== "object") return typeof value;
  if (depth >= 3) return "object";
  const entries = Object.entries(value).filter(([key]) => key !== "revision");
  return Object.fromEntries(entries.sort(([a], [b]) => a.localeCompare(b)).map(([k, v]) => [k, shapeOf(v, depth + 1)]));
}

async function scenario(): Promise<Record<string, unknown>> {
  const steps: Record<string, unknown> = {};
  const saved = await repo.saveExamForLater(uid, fixedDraft(), "en");
  steps.saved = saved;
  steps.unstarted = await repo.listUnstartedExams(uid);
  const started = await repo.startSavedExam(uid, saved.id, fixedDraft());
  steps.started = started;
  const id = started.attempt_id;
  steps.checkpoint = await repo.checkpointAttempt(id, { "exam-weather:q0": 1, "exam-weather:q2": "True" }, { "exam-weather:q1": { note: "check" } }, 12, { left: 588 });
  await repo.pauseAttempt(id, { "exam-weather:q0": 1 }, {}, 20);
  steps.paused = await repo.getAttempt(uid, id);
  steps.resume = await repo.resumeAttempt(id);
  steps.list = await repo.listAttempts(uid);
  steps.submit = await repo.submitAttempt(id, { "exam-weather:q0": 0 }, {}, { earnedPoints: 2, possiblePoints: 6 }, 40);
  steps.graded = await repo.getAttempt(uid, id);
  const other = await repo.startAttempt(uid, fixedDraft(), "en");
  steps.discard = await repo.discardAttempt(uid, other.attempt_id);
  steps.afterDiscard = await repo.listAttempts(uid);
  return steps;
}

describe("both modes", () => {
  it("give the screens the same shapes, hosted records adding only their revision", async () => {
    toHosted();
    const hosted = await scenario();
    toLocal();
    const local = await scenario();

    expect(shapeOf(local)).toEqual(shapeOf(hosted));
    expect(Object.keys(hosted.started as object)).toContain("revision");
    const graded = [hosted.graded, local.graded] as repo.AttemptRecord[];
    expect(graded.map((a) => [a.status, a.score, a.total_points, a.elapsed_seconds, a.answers_json])).toEqual([
      ["graded", 2, 6, 40, { "exam-weather:q0": 0 }],
      ["graded", 2, 6, 40, { "exam-weather:q0": 0 }],
    ]);
    const paused = [hosted.paused, local.paused] as repo.AttemptRecord[];
    expect(paused.map((a) => [a.status, a.elapsed_seconds, a.timer_state_json])).toEqual([
      ["paused", 20, { left: 588 }],
      ["paused", 20, { left: 588 }],
    ]);
  });
});
