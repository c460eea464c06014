// A metered hosted generation: the streamed request, the check of what was delivered (its draft and its
// result hash), and the billing calls that settle it afterwards (acknowledgment, delivery status,
// cancellation).

import type { Json } from "../../platform";
import { CloudError } from "./cloudErrors";
import { requestJson, requestStream, type HostedDelivery, type HostedRoute } from "./hostedAiClient";
import { readExamDraft, type ExamDraft, type ExamSkeleton } from "../exam/examDocument";
import { validateExamDraft } from "../exam/examModel";
import { currentAccountId } from "../sign-in/signInAuth";

export const GENERATION_ROUTE = "/v1/generate-exam";
const ACKNOWLEDGMENT_ROUTE = "/v1/generation-acknowledgment";
const DELIVERY_STATUS_ROUTE = "/v1/generation-delivery-status";
const CANCELLATION_ROUTE = "/v1/generation-cancellation";

/** "pending", "pending_delivery", "settled", "released", "quoted", or whatever else the service says. */
export interface DeliveryStatus {
  state: string;
  finalBalanceAgorot?: number;
  actualChargeAgorot?: number;
  releasedAmountAgorot?: number;
  blockIndex?: number;
  nextBlockIndex?: number;
  deliveryId?: string;
  resultHash?: string;
}

/** What a generation is billed under: its quote, or the first generation of its adaptive exam. */
export type BillingReference = { quoteId: string } | { parentJobId: string };

export interface AdaptiveContext {
  parentSkeleton?: ExamSkeleton;
  parentJobId?: string;
  blockIndex: number;
}

export interface MeteredGeneration {
  draft: ExamDraft;
  parentJobId?: string;
  /** Settles the delivery: resolves with a final status ("settled" or "released"). */
  acknowledge(): Promise<DeliveryStatus>;
  cancel(): Promise<DeliveryStatus>;
}

export function isFinalState(state: string | undefined): boolean {
  return state === "settled" || state === "released";
}

const INTEGER_FIELDS = ["finalBalanceAgorot", "actualChargeAgorot", "releasedAmountAgorot", "blockIndex", "nextBlockIndex"] as const;
const TEXT_FIELDS = ["deliveryId", "resultHash"] as const;

/** A status answer as the client relies on it; a field of the wrong kind is left out. */
export function readDeliveryStatus(value: unknown): DeliveryStatus {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new CloudError("unavailable");
  const answer = value as Record<string, unknown>;
  if (typeof answer.state !== "string") throw new CloudError("unavailable");
  const status: DeliveryStatus = { state: answer.state };
  for (const key of INTEGER_FIELDS) {
    const field = answer[key];
    if (typeof field === "number" && Number.isSafeInteger(field)) status[key] = field;
  }
  for (const key of TEXT_FIELDS) {
    const field = answer[key];
    if (typeof field === "string") status[key] = field;
  }
  return status;
}

function signedInAccount(): string | null {
  try {
    return currentAccountId();
  } catch {
    return null;
  }
}

/**
 * A billing call on behalf of one account. The bearer token is whoever is signed in when the call goes out,
 * so a call of an account that is no longer signed in is refused here: one account's quote or delivery never
 * travels under another's authorization.
 */
async function postAs(accountId: string | undefined, path: string, body: Json): Promise<DeliveryStatus> {
  if (accountId !== undefined && signedInAccount() !== accountId) throw new CloudError("unauthorized");
  return readDeliveryStatus(await requestJson(path, undefined, body));
}

export function fetchDeliveryStatus(
  body: BillingReference | { deliveryId: string; resultHash: string },
  accountId?: string,
): Promise<DeliveryStatus> {
  return postAs(accountId, DELIVERY_STATUS_ROUTE, body);
}

export function requestGenerationCancellation(reference: BillingReference, accountId?: string): Promise<DeliveryStatus> {
  return postAs(accountId, CANCELLATION_ROUTE, reference);
}

/**
 * At most two acknowledgments and two status reads; the first final answer ends it. The first
 * acknowledgment may fail: the status read after it tells what happened.
 */
