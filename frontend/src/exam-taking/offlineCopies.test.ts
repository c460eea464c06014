// @vitest-environment node
// Keeping a hosted exam on this computer and reconciling the copies, against the scripted account service
// over real HTTP and the real core (nolvex-dev) for the copies.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startAccountService, type AccountService } from "../../../testkit/account-service/server.mjs";
import { invoke } from "../platform";
import { installDevToolBridge, type DevToolBridge } from "../platform/devToolBridge";
import * as repo from "../foundation/exam/attemptRepository";
import * as routes from "../foundation/exam/examAttemptRoutes";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import { setCloudMode } from "../foundation/mode";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import { keepOnThisComputer, syncClaimedSittings } from "./offlineCopies";

const root = fileURLToPath(new URL("../../../", import.meta.url));
const devTool = join(resolve(root, process.env.NOLVEX_BUILD_DIR ?? "build/test"), "nolvex-dev");

let identity: TestIdentityService;
let service: AccountService;
let uid: string;
let folder: string;
let core: DevToolBridge | null = null;
let databases = 0;

beforeAll(async () => {
  if (!existsSync(devTool)) throw new Error(`${devTool} is missing: build the core first, or name its build folder in NOLVEX_BUILD_DIR`);
  identity = await startTestIdentityService();
  const auth = getSignInAuth();
  const { protocol, host, port } = auth.emulatorConfig!;
  service = await startAccountService({ identityOrigin: `${protocol}://${host}:${port}` });
  uid = (await createUserWithEmailAndPassword(auth, freshEmail("copies"), "a long password")).user.uid;
  folder = mkdtempSync(join(tmpdir(), "nolvex-copies-"));
}, 90_000);

afterAll(async () => {
  await service?.stop();
  await identity?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
}, 60_000);

beforeEach(() => {
  service.reset();
  vi.stubEnv("AUTH_SERVICE_URL", service.origin);
  core = installDevToolBridge(devTool, join(folder, `nolvex-${++databases}.sqlite3`));
  setCloudMode(true);
});

afterEach(() => {
  vi.unstubAllEnvs();
  setCloudMode(false);
  core?.uninstall();
  core = null;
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
    // The submit deletes no copy yet; the dashboard's reconciliation does.
    await invoke("put_claimed_sitting", { accountId: uid, payloadJson: JSON.stringify(finished) });

    expect(await syncClaimedSittings(uid)).toEqual({ dropped: [finished.id] });
    expect((await copies()).map((c) => c.id)).toEqual([open.id]);
  });
});
