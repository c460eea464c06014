import { GoogleAuthProvider, signInWithCredential, type UserCredential } from "firebase/auth";
import { errorTextOf, invoke, listen, type UnlistenFn } from "../../platform";
import { buildConfig, isProductionBuild, optionalBuildConfig } from "../buildConfig";
import { errorCode, GoogleSignInError, type GoogleSignInReason } from "./errors";
import { getSignInAuth } from "./signInAuth";

// Google sign-in for an installed application: the system browser, PKCE (S256), and the browser's redirect
// caught by the shell's listener on 127.0.0.1.

/** What the browser shows once it has been sent back to the listener. */
export const LISTENER_PAGE = "Nolvex sign-in complete. You can close this window.";
/** How long the flow waits for the browser to come back. */
export const CALLBACK_TIME_LIMIT_MS = 300_000;

export interface GoogleTokens {
  idToken: string;
  accessToken: string;
}

function base64url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
}

function randomText(byteCount: number): string {
  return base64url(crypto.getRandomValues(new Uint8Array(byteCount)));
}

async function codeChallenge(verifier: string): Promise<string> {
  return base64url(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
}

function authorizationUrl(endpoint: string, fields: Array<[string, string]>): string {
  return `${endpoint}?${new URLSearchParams(fields)}`;
}

function listenerPort(answer: unknown): number {
  if (typeof answer === "number" && Number.isInteger(answer) && answer > 0 && answer < 65536) return answer;
  throw new Error(`OAuth listener reported no usable port: ${JSON.stringify(answer)}`);
}

interface CallbackWait {
  /** The URL the listener received. */
  url: Promise<string>;
  /** Settles the wait as cancelled unless it has settled already. */
  abort: () => void;
  /** Resolves once the wait has settled, either way. */
  settled: Promise<void>;
}

/**
 * Subscribes to the listener's two events and starts the time limit. Whatever settles the wait first decides
 * it; then the timer goes and both subscriptions end.
 */
async function waitForCallback(): Promise<CallbackWait> {
  let resolveUrl!: (url: string) => void;
  let rejectUrl!: (error: Error) => void;
  const url = new Promise<string>((resolve, reject) => {
    resolveUrl = resolve;
    rejectUrl = reject;
  });
  const settled = url.then(
    () => {},
    () => {},
  );
  let done = false;
  let timer: ReturnType<typeof setTimeout> | undefined = undefined;
  const subscriptions: UnlistenFn[] = [];
  const finish = (outcome: () => void) => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    for (const unlisten of subscriptions) void unlisten();
    outcome();
  };
  // A subscription made after the wait has settled ends at once.
  const keep = (unlisten: UnlistenFn) => (done ? void unlisten() : subscriptions.push(unlisten));
  const abort = () => finish(() => rejectUrl(new Error("Google OAuth was cancelled")));

  try {
    keep(await listen<unknown>("oauth://url", (event) => finish(() => resolveUrl(String(event.payload)))));
    keep(await listen<unknown>("oauth://invalid-url", (event) => finish(() => rejectUrl(new Error(String(event.payload))))));
  } catch (error) {
    abort();
    throw error;
  }
  timer = setTimeout(() => finish(() => rejectUrl(new Error("Google OAuth timed out"))), CALLBACK_TIME_LIMIT_MS);
  return { url, abort, settled };
}

/** The code of a redirect that went to our listener for this flow; throws for anything else. */
function codeOf(callbackUrl: string, redirectUri: string, state: string): string {
  const expected = new URL(redirectUri);
  let received: URL;
  try {
    received = new URL(callbackUrl);
  } catch {
    throw new Error("OAuth callback used an unexpected redirect URI");
  }
  if (
    received.protocol !== expected.protocol ||
    received.hostname !== expected.hostname ||
    received.port !== expected.port ||
    received.pathname !== expected.pathname
  ) {
    throw new Error("OAuth callback used an unexpected redirect URI");
  }
  const query = received.searchParams;
  if (query.get("state") !== state) throw new Error("OAuth callback state did not match");
  if (query.has("error")) throw new Error(`Google OAuth failed: ${query.get("error")}`);
  const code = query.get("code");
  if (!code) throw new Error("Google OAuth callback did not include a code");
  return code;
}

