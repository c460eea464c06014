// The next block of an adaptive attempt, written, merged into its exam and stored. The attempt lives in the
// local database, so the core stores every block; who writes it follows the account's provider: the core's
// worker job with a model server on this computer, or the account service under the metering of the exam's
// first generation, whose delivery is acknowledged and whose settlement the core then records.
import { AppError, invoke, listen, type Json, type WorkerMessage } from "../platform";
import { CloudError, localizedErrorMessage } from "../foundation/account-service/cloudErrors";
import {
  fetchDeliveryStatus,
  GENERATION_ROUTE,
  isFinalState,
  readDeliveryStatus,
  runMeteredGeneration,
  type DeliveryStatus,
  type MeteredGeneration,
} from "../foundation/account-service/generationDelivery";
import { requestJson, resolveHostedRoute, type HostedRoute } from "../foundation/account-service/hostedAiClient";
import { isBlockGenerated } from "../foundation/exam/adaptivePlanning";
import { readExamDraft, type ExamDraft, type ExamSkeleton } from "../foundation/exam/examDocument";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { loadProviderSettings, requireLocalProvider } from "../foundation/settings/settingsRepository";
import { requireAccountId } from "../foundation/sign-in/signInAuth";
import { isRecord } from "../foundation/records";

const GENERATION_EVENT = "ai-generation-job";
const ACKNOWLEDGMENT_ROUTE = "/v1/generation-acknowledgment";
export const CONFIRMING_BILLING = "confirming_billing";

/** The exam document a command answered; one the page cannot read is the core failing. */
function examOf(answer: unknown): ExamDraft {
  const read = readExamDraft(answer);
  if (!read.ok) throw new Error(read.error);
  return read.value;
}

interface PreparedBlock {
  skeleton: ExamSkeleton;
  parentJobId: string | undefined;
  blockIndex: unknown;
}

function splitPrepared(answer: Json): PreparedBlock {
  if (!isRecord(answer)) throw new CloudError("unavailable");
  const { adaptiveBlockIndex, fundedAiParentJobId, fundedAiSettledBlockIndex, ...skeleton } = answer;
  void fundedAiSettledBlockIndex;
  return {
    skeleton: skeleton as unknown as ExamSkeleton,
    parentJobId: typeof fundedAiParentJobId === "string" && fundedAiParentJobId !== "" ? fundedAiParentJobId : undefined,
    blockIndex: adaptiveBlockIndex,
  };
}

const paidFor = (status: DeliveryStatus, blockIndex: number) =>
  isFinalState(status.state) &&
  (status.blockIndex === blockIndex || (status.nextBlockIndex !== undefined && status.nextBlockIndex > blockIndex));

function localized(error: unknown): unknown {
  if (!(error instanceof CloudError)) return error;
  const message = localizedErrorMessage(error, usePreferenceStore.getState().language);
  return new CloudError(error.code, error.availableBalanceAgorot, message, error.billing);
}

async function acknowledge(deliveryId: string, resultHash: string): Promise<DeliveryStatus> {
  return readDeliveryStatus(await requestJson(ACKNOWLEDGMENT_ROUTE, undefined, { deliveryId, resultHash }));
}

