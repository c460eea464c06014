import http from "node:http";
import net from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startOAuthProvider, s256, type OAuthProvider } from "../../../../testkit/oauth/provider.mjs";
import { errorTextOf } from "../../platform";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { GoogleSignInError } from "./errors";
import {
  CALLBACK_TIME_LIMIT_MS,
  classifyGoogleSignInFailure,
  googleDesktopSignIn,
  LISTENER_PAGE,
  signInWithGoogle,
} from "./googleSignIn";
import { getSignInAuth } from "./signInAuth";
import { withTestIdentityService } from "./testIdentityService";

// The browser flow against the fake provider over real HTTP. The shell's side is the in-memory bridge, with a
// real loopback listener behind "plugin:oauth|start" that reports each request as the shell does, and an
// opener that plays the system browser: it follows the provider's redirect back to the listener.

const CLIENT_ID = "test-desktop-client";
const CLIENT_SECRET = "test-secret";

type Browser = "follows" | "never-returns" | ((url: string) => void);

interface Shell {
  bridge: FakeBridge;
  /** The ports of the listeners started, in order. */
  started: number[];
  /** Every URL the opener was asked to open. */
  opened: string[];
  /** What the browser saw at the end of each redirect it followed. */
  pages: Array<{ url: string; text: string }>;
  /** Resolves when the opener is first called. */
  firstOpen: Promise<void>;
  browser: Browser;
}

let provider: OAuthProvider;
let shell: Shell;
const servers = new Map<number, http.Server>();

function installShell(): Shell {
  const bridge = installFakeBridge();
  let opened!: () => void;
  const state: Shell = {
    bridge,
    started: [],
    opened: [],
    pages: [],
    firstOpen: new Promise((resolve) => (opened = resolve)),
    browser: "follows",
  };
  bridge.handle("plugin:oauth|start", async (args) => {
    const response = String((args.config as { response?: unknown }).response);
    const server = http.createServer((req, res) => {
      bridge.emit("oauth://url", `http://127.0.0.1:${port}${req.url}`);
      res.writeHead(200, { "content-type": "text/plain; charset=utf-8" }).end(response);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = (server.address() as net.AddressInfo).port;
    servers.set(port, server);
    state.started.push(port);
    return port;
  });
  bridge.handle("plugin:oauth|cancel", (args) => {
    const server = servers.get(Number(args.port));
    if (!server) throw `no OAuth listener on port ${String(args.port)}`;
    servers.delete(Number(args.port));
    server.closeAllConnections();
    server.close();
    return null;
  });
  bridge.handle("plugin:opener|open_url", (args) => {
    const url = String(args.url);
    state.opened.push(url);
    opened();
    if (state.browser === "follows") {
      void fetch(url).then(async (page) => state.pages.push({ url: page.url, text: await page.text() }));
    } else if (typeof state.browser === "function") {
      state.browser(url);
    }
    return null;
  });
  return state;
}

function portRefuses(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.once("error", () => resolve(true));
  });
}

async function failure(flow: Promise<unknown>): Promise<Error> {
  try {
    await flow;
  } catch (error) {
    return error as Error;
  }
  throw new Error("the flow succeeded");
}

const commandsCalled = () => shell.bridge.calls.map((call) => call.command);

// Once a flow has ended, nothing of it is left: no listener port, no event subscription.
async function expectNothingLeft() {
  expect(shell.started.length).toBeGreaterThan(0);
  for (const port of shell.started) expect(await portRefuses(port), `listener on ${port}`).toBe(true);
  expect(servers.size).toBe(0);
  expect([...shell.bridge.subscriptions.values()]).toEqual([]);
}

beforeAll(async () => {
  provider = await startOAuthProvider({ clientId: CLIENT_ID, clientSecret: CLIENT_SECRET });
});

afterAll(async () => {
  await provider.stop();
});

beforeEach(() => {
  vi.stubEnv("OAUTH_AUTHORIZATION_ENDPOINT", provider.authorizationEndpoint);
  vi.stubEnv("OAUTH_TOKEN_ENDPOINT", provider.tokenEndpoint);
  provider.redirectWith = null;
  provider.tokenAnswer = null;
  provider.authorizations.length = 0;
  provider.tokenRequests.length = 0;
  shell = installShell();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllEnvs();
  shell.bridge.uninstall();
  for (const server of servers.values()) server.close();
  servers.clear();
});

