// How every call to the account service is addressed, authorized, read and failed, and the routing of an AI
// request to the hosted service or to this computer. Nothing here retries: a caller that wants to does so.
import type { Json, ProviderSettings } from "../../platform";
import { optionalBuildConfig } from "../buildConfig";
import { usePreferenceStore } from "../preferenceStore";
import { HOSTED_PROVIDER_ID, isLocalProviderId, isLoopbackUrl, isUnusableHostedChoice, PROVIDER_NOT_CONFIGURED } from "../settings/providerSettings";
import { loadProviderSettings } from "../settings/settingsRepository";
import { getSignInAuth } from "../sign-in/signInAuth";
import { CloudError, localizedErrorMessage } from "./cloudErrors";
import { isRecord } from "../records";

/** The account service's base URL as built, one trailing "/" removed; empty when there is none. */
export function accountServiceBase(): string {
  const base = optionalBuildConfig("AUTH_SERVICE_URL");
  return base.endsWith("/") ? base.slice(0, -1) : base;
}

/** The base URL followed by the path (which begins with "/"). */
export function accountServiceUrl(path: string): string {
  const base = accountServiceBase();
  if (base === "") throw new CloudError("unavailable");
  return base + path;
}

/** "Bearer " and the signed-in user's current ID token. */
export async function bearerAuthorization(): Promise<string> {
  const user = getSignInAuth().currentUser;
  if (!user) throw new CloudError("unauthorized");
  return `Bearer ${await user.getIdToken()}`;
}

function wholeNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The failure an error answer describes in its first line, or the default code. Never throws. */
export function errorFromFirstLine(body: string, defaultCode: string): CloudError {
  const line = body.trim().split("\n", 1)[0];
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return new CloudError(defaultCode);
  }
  if (!isRecord(parsed)) return new CloudError(defaultCode);
  return new CloudError(text(parsed.code) ?? defaultCode, wholeNumber(parsed.availableBalanceAgorot));
}

// Once the caller has aborted, the call was cancelled, whatever the transport made of it.
function failureOf(error: unknown, signal: AbortSignal | undefined, otherwise: string): CloudError {
  if (signal?.aborted) return new CloudError("cancelled");
  if (error instanceof CloudError) return error;
  return new CloudError(otherwise);
}

async function send(path: string, body: Json | undefined, signal: AbortSignal | undefined): Promise<Response> {
  const url = accountServiceUrl(path);
  const headers: Record<string, string> = { Authorization: await bearerAuthorization() };
  if (body === undefined) return fetch(url, { method: "GET", headers, signal });
  headers["Content-Type"] = "application/json";
  return fetch(url, { method: "POST", headers, body: JSON.stringify(body), signal });
}

/** POST with a body, else GET; the answer parsed as JSON. */
export async function requestJson(path: string, signal?: AbortSignal, body?: Json): Promise<unknown> {
  try {
    const response = await send(path, body, signal);
    if (!response.ok) throw errorFromFirstLine(await response.text(), "unavailable");
    return JSON.parse(await response.text());
  } catch (error) {
    throw failureOf(error, signal, "offline");
  }
}

export interface HostedDelivery {
  deliveryId: string;
  resultHash: string;
  parentJobId?: string;
}

export interface HostedStreamResult {
  payload: unknown;
  delivery?: HostedDelivery;
  learningBilling?: unknown;
}

export type ProgressCallback = (message: string) => void;

interface StreamState {
  hasPayload: boolean;
  payload: unknown;
  delivery?: HostedDelivery;
  learningBilling?: unknown;
}

function handleLine(line: string, state: StreamState, onProgress: ProgressCallback | undefined): void {
  if (line.trim() === "") return;
  const value: unknown = JSON.parse(line);
  if (!isRecord(value)) return;
  switch (value.type) {
    case "progress":
      onProgress?.(typeof value.message === "string" ? value.message : "");
      return;
    case "error":
      throw new CloudError(text(value.code) ?? "provider_failed", wholeNumber(value.availableBalanceAgorot));
    case "result": {
      state.hasPayload = "payload" in value;
      state.payload = value.payload;
      const deliveryId = text(value.deliveryId);
      const resultHash = text(value.resultHash);
      if (deliveryId !== undefined && resultHash !== undefined) {
        const parentJobId = text(value.parentJobId);
        state.delivery = parentJobId === undefined ? { deliveryId, resultHash } : { deliveryId, resultHash, parentJobId };
      }
      if (value.learningBilling !== undefined && value.learningBilling !== null) state.learningBilling = value.learningBilling;
      return;
    }
  }
}