async function generateHosted(route: HostedRoute, attemptId: string, onProgress: (message: string) => void): Promise<ExamDraft> {
  const accountId = requireAccountId();
  const request = { attemptId, accountId };
  const prepared = splitPrepared(await invoke("prepare_adaptive_block", { request }));
  const { parentJobId, skeleton } = prepared;
  if (parentJobId === undefined || typeof prepared.blockIndex !== "number" || !Number.isSafeInteger(prepared.blockIndex))
    throw new CloudError("unavailable");
  const blockIndex = prepared.blockIndex;
  const confirm = async () => examOf(await invoke("confirm_remote_adaptive_block_billing", { request }));

  // Whether the exam on record holds the block: only then is a delivery of it worth paying for.
  const stored = async () => examOf((await invoke("get_attempt", { attemptId, accountId })).exam.content_json);
  const holdsBlock = (exam: ExamDraft) => !!exam.adaptivePlan && isBlockGenerated(exam, exam.adaptivePlan, blockIndex);
  const blockSize = (exam: ExamDraft) => exam.adaptivePlan?.blocks[blockIndex]?.questionCount;

  async function write(): Promise<ExamDraft> {
    const before = await stored();
    // A delivery that does not fill the block is never stored nor acknowledged (so never charged): it is
    // asked for once more, and a second such delivery fails.
    let generation: MeteredGeneration | null = null;
    for (let tries = 0; tries < 2 && generation === null; tries++) {
      let delivered: MeteredGeneration;
      try {
        delivered = await runMeteredGeneration(route, skeleton, onProgress, undefined, new AbortController().signal, undefined, {
          parentJobId,
          blockIndex,
        });
      } catch (error) {
        throw localized(error);
      }
      if (delivered.draft.questions.length === blockSize(before)) generation = delivered;
    }
    if (generation === null) throw new CloudError("unavailable");
    const grown = examOf(await invoke("complete_remote_adaptive_block", { request: { ...request, blockDraft: generation.draft as unknown as Json } }));
    if (!holdsBlock(grown)) throw new CloudError("unavailable");
    try {
      await generation.acknowledge();
    } catch {
      onProgress(CONFIRMING_BILLING);
      throw new Error(CONFIRMING_BILLING);
    }
    return confirm();
  }

  let status = await fetchDeliveryStatus({ parentJobId }, accountId);
  if (status.state === "pending_delivery" && status.blockIndex === blockIndex) {
    // Delivered but not acknowledged: paid for only once the exam holds it, else written afresh.
    if (!holdsBlock(await stored())) return write();
    onProgress(CONFIRMING_BILLING);
    status = await fetchDeliveryStatus({ parentJobId }, accountId);
    if (isFinalState(status.state)) return confirm();
    if (status.state !== "pending_delivery" || status.blockIndex !== blockIndex || !status.deliveryId || !status.resultHash)
      throw new CloudError("unavailable");
    const acknowledged = await acknowledge(status.deliveryId, status.resultHash);
    if (!isFinalState(acknowledged.state) && !isFinalState((await fetchDeliveryStatus({ parentJobId }, accountId)).state))
      throw new CloudError("unavailable");
    return confirm();
  }
  if (paidFor(status, blockIndex) && holdsBlock(await stored())) return confirm();
  return write();
}

async function generateLocally(attemptId: string, onProgress: (message: string) => void, jobId: string): Promise<ExamDraft> {
  const accountId = requireAccountId();
  const unlisten = await listen<WorkerMessage>(GENERATION_EVENT, ({ payload }) => {
    if (payload?.jobId === jobId && payload.type === "progress") onProgress(payload.message ?? "");
  });
  try {
    return examOf(await invoke("generate_adaptive_block", { request: { jobId, attemptId, accountId } }));
  } catch (error) {
    // Written meanwhile (by this job before the page was loaded anew): the exam on record holds it.
    if (!(error instanceof AppError && error.code === "adaptive_block_already_generated")) throw error;
    return examOf((await invoke("get_attempt", { attemptId, accountId })).exam.content_json);
  } finally {
    await unlisten();
  }
}

/**
 * Has the attempt's next block written and stored; resolves to the grown exam. A retry after a failure
 * picks up where the record stands: an unacknowledged delivery is acknowledged, a settled one only
 * confirmed, and a block never delivered (or not held by the exam) is written. Locally the block is
 * written under `jobId` (a new one when none is given): asked again under the job of a writing under way,
 * the core waits for that writing.
 */
export async function generateNextAdaptiveBlock(
  attemptId: string,
  onProgress: (message: string) => void,
  jobId = `adaptive-block-${crypto.randomUUID()}`,
): Promise<ExamDraft> {
  const settings = await loadProviderSettings();
  const route = resolveHostedRoute(settings, GENERATION_ROUTE);
  if (route) return generateHosted(route, attemptId, onProgress);
  await requireLocalProvider(settings);
  return generateLocally(attemptId, onProgress, jobId);
}
