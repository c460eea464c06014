// Writing an exam with the AI: the price quote of a hosted generation, the generation itself (hosted through
// the account service, or the core's worker job with a model server on this computer), and cancelling the
// one that runs.

import { invoke, listen, type GenerateExamRequest, type Json, type WorkerMessage } from "../platform";
import { CloudError, localizedErrorMessage } from "../foundation/account-service/cloudErrors";
import { requestJson, resolveHostedRoute, type HostedRoute } from "../foundation/account-service/hostedAiClient";
import { readExamDraft, type ExamDraft, type ExamSkeleton } from "../foundation/exam/examDocument";
import { isBlank } from "../foundation/exam/whiteSpace";
import { dataAccess } from "../foundation/dataAccess";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { loadProviderSettings, requireLocalProvider } from "../foundation/settings/settingsRepository";
import { requireAccountId } from "../foundation/sign-in/signInAuth";
import {
  GENERATION_ROUTE,
  runMeteredGeneration,
  type AdaptiveContext,
  type DeliveryStatus,
  type MeteredGeneration,
} from "../foundation/account-service/generationDelivery";

const QUOTE_ROUTE = "/v1/generation-quote";
const GENERATION_EVENT = "ai-generation-job";

/** Material beyond this many code points is cut before it is priced or sent. */
export const MATERIAL_TEXT_LIMIT = 50_000;

/** Never renew a quote sooner than this after it arrived, whatever its expiry says. */
export const QUOTE_RENEWAL_MIN_MS = 1_000;

export const ADAPTIVE_NOT_SUPPORTED = "adaptive_not_supported";

export interface GenerationQuote {
  quoteId: string;
  currentBalanceAgorot: number;
  estimatedChargeAgorot: number;
  temporaryReservationAgorot: number;
  sufficientCredit: boolean;
  expiresAt: string;
}

/** A local run has the draft alone; a hosted one also settles its charge. */
export interface GenerationResult {
  draft: ExamDraft;
  parentJobId?: string;
  acknowledge?: () => Promise<DeliveryStatus>;
  cancel?: () => Promise<DeliveryStatus>;
}

// The running generation, at most one of each: the latest started wins. A call still choosing its path
// (loading the provider settings) is recorded as starting, so a cancel at that moment is not lost.
let runningHostedRequest: AbortController | null = null;
let runningLocalJob: string | null = null;
let startingGeneration: { cancelled: boolean } | null = null;

function capMaterial(text: string | undefined): string | undefined {
  if (text === undefined || isBlank(text)) return undefined;
  const points = Array.from(text);
  return points.length > MATERIAL_TEXT_LIMIT ? points.slice(0, MATERIAL_TEXT_LIMIT).join("") : text;
}

function localized(error: CloudError): CloudError {
  const message = localizedErrorMessage(error, usePreferenceStore.getState().language);
  return new CloudError(error.code, error.availableBalanceAgorot, message, error.billing);
}

/** Whether an adaptive exam can be priced and started (see GenerationRepository.offersAdaptive). */
export function isAdaptiveGenerationOffered(): boolean {
  return generation.offersAdaptive();
}

/** A copy whose reading sections have no passage: their passages are placeholders the generator replaces. */
export function stripSkeletonPassages(skeleton: ExamSkeleton): ExamSkeleton {
  const copy = structuredClone(skeleton);
  for (const section of copy.sections) if (section.type === "reading_comprehension") delete section.passage;
  return copy;
}

const isSafeInteger = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value);

/** The quote's six fields, or null when any of them is missing or of the wrong kind. */
export function parseGenerationQuote(answer: unknown): GenerationQuote | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const value = answer as Record<string, unknown>;
  const { quoteId, currentBalanceAgorot, estimatedChargeAgorot, temporaryReservationAgorot, sufficientCredit, expiresAt } = value;
  if (typeof quoteId !== "string") return null;
  if (!isSafeInteger(currentBalanceAgorot) || !isSafeInteger(estimatedChargeAgorot) || !isSafeInteger(temporaryReservationAgorot))
    return null;
  if (typeof sufficientCredit !== "boolean") return null;
  if (typeof expiresAt !== "string" || Number.isNaN(Date.parse(expiresAt))) return null;
  return { quoteId, currentBalanceAgorot, estimatedChargeAgorot, temporaryReservationAgorot, sufficientCredit, expiresAt };
}

/**
 * When to ask for the next quote: at its expiry, but never sooner than the minimum; null for a quote that
 * arrived already expired, which a renewal would only replace with another like it, in a loop.
 */
export function quoteRenewalDelayMs(quote: Pick<GenerationQuote, "expiresAt">, now: number = Date.now()): number | null {
  const remaining = Date.parse(quote.expiresAt) - now;
  if (!(remaining > 0)) return null;
  return Math.max(QUOTE_RENEWAL_MIN_MS, remaining);
}

/** The price of generating the skeleton, as the account service quotes it now. */
export async function requestGenerationQuote(
  skeleton: ExamSkeleton,
  materialText?: string,
  signal?: AbortSignal,
): Promise<GenerationQuote> {
  if (!generation.offersAdaptive() && skeleton.adaptivePlan) throw localized(new CloudError(ADAPTIVE_NOT_SUPPORTED));
  const stripped = stripSkeletonPassages(skeleton);
  const body: Record<string, Json> = { skeleton: stripped as unknown as Json };
  const material = capMaterial(materialText);
  if (material !== undefined) body.materialText = material;
  if (stripped.vocabularyWords && stripped.vocabularyWords.length > 0) body.vocabularyWords = stripped.vocabularyWords;
  const quote = parseGenerationQuote(await requestJson(QUOTE_ROUTE, signal, body));
  if (!quote) throw new CloudError("unavailable");
  return quote;
}