describe("the browser flow", () => {
  it("asks for a code with PKCE, redeems it with the verifier and stops the listener", async () => {
    const tokens = await googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET);

    const [port] = shell.started;
    const redirectUri = `http://127.0.0.1:${port}`;
    expect(shell.opened).toHaveLength(1);
    const opened = new URL(shell.opened[0]);
    expect(opened.origin + opened.pathname).toBe(provider.authorizationEndpoint);
    const query = Object.fromEntries(opened.searchParams);
    expect([...opened.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "prompt",
    ]);
    expect(query).toMatchObject({
      client_id: CLIENT_ID,
      redirect_uri: redirectUri,
      response_type: "code",
      scope: "openid email profile",
      code_challenge_method: "S256",
      prompt: "select_account",
    });
    expect(query.state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(query.code_challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const openCall = shell.bridge.calls.find((call) => call.command === "plugin:opener|open_url")!;
    expect(Object.keys(openCall.args)).toEqual(["url"]);

    // The provider checked the verifier against the challenge; the fields are checked here as sent.
    expect(provider.tokenRequests).toHaveLength(1);
    const [{ fields, status }] = provider.tokenRequests;
    expect(status).toBe(200);
    expect(fields.map(([name]) => name)).toEqual([
      "code",
      "client_id",
      "client_secret",
      "redirect_uri",
      "grant_type",
      "code_verifier",
    ]);
    const form = Object.fromEntries(fields);
    expect(form).toMatchObject({ client_id: CLIENT_ID, client_secret: CLIENT_SECRET, redirect_uri: redirectUri });
    expect(form.code_verifier).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(s256(form.code_verifier)).toBe(query.code_challenge);

    const claims = JSON.parse(Buffer.from(tokens.idToken.split(".")[1], "base64url").toString("utf8"));
    expect(claims).toMatchObject({ sub: provider.account.sub, email: provider.account.email, aud: CLIENT_ID });
    expect(tokens.accessToken).not.toBe("");

    expect(shell.pages).toEqual([{ url: expect.stringMatching(`^${redirectUri}/\\?state=`), text: LISTENER_PAGE }]);
    expect(commandsCalled().filter((c) => c.startsWith("plugin:oauth"))).toEqual(["plugin:oauth|start", "plugin:oauth|cancel"]);
    await expectNothingLeft();
  });

  it("draws a new state and verifier for every flow", async () => {
    await googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET);
    await googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET);
    const states = shell.opened.map((url) => new URL(url).searchParams.get("state"));
    const verifiers = provider.tokenRequests.map(({ fields }) => Object.fromEntries(fields).code_verifier);
    expect(new Set(states).size).toBe(2);
    expect(new Set(verifiers).size).toBe(2);
  });

  const refusedRedirects: Array<[string, (redirect: URL) => URL | void, string, string]> = [
    ["another state", (r) => r.searchParams.set("state", "forged"), "OAuth callback state did not match", "provider"],
    ["another path", (r) => void (r.pathname = "/callback"), "OAuth callback used an unexpected redirect URI", "provider"],
    [
      "a refusal on the consent page",
      (r) => new URL(`${r.origin}/?error=access_denied&state=${r.searchParams.get("state")}`),
      "Google OAuth failed: access_denied",
      "cancelled",
    ],
    ["no code", (r) => r.searchParams.delete("code"), "Google OAuth callback did not include a code", "provider"],
    ["an empty code", (r) => r.searchParams.set("code", ""), "Google OAuth callback did not include a code", "provider"],
  ];
  it.each(refusedRedirects)("refuses a redirect with %s before any token request", async (_, edit, message, reason) => {
    provider.redirectWith = edit;
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(error.message).toBe(message);
    expect(classifyGoogleSignInFailure(error)).toBe(reason);
    expect(provider.tokenRequests).toEqual([]);
    await expectNothingLeft();
  });

  it("fails with the listener's reason when it gets a request it cannot read, and the first report decides", async () => {
    shell.browser = () => {
      shell.bridge.emit("oauth://invalid-url", "invalid HTTP request line");
      shell.bridge.emit("oauth://url", `http://127.0.0.1:${shell.started[0]}/?state=x&code=y`);
    };
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(error.message).toBe("invalid HTTP request line");
    expect(classifyGoogleSignInFailure(error)).toBe("provider");
    expect(provider.tokenRequests).toEqual([]);
    await expectNothingLeft();
  });

  it("gives up after five minutes as cancelled and closes the listener", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    shell.browser = "never-returns";
    let outcome: Error | null = null;
    const flow = failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET)).then((error) => (outcome = error));
    await shell.firstOpen;

    await vi.advanceTimersByTimeAsync(CALLBACK_TIME_LIMIT_MS - 1);
    expect(outcome).toBeNull();
    expect(await portRefuses(shell.started[0])).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await flow;

    expect(outcome!.message).toBe("Google OAuth timed out");
    expect(classifyGoogleSignInFailure(outcome)).toBe("cancelled");
    await expectNothingLeft();
  });

  const tokenFailures: Array<[string, { status: number; body?: string }, string]> = [
    [
      "an error with a description",
      { status: 400, body: '{"error":"invalid_grant","error_description":"Bad Request"}' },
      "Google token exchange failed: invalid_grant: Bad Request",
    ],
    ["an error alone", { status: 401, body: '{"error":"invalid_client"}' }, "Google token exchange failed: invalid_client"],
    ["no error member", { status: 500, body: "{}" }, "Google token exchange failed: 500"],
    ["a description that is no text", { status: 503, body: '{"error_description":7}' }, "Google token exchange failed: 503"],
    ["success without an ID token", { status: 200, body: '{"access_token":"a"}' }, "Google token response was missing credentials"],
    ["success with an empty access token", { status: 200, body: '{"id_token":"i","access_token":""}' }, "Google token response was missing credentials"],
  ];
  it.each(tokenFailures)("reports a token answer with %s", async (_, answer, message) => {
    provider.tokenAnswer = answer;
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(error.message).toBe(message);
    expect(classifyGoogleSignInFailure(error)).toBe("provider");
    await expectNothingLeft();
  });

  it("fails with the JSON reader's error for a failure status without a body", async () => {
    provider.tokenAnswer = { status: 500, body: "" };
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(error).toBeInstanceOf(SyntaxError);
    expect(classifyGoogleSignInFailure(error)).toBe("provider");
    await expectNothingLeft();
  });

  it("passes on the provider's refusal of a wrong secret", async () => {
    const error = await failure(googleDesktopSignIn(CLIENT_ID, "not-the-secret"));
    expect(error.message).toBe("Google token exchange failed: invalid_client: Unauthorized");
    await expectNothingLeft();
  });

  it("reports an unreachable token endpoint as a network failure", async () => {
    const gone = await startOAuthProvider();
    await gone.stop();
    vi.stubEnv("OAUTH_TOKEN_ENDPOINT", gone.tokenEndpoint);
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(error.message).toMatch(/^Google token request failed: network error: /);
    expect(classifyGoogleSignInFailure(error)).toBe("network");
    await expectNothingLeft();
  });

  it("stops the listener when the flow fails before the browser opens", async () => {
    const listen = shell.bridge.bridge.invoke.bind(shell.bridge.bridge);
    shell.bridge.bridge.invoke = (command, args) =>
      command === "plugin:event|listen" && args.event === "oauth://invalid-url"
        ? Promise.reject("Command plugin:event|listen not allowed by ACL")
        : listen(command, args);
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(errorTextOf(error)).toBe("Command plugin:event|listen not allowed by ACL");
    expect(shell.opened).toEqual([]);
    await expectNothingLeft();
  });

  it("stops the listener when the opener refuses the address", async () => {
    shell.bridge.handle("plugin:opener|open_url", (args) => {
      throw `Not allowed to open url ${String(args.url)}`;
    });
    const error = await failure(googleDesktopSignIn(CLIENT_ID, CLIENT_SECRET));
    expect(errorTextOf(error)).toMatch(/^Not allowed to open url /);
    expect(classifyGoogleSignInFailure(error)).toBe("provider");
    await expectNothingLeft();
  });

  it("fails on a blank client id before any listener starts", async () => {
    const error = await failure(googleDesktopSignIn(" \t", CLIENT_SECRET));
    expect(error.message).toBe("Missing GOOGLE_DESKTOP_CLIENT_ID");
    expect(shell.bridge.calls).toEqual([]);
  });
});

