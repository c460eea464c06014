// Which AI providers there are: the hosted service, or a model server on this computer reached over a
// loopback address; and the test of a connection to one. The account's choice is stored through
// settingsRepository.ts.
import { errorTextOf, invoke, type ProviderConfig } from "../../platform";
import { hostedServiceAvailable } from "../buildConfig";

export const HOSTED_PROVIDER_ID = "nolvex";
export const LOCAL_PROVIDER_IDS = ["ollama", "lmstudio"] as const;
export type LocalProviderId = (typeof LOCAL_PROVIDER_IDS)[number];

export const PROVIDER_NOT_CONFIGURED = "provider_not_configured";

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
  models: string[];
}

/**
 * The stored hosted choice (every account's default) in a build without the hosted service: it names no usable
 * source, so there is nothing to price and no service to ask. Screens say so before any AI work starts.
 */
export function isUnusableHostedChoice(providerId: string | null | undefined): boolean {
  return providerId === HOSTED_PROVIDER_ID && !hostedServiceAvailable();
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

const isAsciiDigit = (c: string) => c >= "0" && c <= "9";
const isHexDigit = (c: string) => isAsciiDigit(c) || (c >= "a" && c <= "f");

// A host the URL rules read as an IPv4 address: its last label is a decimal or 0x-hexadecimal number.
function endsInANumber(host: string): boolean {
  const last = host.split(".").at(-1)!;
  if (last !== "" && [...last].every(isAsciiDigit)) return true;
  return last.startsWith("0x") && [...last.slice(2)].every(isHexDigit);
}

// One part of an IPv4 host: decimal, 0x-hexadecimal or 0-octal; beyond 32 bits is capped, which the caller
// refuses anyway.
function ipv4Number(part: string): number | undefined {
  if (part === "") return undefined;
  let radix = 10;
  if (part.startsWith("0x")) [radix, part] = [16, part.slice(2)];
  else if (part.length >= 2 && part.startsWith("0")) [radix, part] = [8, part.slice(1)];
  let n = 0;
  for (const c of part) {
    const digit = isAsciiDigit(c) ? c.charCodeAt(0) - 48 : c >= "a" && c <= "f" ? c.charCodeAt(0) - 87 : 99;
    if (digit >= radix) return undefined;
    n = Math.min(n * radix + digit, 2 ** 32);
  }
  return n;
}

function ipv4Text(host: string): string | undefined {
  const parts = host.split(".");
  if (parts.length > 4) return undefined;
  const numbers = parts.map(ipv4Number);
  if (numbers.some((n) => n === undefined)) return undefined;
  const values = numbers as number[];
  if (values.slice(0, -1).some((n) => n > 255)) return undefined;
  const last = values.at(-1)!;
  if (last >= 2 ** (8 * (5 - values.length))) return undefined;
  let address = last;
  values.slice(0, -1).forEach((n, i) => (address += n * 2 ** (8 * (3 - i))));
  return [24, 16, 8, 0].map((shift) => Math.floor(address / 2 ** shift) % 256).join(".");
}

// The host of an absolute http(s) URL, lower-cased, or nothing when the text is not such a URL or is one of
// the forms left out on purpose (user info, backslashes, escapes or non-ASCII in the authority, bracketed
// IPv6, a host ending in a dot): every parser the address meets on its way to the model server must agree on
// the host it names, so this is the core's reading, not the URL standard's.
function httpUrlHost(url: string): string | undefined {
  // eslint-disable-next-line no-control-regex
  const text = url.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(text)) return undefined;
  const scheme = /^([a-zA-Z][^:]*):\/\//.exec(text);
  if (!scheme || !["http", "https"].includes(scheme[1].toLowerCase())) return undefined;
  const rest = text.slice(scheme[0].length);
  const end = rest.search(/[/?#\\]/);
  if (end >= 0 && rest[end] === "\\") return undefined;
  const authority = end >= 0 ? rest.slice(0, end) : rest;
  const colon = authority.indexOf(":");
  const host = colon >= 0 ? authority.slice(0, colon) : authority;
  if (colon >= 0) {
    const port = authority.slice(colon + 1);
    if (!/^[0-9]*$/.test(port) || (port !== "" && Number(port) > 65535)) return undefined;
  }
  if (host === "" || host.endsWith(".") || /[^\u0021-\u007e]|[ #%/:<>?@[\\\]^|]/.test(host)) return undefined;
  const lowered = host.toLowerCase();
  return endsInANumber(lowered) ? ipv4Text(lowered) : lowered;
}

/**
 * Whether the URL is an http or https address of this computer: host "localhost", "127.0.0.1" or "0.0.0.0"
 * (IPv4 in any form the URL rules accept, such as "127.1"). The core and the worker hold the same rule
 * (testdata/loopback/urls.json is the table all three are tested against): user info, IPv6, escapes or
 * non-ASCII in the host, a host ending in a dot and anything that does not parse are not loopback.
 */
export function isLoopbackUrl(url: string | null | undefined): boolean {
  if (typeof url !== "string") return false;
  const host = httpUrlHost(url);
  return host !== undefined && LOOPBACK_HOSTS.has(host);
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