async function exchangeCode(tokenEndpoint: string, fields: Array<[string, string]>): Promise<GoogleTokens> {
  let response: Response;
  try {
    response = await fetch(tokenEndpoint, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams(fields).toString(),
    });
  } catch (error) {
    // Each engine words a failed request its own way ("Load failed" in WebKit): name it as what it is.
    throw new Error(`Google token request failed: network error: ${error instanceof Error ? error.message : String(error)}`);
  }
  const answer: unknown = await response.json();
  const body = (answer !== null && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (!response.ok) {
    const error = typeof body.error === "string" && body.error !== "" ? body.error : String(response.status);
    const description = typeof body.error_description === "string" ? `: ${body.error_description}` : "";
    throw new Error(`Google token exchange failed: ${error}${description}`);
  }
  const { id_token: idToken, access_token: accessToken } = body;
  if (typeof idToken !== "string" || idToken === "" || typeof accessToken !== "string" || accessToken === "") {
    throw new Error("Google token response was missing credentials");
  }
  return { idToken, accessToken };
}

/**
 * Runs the browser flow and resolves to Google's tokens; throws a plain error naming what failed. The
 * listener is stopped on every way out once it has started.
 */
export async function googleDesktopSignIn(clientId: string, clientSecret: string): Promise<GoogleTokens> {
  const client = clientId.trim();
  if (client === "") throw new Error("Missing GOOGLE_DESKTOP_CLIENT_ID");
  const authorizationEndpoint = buildConfig("OAUTH_AUTHORIZATION_ENDPOINT");
  const tokenEndpoint = buildConfig("OAUTH_TOKEN_ENDPOINT");

  const port = listenerPort(await invoke<unknown>("plugin:oauth|start", { config: { response: LISTENER_PAGE } }));
  const redirectUri = `http://127.0.0.1:${port}`;
  let wait: CallbackWait | null = null;
  try {
    const state = randomText(32);
    const verifier = randomText(64);
    const challenge = await codeChallenge(verifier);
    // In place before the browser opens, so that a quick redirect is not missed.
    wait = await waitForCallback();
    const url = authorizationUrl(authorizationEndpoint, [
      ["client_id", client],
      ["redirect_uri", redirectUri],
      ["response_type", "code"],
      ["scope", "openid email profile"],
      ["code_challenge", challenge],
      ["code_challenge_method", "S256"],
      ["state", state],
      ["prompt", "select_account"],
    ]);
    await invoke("plugin:opener|open_url", { url });
    const code = codeOf(await wait.url, redirectUri, state);
    return await exchangeCode(tokenEndpoint, [
      ["code", code],
      ["client_id", client],
      ["client_secret", clientSecret],
      ["redirect_uri", redirectUri],
      ["grant_type", "authorization_code"],
      ["code_verifier", verifier],
    ]);
  } finally {
    if (wait) {
      wait.abort();
      await wait.settled;
    }
    await invoke("plugin:oauth|cancel", { port }).catch(() => {});
  }
}

const CANCELLED = ["cancel", "access_denied", "timed out"];
const CANCELLED_CODES = ["auth/popup-closed-by-user", "auth/cancelled-popup-request"];
const NETWORK = ["network", "offline", "failed to fetch", "enotfound", "eai_again"];

/** The reason the sign-in screen shows for a failed Google sign-in. */
export function classifyGoogleSignInFailure(error: unknown): GoogleSignInReason {
  const message = errorTextOf(error).toLowerCase();
  const code = errorCode(error);
  if (CANCELLED.some((part) => message.includes(part)) || CANCELLED_CODES.includes(code)) return "cancelled";
  if (code === "auth/network-request-failed" || NETWORK.some((part) => message.includes(part))) return "network";
  return "provider";
}

// A desktop client cannot keep a secret (RFC 8252); a release build has one because Google asks for it, a
// local build has none and sends the field empty.
function clientSecret(): string {
  return isProductionBuild() ? buildConfig("GOOGLE_DESKTOP_CLIENT_SECRET") : optionalBuildConfig("GOOGLE_DESKTOP_CLIENT_SECRET");
}

/** The sign-in screen's Google action: the browser flow, then the identity service with Google's credential. */
export async function signInWithGoogle(): Promise<UserCredential> {
  try {
    const tokens = await googleDesktopSignIn(buildConfig("GOOGLE_DESKTOP_CLIENT_ID"), clientSecret());
    const credential = GoogleAuthProvider.credential(tokens.idToken, tokens.accessToken);
    return await signInWithCredential(getSignInAuth(), credential);
  } catch (error) {
    throw new GoogleSignInError(classifyGoogleSignInFailure(error));
  }
}