describe("classifying a failed Google sign-in", () => {
  const cases: Array<[string, unknown, string]> = [
    ["the time limit", new Error("Google OAuth timed out"), "cancelled"],
    ["an abort", new Error("Google OAuth was cancelled"), "cancelled"],
    ["a refusal in any letter case", new Error("Google OAuth failed: ACCESS_DENIED"), "cancelled"],
    ["a closed pop-up", { code: "auth/popup-closed-by-user", message: "x" }, "cancelled"],
    ["a replaced pop-up", { code: "auth/cancelled-popup-request" }, "cancelled"],
    ["cancelled before network", new Error("network request cancelled"), "cancelled"],
    ["the service's network code", { code: "auth/network-request-failed", message: "x" }, "network"],
    ["a failed fetch", new TypeError("Failed to fetch"), "network"],
    ["offline", new Error("The Internet connection appears to be OFFLINE"), "network"],
    ["an unknown host", new Error("getaddrinfo ENOTFOUND oauth2.googleapis.com"), "network"],
    ["a failed lookup", new Error("getaddrinfo EAI_AGAIN oauth2.googleapis.com"), "network"],
    ["a text rejection", "Command plugin:oauth|start not allowed by ACL", "provider"],
    ["anything else", new Error("OAuth callback state did not match"), "provider"],
    ["nothing at all", undefined, "provider"],
  ];
  it.each(cases)("%s", (_, error, reason) => expect(classifyGoogleSignInFailure(error)).toBe(reason));
});

