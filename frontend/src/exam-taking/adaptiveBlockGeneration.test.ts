// @vitest-environment node
// The next adaptive block through the hosted provider: the attempt in the real core (nolvex-dev), the
// account service scripted over real HTTP. What a retry does follows the billing state on record.
import { beforeEach, describe, expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { invoke, type Json } from "../platform";
import { resultHashOf } from "../foundation/account-service/generationDelivery";
import { withTestAccountServiceAndCore } from "../foundation/account-service/testAccountService";
import type { ExamDraft } from "../foundation/exam/examDocument";
import { generateNextAdaptiveBlock } from "./adaptiveBlockGeneration";

let service: AccountService;
let uid: string;
const core = withTestAccountServiceAndCore("blocks", (started) => ({ service, uid } = started));

beforeEach(async () => {
  core.install();
  await invoke("set_provider_settings", { accountId: uid, settings: { active: "nolvex", providers: {} } });
});

const choice = (prompt: string) => ({ prompt, choices: ["a", "b", "c", "d"], correctChoiceIndex: 0 });
const SECTION = { type: "multiple_choice", itemCount: 3, pointsPerQuestion: 1, pointsLabel: "1 pt" };

function exam(parentJobId: string | undefined): ExamDraft {
  return {
    id: "blocks", templateId: "generic-mixed-practice", templateName: "Blocks", timing: "20 minutes", durationMinutes: 20,
    questionCount: 6, totalPoints: 6, difficultyLabel: "Difficulty target 50/100", difficulty: "medium", topic: "Weather",
    structureSource: "Mixed practice", contentSource: "Weather", contentLanguage: "en",
    sections: [{ ...SECTION, title: "One", focus: "Weather · One" }, { ...SECTION, title: "Two", focus: "Weather · Two" }],
    questions: [0, 1, 2].map((n) => ({ id: `blocks:q${n}`, tag: "t", type: "multiple_choice", sectionIndex: 0, points: 1, ...choice(`Q${n}`) })),
    adaptivePlan: { mode: "section", blocks: [{ sectionIndex: 0, questionCount: 3 }, { sectionIndex: 1, questionCount: 3 }] },
    validation: [], draftMode: "ai",
    ...(parentJobId ? { fundedAiParentJobId: parentJobId, fundedAiSettledBlockIndex: 0 } : {}),
  } as unknown as ExamDraft;
}

/** An attempt whose first block is handed in and whose second waits to be written. */
async function waitingAttempt(parentJobId: string | undefined): Promise<string> {
  const draft = exam(parentJobId);
  const { attempt_id } = await invoke("start_attempt", {
    payload: { account_id: uid, template_id: draft.templateId, topic: draft.topic, language: "en", content_json: draft as unknown as Json,
      duration_seconds: 1200, adaptive_state_json: { hiddenLevel: 50, blockIndex: 0, pausedForGeneration: false } },
  });
  await invoke("submit_adaptive_block", {
    payload: { attemptId: attempt_id, accountId: uid, answersJson: {}, questionFlagsJson: {}, elapsedSeconds: 5, hiddenLevel: 40, nextBlockIndex: 1, pausedForGeneration: true },
  });
  return attempt_id;
}

const BLOCK = {
  ...exam(undefined),
  id: "blocks:block1", questionCount: 3, totalPoints: 3, adaptivePlan: undefined,
  sections: [{ ...SECTION, title: "Two", focus: "Weather · Two" }],
  questions: [1, 2, 3].map((n) => ({ id: `w${n}`, tag: "t", type: "multiple_choice", sectionIndex: 0, points: 1, ...choice(`Written ${n}`) })),
};
const status = (json: object, times?: number) => ({ match: { path: "/v1/generation-delivery-status" }, ...(times ? { times } : {}), reply: { json } });
const paths = () => service.requests().map((r) => r.path.replace("/v1/generation-", ""));

async function deliveryRules(payload: object) {
  const resultHash = await resultHashOf(payload);
  return {
    resultHash,
    generate: { match: { path: "/v1/generate-exam" }, times: 1, reply: { lines: [{ type: "progress", message: "writing" }, { type: "result", payload, deliveryId: "d1", resultHash }] } },
  };
}

describe("the next adaptive block through the hosted provider", () => {
  it("fails before any request when the exam's first generation was not hosted", async () => {
    const attemptId = await waitingAttempt(undefined);
    await expect(generateNextAdaptiveBlock(attemptId, () => {})).rejects.toMatchObject({ code: "unavailable" });
    expect(service.requests()).toEqual([]);
  });

  it("writes, stores and settles a block; a failed acknowledgment is completed by the retry without writing again", async () => {
    const attemptId = await waitingAttempt("job-1");
    const { resultHash, generate } = await deliveryRules(BLOCK);
    const refused = { match: { path: "/v1/generation-acknowledgment" }, reply: { status: 503, json: { code: "unavailable" } } };
    service.script({ rules: [status({ state: "pending" }, 1), generate, refused, status({ state: "pending_delivery", blockIndex: 1, deliveryId: "d1", resultHash })] });
    const progress: string[] = [];
    await expect(generateNextAdaptiveBlock(attemptId, (m) => progress.push(m))).rejects.toThrow("confirming_billing");
    expect(progress).toEqual(["writing", "confirming_billing"]);
    const stored = await invoke("get_attempt", { attemptId, accountId: uid });
    expect((stored.exam.content_json as unknown as ExamDraft).questions).toHaveLength(6);

    const pending = { state: "pending_delivery", blockIndex: 1, deliveryId: "d1", resultHash };
    service.script({ rules: [status(pending), { match: { path: "/v1/generation-acknowledgment" }, reply: { json: { state: "settled" } } }] });
    progress.length = 0;
    const grown = await generateNextAdaptiveBlock(attemptId, (m) => progress.push(m));
    expect([grown.questions.length, grown.fundedAiSettledBlockIndex, progress]).toEqual([6, 1, ["confirming_billing"]]);
    expect(paths()).toEqual(["delivery-status", "delivery-status", "acknowledgment"]);
    expect(service.requests()[2].body).toEqual({ deliveryId: "d1", resultHash });
  });

  it.each([
    ["settled for a later block while the exam holds this one: confirmed at once", true, { state: "settled", nextBlockIndex: 2 }, ["delivery-status"]],
    // A delivery the exam does not hold is never acknowledged: the block is written again.
    ["delivered but not held by the exam: written afresh, not acknowledged", false, { state: "pending_delivery", blockIndex: 1, deliveryId: "old", resultHash: "x" }, ["delivery-status", "/v1/generate-exam", "acknowledgment"]],
  ])("%s", async (_, held, onRecord, expected) => {
    const attemptId = await waitingAttempt("job-1");
    if (held) await invoke("complete_remote_adaptive_block", { request: { attemptId, accountId: uid, blockDraft: BLOCK as unknown as Json } });
    const { generate } = await deliveryRules(BLOCK);
    service.script({ rules: [status(onRecord, 1), generate, { match: { path: "/v1/generation-acknowledgment" }, reply: { json: { state: "settled" } } }, status({ state: "settled", blockIndex: 1 })] });
    const grown = await generateNextAdaptiveBlock(attemptId, () => {});
    expect([grown.questions.length, grown.fundedAiSettledBlockIndex]).toEqual([6, 1]);
    expect(paths()).toEqual(expected);
    expect(service.requests().filter((r) => r.path.endsWith("acknowledgment")).map((r) => (r.body as { deliveryId: string }).deliveryId)).not.toContain("old");
  });
});
