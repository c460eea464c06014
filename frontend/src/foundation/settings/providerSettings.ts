// Which AI providers there are: the hosted service, or a model server on this computer reached over a
// loopback address; and the test of a connection to one. The account's choice is stored through
// settingsRepository.ts.
import { errorTextOf, invoke, type ProviderConfig } from "../../platform";

export const HOSTED_PROVIDER_ID = "nolvex";
export const LOCAL_PROVIDER_IDS = ["ollama", "lmstudio"] as const;
export type LocalProviderId = (typeof LOCAL_PROVIDER_IDS)[number];

export const PROVIDER_NOT_CONFIGURED = "provider_not_configured";

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
  models: string[];
}

export function isLocalProviderId(key: unknown): key is LocalProviderId {
  return (LOCAL_PROVIDER_IDS as readonly unknown[]).includes(key);
}

// A release build is in hosted mode from start to end: it holds no address of this computer at all, so
// nothing it runs can reach a server here.
const LOCAL_MODEL_SERVERS = import.meta.env.BUILD_PROFILE !== "release";
const LOOPBACK_HOSTS = new Set<string>(LOCAL_MODEL_SERVERS ? ["localhost", "127.0.0.1", "0.0.0.0"] : []);

/** The base URL of a model server on this computer at that port, under the path "/v1". */
export function loopbackBaseUrl(port: number): string {
  return LOCAL_MODEL_SERVERS ? `http://127.0.0.1:${port}/v1` : "";
}

/**
 * Whether the URL's host is this computer, as the URL standard parses it (host lower-cased, IPv4 in dotted
 * form). Scheme, port and path are not looked at; an IPv6 address and anything that does not parse are not
 * loopback here.
 */
export function isLoopbackUrl(url: string | null | undefined): boolean {
  if (typeof url !== "string") return false;
  try {
    return LOOPBACK_HOSTS.has(new URL(url).hostname);
  } catch {
    return false;
  }
}

// What the worker answers is shown, so it is read into the result's shape rather than trusted.
function readResult(payload: unknown): ConnectionTestResult {
  const value = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  return {
    ok: value.ok === true,
    message: typeof value.message === "string" ? value.message : "",
    models: Array.isArray(value.models) ? value.models.filter((m): m is string => typeof m === "string") : [],
  };
}

/** Asks the worker to reach the model server; never fails: a failure is a result with `ok` false. */
export async function testProviderConnection(config: ProviderConfig): Promise<ConnectionTestResult> {
  // Nothing of the learner's leaves this computer: a remote address is not even tried.
  if (!isLoopbackUrl(config.base_url)) return { ok: false, message: PROVIDER_NOT_CONFIGURED, models: [] };
  try {
    const answer = await invoke("run_job", {
      request: {
        jobId: `test-connection-${crypto.randomUUID()}`,
        kind: "test_connection",
        payload: { baseUrl: config.base_url, apiKey: "", model: config.model },
      },
    });
    if (answer?.payload === undefined) return { ok: true, message: "connected", models: [] };
    return readResult(answer.payload);
  } catch (error) {
    return { ok: false, message: errorTextOf(error), models: [] };
  }
}