describe("signing in with Google", () => {
  withTestIdentityService();

  beforeEach(async () => {
    await getSignInAuth().signOut();
    vi.stubEnv("GOOGLE_DESKTOP_CLIENT_ID", CLIENT_ID);
    vi.stubEnv("GOOGLE_DESKTOP_CLIENT_SECRET", CLIENT_SECRET);
  });

  it("signs in to the identity service as the Google account, the same user every time", async () => {
    provider.account = { sub: `g-${process.pid}-${Date.now()}`, email: `google-${Date.now()}@example.com`, name: "Noa Google" };
    const first = await signInWithGoogle();
    expect(first.user).toMatchObject({ email: provider.account.email, displayName: "Noa Google" });
    expect(first.user.providerData.map((p) => p.providerId)).toEqual(["google.com"]);
    expect(getSignInAuth().currentUser?.uid).toBe(first.user.uid);

    await getSignInAuth().signOut();
    const again = await signInWithGoogle();
    expect(again.user.uid).toBe(first.user.uid);
    await expectNothingLeft();
  });

  it("hands the screen only a reason, with a blank client id failing before any listener starts", async () => {
    vi.stubEnv("GOOGLE_DESKTOP_CLIENT_ID", "  ");
    const blank = await failure(signInWithGoogle());
    expect(blank).toBeInstanceOf(GoogleSignInError);
    expect([blank.message, (blank as GoogleSignInError).reason, (blank as GoogleSignInError).detail]).toEqual([
      "google_sign_in_provider",
      "provider",
      "",
    ]);
    expect(shell.bridge.calls).toEqual([]);

    vi.stubEnv("GOOGLE_DESKTOP_CLIENT_ID", CLIENT_ID);
    provider.redirectWith = (r) => new URL(`${r.origin}/?error=access_denied&state=${r.searchParams.get("state")}`);
    const refused = await failure(signInWithGoogle());
    expect(refused).toBeInstanceOf(GoogleSignInError);
    expect((refused as GoogleSignInError).reason).toBe("cancelled");
    expect(getSignInAuth().currentUser).toBeNull();
  });
});