/** A hosted run whose failure carries the message to show beside its code. */
export async function runHostedGeneration(
  route: HostedRoute,
  skeleton: ExamSkeleton,
  onProgress: (message: string) => void,
  materialText?: string,
  quoteId?: string,
  adaptive?: AdaptiveContext,
): Promise<MeteredGeneration> {
  const controller = new AbortController();
  runningHostedRequest = controller;
  try {
    return await runMeteredGeneration(route, skeleton, onProgress, materialText, controller.signal, quoteId, adaptive);
  } catch (error) {
    throw error instanceof CloudError ? localized(error) : error;
  } finally {
    if (runningHostedRequest === controller) runningHostedRequest = null;
  }
}

async function runLocalJob(
  skeleton: ExamSkeleton,
  onProgress: (message: string) => void,
  materialText: string | undefined,
): Promise<GenerationResult> {
  const jobId = `generate-${crypto.randomUUID()}`;
  // Recorded before anything is awaited: a cancel from now on reaches the core, which refuses the job even
  // before it is dispatched.
  runningLocalJob = jobId;
  let unlisten: (() => Promise<void>) | undefined;
  try {
    unlisten = await listen<WorkerMessage>(GENERATION_EVENT, ({ payload }) => {
      if (payload?.jobId === jobId && payload.type === "progress") onProgress(payload.message ?? "");
    });
    const request: GenerateExamRequest = { jobId, accountId: requireAccountId(), skeleton: skeleton as unknown as Json };
    if (materialText !== undefined) request.materialText = materialText;
    if (skeleton.vocabularyWords && skeleton.vocabularyWords.length > 0) request.vocabularyWords = skeleton.vocabularyWords;
    const read = readExamDraft(await invoke("generate_exam", { request }));
    if (!read.ok) throw new Error(read.error);
    return { draft: read.value };
  } finally {
    if (runningLocalJob === jobId) runningLocalJob = null;
    await unlisten?.();
  }
}

/** Where an exam is generated. */
export interface GenerationRepository {
  /**
   * Adaptive exams are generated block by block while they are taken; in hosted mode the service keeps the
   * attempt and cannot write the later blocks, so such an exam is never priced or started there.
   */
  offersAdaptive(): boolean;
  generate(
    skeleton: ExamSkeleton,
    onProgress: (message: string) => void,
    materialText: string | undefined,
    quoteId: string | undefined,
    adaptive: AdaptiveContext | undefined,
  ): Promise<GenerationResult>;
}

/** The account's provider decides: the hosted one goes to the account service, a local one runs the core's job. */
export const localGenerationRepository: GenerationRepository = {
  offersAdaptive: () => true,
  async generate(skeleton, onProgress, materialText, quoteId, adaptive) {
    const starting = { cancelled: false };
    startingGeneration = starting;
    let route: HostedRoute | null;
    try {
      const settings = await loadProviderSettings();
      route = resolveHostedRoute(settings, GENERATION_ROUTE);
      if (!route) await requireLocalProvider(settings);
      if (starting.cancelled) throw localized(new CloudError("cancelled"));
    } finally {
      if (startingGeneration === starting) startingGeneration = null;
    }
    if (route) return runHostedGeneration(route, skeleton, onProgress, materialText, quoteId, adaptive);
    return runLocalJob(skeleton, onProgress, materialText);
  },
};

export const hostedGenerationRepository: GenerationRepository = {
  offersAdaptive: () => false,
  async generate(skeleton, onProgress, materialText, quoteId, adaptive) {
    if (adaptive) throw localized(new CloudError(ADAPTIVE_NOT_SUPPORTED));
    return runHostedGeneration({ path: GENERATION_ROUTE }, skeleton, onProgress, materialText, quoteId, adaptive);
  },
};

/** Exam generation, local or hosted as app/ chose. */
export const generationRepository = dataAccess({ local: localGenerationRepository, hosted: hostedGenerationRepository });
const generation = generationRepository.calls;

/**
 * Generates an exam from the skeleton, priced by the quote when the account service writes it. A parent
 * skeleton makes this the first block of an adaptive exam, billed as the whole exam.
 */
export async function generateExam(
  skeleton: ExamSkeleton,
  onProgress: (message: string) => void,
  materialText?: string,
  quoteId?: string,
  parentSkeleton?: ExamSkeleton,
): Promise<GenerationResult> {
  const adaptive: AdaptiveContext | undefined = parentSkeleton
    ? { parentSkeleton: stripSkeletonPassages(parentSkeleton), blockIndex: 0 }
    : undefined;
  return generation.generate(stripSkeletonPassages(skeleton), onProgress, capMaterial(materialText), quoteId, adaptive);
}

/** Aborts the hosted request, or cancels the local job in the core; resolves once the cancel is sent. */
export async function cancelRunningGeneration(): Promise<void> {
  if (runningHostedRequest) {
    runningHostedRequest.abort();
    return;
  }
  if (runningLocalJob) {
    await invoke("cancel_job", { request: { jobId: runningLocalJob } });
    return;
  }
  if (startingGeneration) startingGeneration.cancelled = true;
}
