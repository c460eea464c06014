// Learning requests: one request through the account service (hosted) or the core's `learning_request`
// command (a local model server), the workspace's status and response packs, cancelling, and the learning
// session of the signed-in account. What the core does for them is `LearningRepository`: its local
// implementation calls the core, its hosted one refuses (the account service answers instead); app/ chooses.

import { AppError, invoke } from "../../platform";
import type {
  LearningFollowUpInput,
  LearningMaterialInput,
  LearningRequest,
  LearningTransformInput,
  ProviderSettings,
} from "../../platform";
import { appStorage } from "../appStorage";
import { dataAccess } from "../dataAccess";
import { isLoopbackUrl } from "../settings/providerSettings";
import { currentAccountId, requireAccountId } from "../sign-in/signInAuth";
import type { LearningDepth } from "./learningOutputs";

export const LEARNING_SESSION_KEY = "nolvex.learning-workspace-session";
const LEARNING_ROUTE = "/v1/learning-request";

export interface LearningBilling {
  availableResponses: number;
}

/** What the hosted/local switch decided for one AI call. */
export type HostedOrLocal =
  | { hosted: true; payload: unknown; learningBilling?: LearningBilling }
  | { hosted: false; settings: ProviderSettings };

/**
 * The foundation's services the client calls. The account-service plumbing (the hosted/local switch and
 * the JSON routes) is set from the composition root; until it is, only local model servers answer.
 */
export interface LearningServices {
  runHostedOrLocalJob(
    path: string,
    input: () => Promise<unknown>,
    onProgress: ((message: string) => void) | undefined,
    signal: AbortSignal,
  ): Promise<HostedOrLocal>;
  requestJson<T>(path: string, signal?: AbortSignal, body?: unknown): Promise<T>;
  requireAccountId(): string;
  currentAccountId(): string | null;
  randomUUID(): string;
}

/** What the core does for learning requests. */
export interface LearningRepository {
  /**
   * The switch for a page without the account service: a configured local model server runs the job
   * locally; anything else needs the service, which is not there.
   */
  localOnlySwitch(accountId: () => string): Promise<HostedOrLocal>;
  /** Runs the request on the local model server. */
  requestLocally(request: LearningRequest): Promise<unknown>;
  /** Cancels the local job of that id. */
  cancelLocalJob(jobId: string): Promise<void>;
}

export const localLearningRepository: LearningRepository = {
  async localOnlySwitch(accountId) {
    const settings = await invoke("get_provider_settings", { accountId: accountId() });
    const active = settings.active;
    const config = active === "nolvex" ? undefined : settings.providers[active];
    if (config && isLoopbackUrl(config.base_url) && config.model.trim() !== "") return { hosted: false, settings };
    if (active === "nolvex") throw new AppError("unavailable");
    throw new Error("provider_not_configured");
  },
  requestLocally: (request) => invoke("learning_request", { request }),
  async cancelLocalJob(jobId) {
    await invoke("cancel_job", { request: { jobId } });
  },
};

// Hosted, every request goes to the account service; the core runs none.
const unavailable = () => Promise.reject(new AppError("unavailable"));
export const hostedLearningRepository: LearningRepository = {
  localOnlySwitch: unavailable,
  requestLocally: unavailable,
  cancelLocalJob: async () => undefined,
};

/** The core's part in learning requests, local or hosted as app/ chose. */
export const learningRepository = dataAccess({ local: localLearningRepository, hosted: hostedLearningRepository });
const core = learningRepository.calls;

const defaultServices: LearningServices = {
  runHostedOrLocalJob: () => core.localOnlySwitch(() => services.requireAccountId()),
  requestJson: () => Promise.reject(new AppError("unavailable")),
  requireAccountId,
  currentAccountId: () => {
    try {
      return currentAccountId();
    } catch {
      return null;
    }
  },
  randomUUID: () => crypto.randomUUID(),
};

let services: LearningServices = defaultServices;

/** Replaces some of the services (the composition root, and tests); nothing given restores the defaults. */
export function setLearningServices(replacement?: Partial<LearningServices>): void {
  services = replacement ? { ...defaultServices, ...replacement } : defaultServices;
}

export function newUuid(): string {
  return services.randomUUID();
}

// ---- Requests ----

export interface LearningIds {
  sessionId?: string;
  requestId?: string;
  /** The flashcards' job instead of a workspace session: the hosted body names it in place of the session. */
  flashcardJobId?: string;
  onBilling?: (billing: LearningBilling) => void;
}

export interface LearningCall {
  question: string;
  answerLanguage: string;
  material?: LearningMaterialInput;
  previousAnswer?: string;
  followUp?: LearningFollowUpInput;
  outputType?: string;
  transform?: LearningTransformInput;
  jobId?: string;
  ids?: LearningIds;
  depth?: LearningDepth;
}