/** POSTs the body and reads the answer as newline-delimited stream lines, to its end. */
export async function requestStream(
  path: string,
  body: Json,
  onProgress?: ProgressCallback,
  signal?: AbortSignal,
): Promise<HostedStreamResult> {
  let response: Response;
  try {
    response = await send(path, body, signal);
  } catch (error) {
    throw failureOf(error, signal, "offline");
  }
  try {
    if (!response.ok) throw errorFromFirstLine(await response.text(), "provider_failed");
    if (!response.body) throw new CloudError("provider_failed");
    const reader = response.body.getReader();
    // A character split across two pieces is joined by the streaming decoder.
    const decoder = new TextDecoder();
    const state: StreamState = { hasPayload: false, payload: undefined };
    let buffer = "";
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop()!;
      for (const line of lines) handleLine(line, state, onProgress);
    }
    handleLine(buffer + decoder.decode(), state, onProgress);
    if (!state.hasPayload) throw new CloudError("provider_failed");
    const result: HostedStreamResult = { payload: state.payload };
    if (state.delivery) result.delivery = state.delivery;
    if (state.learningBilling !== undefined) result.learningBilling = state.learningBilling;
    return result;
  } catch (error) {
    throw failureOf(error, signal, "provider_failed");
  }
}

export interface HostedRoute {
  path: string;
}

/**
 * The hosted route of an AI request when the hosted provider is active; nothing when a configured local
 * provider is (the caller runs the local path); "provider_not_configured" otherwise.
 */
export function resolveHostedRoute(settings: ProviderSettings, path: string): HostedRoute | null {
  // A build without the hosted service cannot use it, whatever the stored choice says.
  if (isUnusableHostedChoice(settings.active)) throw new Error(PROVIDER_NOT_CONFIGURED);
  if (settings.active === HOSTED_PROVIDER_ID) return { path };
  const config = isLocalProviderId(settings.active) ? settings.providers[settings.active] : undefined;
  if (!config || !isLoopbackUrl(config.base_url) || (config.model ?? "").trim() === "")
    throw new Error(PROVIDER_NOT_CONFIGURED);
  return null;
}

export type HostedJobOutcome =
  | { hosted: true; payload: unknown; learningBilling?: unknown }
  | { hosted: false; settings: ProviderSettings };

/** A hosted job's failure: the message to show, with the code it came from beside it. */
export class HostedJobError extends Error {
  readonly code?: string;
  readonly availableBalanceAgorot?: number;

  constructor(message: string, cause: unknown) {
    super(message);
    this.name = "HostedJobError";
    if (cause instanceof CloudError) {
      this.code = cause.code;
      if (cause.availableBalanceAgorot !== undefined) this.availableBalanceAgorot = cause.availableBalanceAgorot;
    }
  }
}

/**
 * Runs an AI request on the hosted service when the account's provider is the hosted one; otherwise hands
 * the loaded settings back for the local path, without building the body.
 */
export async function runHostedOrLocalJob(
  path: string,
  body: Json | (() => Promise<Json>),
  onProgress?: ProgressCallback,
  signal?: AbortSignal,
): Promise<HostedJobOutcome> {
  const settings = await loadProviderSettings();
  const route = resolveHostedRoute(settings, path);
  if (!route) return { hosted: false, settings };
  try {
    const input = typeof body === "function" ? await body() : body;
    const result = await requestStream(route.path, input, onProgress, signal);
    return result.learningBilling === undefined
      ? { hosted: true, payload: result.payload }
      : { hosted: true, payload: result.payload, learningBilling: result.learningBilling };
  } catch (failure) {
    throw new HostedJobError(localizedErrorMessage(failure, usePreferenceStore.getState().language), failure);
  }
}