async function acknowledgeDelivery(delivery: HostedDelivery, accountId: string | undefined): Promise<DeliveryStatus> {
  const body = { deliveryId: delivery.deliveryId, resultHash: delivery.resultHash };
  try {
    const acknowledged = await postAs(accountId, ACKNOWLEDGMENT_ROUTE, body);
    if (isFinalState(acknowledged.state)) return acknowledged;
  } catch {
    // The status read below answers for it.
  }
  const status = await fetchDeliveryStatus(body, accountId);
  if (isFinalState(status.state)) return status;
  if (status.state === "pending" || status.state === "pending_delivery") {
    const again = await postAs(accountId, ACKNOWLEDGMENT_ROUTE, body);
    if (isFinalState(again.state)) return again;
    const last = await fetchDeliveryStatus(body, accountId);
    if (isFinalState(last.state)) return last;
  }
  throw new CloudError("unavailable");
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

/**
 * The SHA-256 of a payload as the service hashes it: its compact JSON text (members in their arrival order,
 * integer-named members first; only quotation mark, reverse solidus, control characters and lone surrogates
 * escaped; numbers in their shortest form), encoded as UTF-8, in lower-case hex. The language's own
 * JSON.stringify of a parsed value writes exactly that text.
 */
export async function resultHashOf(payload: unknown): Promise<string> {
  const text = JSON.stringify(payload) ?? "";
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return Array.from(digest, (byte) => HEX[byte]).join("");
}

function generationBody(
  skeleton: ExamSkeleton,
  materialText: string | undefined,
  quoteId: string | undefined,
  adaptive: AdaptiveContext | undefined,
): Record<string, Json> {
  const body: Record<string, Json> = { skeleton: skeleton as unknown as Json };
  if (materialText) body.materialText = materialText;
  if (skeleton.vocabularyWords && skeleton.vocabularyWords.length > 0) body.vocabularyWords = skeleton.vocabularyWords;
  if (quoteId !== undefined) body.quoteId = quoteId;
  if (adaptive?.parentSkeleton) body.adaptiveParentSkeleton = adaptive.parentSkeleton as unknown as Json;
  if (adaptive?.parentJobId !== undefined) body.parentJobId = adaptive.parentJobId;
  if (adaptive) body.adaptiveBlockIndex = adaptive.blockIndex;
  return body;
}

async function checkedDelivery(payload: unknown, delivery: HostedDelivery | undefined): Promise<ExamDraft> {
  const read = readExamDraft(payload);
  if (!read.ok || validateExamDraft(read.value).length > 0 || !delivery) throw new CloudError("provider_failed");
  if ((await resultHashOf(payload)) !== delivery.resultHash) throw new CloudError("provider_failed");
  return read.value;
}

/**
 * Streams one generation and checks what it delivered. A failure of a billed run carries the billing state
 * the service reports for it, so the caller can tell the learner whether anything was charged.
 */
export async function runMeteredGeneration(
  route: HostedRoute,
  skeleton: ExamSkeleton,
  onProgress: (message: string) => void,
  materialText: string | undefined,
  signal: AbortSignal,
  quoteId?: string,
  adaptive?: AdaptiveContext,
): Promise<MeteredGeneration> {
  // Every later call of this run goes out for the account that started it, or not at all.
  const accountId = signedInAccount() ?? undefined;
  const reference: BillingReference | undefined =
    quoteId !== undefined
      ? { quoteId }
      : adaptive?.parentJobId !== undefined
        ? { parentJobId: adaptive.parentJobId }
        : undefined;
  try {
    const result = await requestStream(route.path, generationBody(skeleton, materialText, quoteId, adaptive), onProgress, signal);
    const draft = await checkedDelivery(result.payload, result.delivery);
    const delivery = result.delivery!;
    const generation: MeteredGeneration = {
      draft,
      acknowledge: () => acknowledgeDelivery(delivery, accountId),
      cancel: () =>
        reference ? requestGenerationCancellation(reference, accountId) : Promise.reject(new CloudError("unavailable")),
    };
    if (delivery.parentJobId !== undefined) generation.parentJobId = delivery.parentJobId;
    return generation;
  } catch (failure) {
    if (!reference) throw failure;
    let status: DeliveryStatus;
    try {
      status = await fetchDeliveryStatus(reference, accountId);
    } catch {
      throw failure;
    }
    throw new CloudError(
      failure instanceof CloudError ? failure.code : "provider_failed",
      status.finalBalanceAgorot,
      failure instanceof Error ? failure.message : "provider_failed",
      status,
    );
  }
}