/** The input of every learning request; keys without a value are left out. */
export interface LearningInput {
  question: string;
  answerLanguage: string;
  depth: LearningDepth;
  material?: LearningMaterialInput;
  previousAnswer?: string;
  followUp?: LearningFollowUpInput;
  outputType?: string;
  transform?: LearningTransformInput;
}

export function learningInput(call: LearningCall): LearningInput {
  const input: LearningInput = {
    question: call.question,
    answerLanguage: call.answerLanguage,
    depth: call.depth ?? "standard",
  };
  if (call.material !== undefined) input.material = { text: call.material.text, groundingMode: call.material.groundingMode };
  if (call.previousAnswer !== undefined) input.previousAnswer = call.previousAnswer;
  if (call.followUp !== undefined) input.followUp = call.followUp;
  if (call.outputType !== undefined) input.outputType = call.outputType;
  if (call.transform !== undefined) input.transform = call.transform;
  return input;
}

/** The hosted route's body: the session and the request, or the flashcards' job. */
export function learningRequestBody(input: LearningInput, ids: LearningIds): Record<string, unknown> {
  if (ids.flashcardJobId !== undefined) return { input, flashcardJobId: ids.flashcardJobId };
  return { input, learningSessionId: ids.sessionId, learningRequestId: ids.requestId };
}

const learningAbortControllers = new Map<string, AbortController>();

/** The answer, unchecked: a learning result, a study bundle, or {answer} for a follow-up. */
export async function requestLearning(call: LearningCall): Promise<unknown> {
  const jobId = call.jobId ?? `learning-${newUuid()}`;
  const ids: LearningIds = call.ids ?? { sessionId: newUuid(), requestId: newUuid() };
  const input = learningInput(call);
  const controller = new AbortController();
  learningAbortControllers.set(jobId, controller);
  const release = () => {
    if (learningAbortControllers.get(jobId) === controller) learningAbortControllers.delete(jobId);
  };
  try {
    const route = await services.runHostedOrLocalJob(
      LEARNING_ROUTE,
      async () => learningRequestBody(input, ids),
      undefined,
      controller.signal,
    );
    if (route.hosted) {
      if (route.learningBilling && ids.onBilling) ids.onBilling(route.learningBilling);
      return route.payload;
    }
    release();
    return await core.requestLocally({ jobId, accountId: services.requireAccountId(), ...input });
  } finally {
    release();
  }
}

/** Stops the request of that job: the hosted stream is aborted, a local job is cancelled in the core. */
export async function cancelLearningRequest(jobId: string): Promise<void> {
  learningAbortControllers.get(jobId)?.abort();
  learningAbortControllers.delete(jobId);
  if (jobId === "") return;
  await core.cancelLocalJob(jobId);
}

export interface WorkspaceStatus {
  initialized: boolean;
  availableResponses: number;
}

export function fetchWorkspaceStatus(sessionId: string): Promise<WorkspaceStatus> {
  return services.requestJson<WorkspaceStatus>("/v1/learning-workspace-status", undefined, { sessionId });
}

/**
 * Buys a response pack for the session. The purchase id names the purchase: the same id sent again (a
 * retry after a lost answer) is the same purchase, charged once.
 */
export function buyResponsePack(sessionId: string, purchaseId: string = newUuid()): Promise<LearningBilling> {
  return services.requestJson<LearningBilling>("/v1/learning-workspace-pack", undefined, { sessionId, purchaseId });
}

// ---- The learning session ----

/** The signed-in user's id, or "anonymous". */
export function learningSessionAccount(): string {
  return services.currentAccountId() ?? "anonymous";
}

/** A new session for the account, stored in place of any other. */
export function startLearningSession(account: string = learningSessionAccount()): string {
  const sessionId = newUuid();
  appStorage.setItem(LEARNING_SESSION_KEY, JSON.stringify({ accountId: account, sessionId }));
  return sessionId;
}

/** The stored session of the account, or a new one. */
export function learningSessionId(account: string = learningSessionAccount()): string {
  try {
    const stored: unknown = JSON.parse(appStorage.getItem(LEARNING_SESSION_KEY) ?? "null");
    if (stored && typeof stored === "object") {
      const { accountId, sessionId } = stored as { accountId?: unknown; sessionId?: unknown };
      if (accountId === account && typeof sessionId === "string" && sessionId !== "") return sessionId;
    }
  } catch {
    // An unreadable entry is no entry.
  }
  return startLearningSession(account);
}

export function isLearningBusy(state: { status: string }, generationStatus: string): boolean {
  return state.status === "running" || generationStatus === "running";
}
