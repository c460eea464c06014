// A stand-in for Google's OAuth 2.0 endpoints on loopback, for the local build and the tests of Google
// sign-in. Node 20, no dependencies.
//
// The authorization endpoint grants at once: it answers with a redirect to the request's loopback
// redirect_uri carrying a fresh code and the request's state, as the browser would be sent after the account
// chooser. The token endpoint redeems a code once, checks the client, the redirect URI and the PKCE verifier
// (base64url(sha256(code_verifier)) must equal the code_challenge), and answers an ID token that the
// identity-service emulator accepts: an unsigned JWT of the provider's account.
//
// As a module: startOAuthProvider() starts one and hands back a handle (requests seen, hooks, stop).
// As a program: node provider.mjs --build DIR  serves on the port the build names until SIGTERM or SIGINT.
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

export const AUTHORIZATION_PATH = "/o/oauth2/v2/auth";
export const TOKEN_PATH = "/token";

export const DEFAULT_ACCOUNT = Object.freeze({
  sub: "100000000000000000001",
  email: "google.learner@example.com",
  name: "Google Learner",
});

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");
const LOOPBACK_HOSTS = new Set(["127.0.0.1", "[::1]", "localhost"]);
// RFC 7636: 43 to 128 characters of the unreserved set.
const PKCE_VALUE = /^[A-Za-z0-9\-._~]{43,128}$/;

/** The S256 challenge of a verifier. */
export function s256(verifier) {
  return base64url(createHash("sha256").update(verifier, "utf8").digest());
}

function unsignedJwt(claims) {
  return `${base64url(JSON.stringify({ alg: "none", typ: "JWT" }))}.${base64url(JSON.stringify(claims))}.`;
}

// A redirect URI a desktop client may use: plain HTTP on a loopback host, any port.
function loopbackRedirect(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname) && url.port !== "" && !url.hash ? url : null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > 64 * 1024) {
        reject(new Error("request body too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

// The token endpoint is fetched by a page of another origin (nolvex://localhost).
const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "POST, OPTIONS",
  "access-control-allow-headers": "content-type",
};

function send(res, status, headers, body = "") {
  res.writeHead(status, { "cache-control": "no-store", "content-length": Buffer.byteLength(body), ...headers });
  res.end(body);
}

const errorPage = (res, status, text) =>
  send(res, status, { "content-type": "text/plain; charset=utf-8" }, `${status} ${text}\n`);

const tokenError = (res, status, error, description) =>
  send(res, status, { ...CORS, "content-type": "application/json; charset=utf-8" },
    JSON.stringify({ error, error_description: description }));

/**
 * Starts the provider on host:port (port 0: a free one) and resolves once it listens.
 * clientId: the only client it knows (null: any non-blank id). clientSecret: the secret the token endpoint
 * expects, "" for a client without one. account: whose ID token it issues ({sub, email, name}).
 *
 * The handle records every authorization request (`authorizations`: {query: [[name, value], ...]}) and
 * token request (`tokenRequests`: {fields: [[name, value], ...], status}) in order, and has two hooks a test
 * may set: `redirectWith(url)` edits (or returns a replacement for) the redirect before it is sent, and
 * `tokenAnswer` ({status, body, contentType?}) answers every token request as given, checks skipped.
 */
export async function startOAuthProvider({
  host = "127.0.0.1",
  port = 0,
  clientId = null,
  clientSecret = "",
  account = DEFAULT_ACCOUNT,
  log = () => {},
} = {}) {
  const codes = new Map();
  const provider = {
    host,
    port: 0,
    origin: "",
    authorizationEndpoint: "",
    tokenEndpoint: "",
    account,
    authorizations: [],
    tokenRequests: [],
    redirectWith: null,
    tokenAnswer: null,
    stop,
  };

  function authorize(req, res, url) {
    const query = [...url.searchParams];
    provider.authorizations.push({ query });
    const p = url.searchParams;
    const redirect = loopbackRedirect(p.get("redirect_uri") ?? "");
    const problem =
      (clientId === null ? !p.get("client_id")?.trim() : p.get("client_id") !== clientId) ? "invalid_client: the OAuth client was not found"
      : !redirect ? "invalid_request: redirect_uri must be a loopback http URL with a port"
      : p.get("response_type") !== "code" ? "unsupported_response_type"
      : !(p.get("scope") ?? "").split(" ").includes("openid") ? "invalid_scope: openid is required"
      : p.get("code_challenge_method") !== "S256" ? "invalid_request: code_challenge_method must be S256"
      : !PKCE_VALUE.test(p.get("code_challenge") ?? "") ? "invalid_request: code_challenge is malformed"
      : null;
    // As at Google: a request it cannot trust with a redirect gets an error page, not a redirect.
    if (problem) return errorPage(res, 400, problem);

    const code = `4/${base64url(randomBytes(24))}`;
    codes.set(code, {
      clientId: p.get("client_id"),
      redirectUri: p.get("redirect_uri"),
      challenge: p.get("code_challenge"),
      scope: p.get("scope"),
    });
    if (p.has("state")) redirect.searchParams.set("state", p.get("state"));
    redirect.searchParams.set("code", code);
    redirect.searchParams.set("scope", p.get("scope"));
    const target = provider.redirectWith?.(redirect) ?? redirect;
    log(`authorization: redirect to ${target}`);
    send(res, 302, { location: String(target), "content-type": "text/plain; charset=utf-8" }, "Redirecting\n");
  }

  async function token(req, res) {
    const type = (req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    let body;
    try {
      body = await readBody(req);
    } catch {
      return;
    }
    const fields = [...new URLSearchParams(body)];
    const record = { fields, status: 0 };
    provider.tokenRequests.push(record);
    const answer = (status, ...rest) => {
      record.status = status;
      tokenError(res, status, ...rest);
    };

    if (provider.tokenAnswer) {
      const { status, body: text = "", contentType = "application/json; charset=utf-8" } = provider.tokenAnswer;
      record.status = status;
      return send(res, status, { ...CORS, "content-type": contentType }, text);
    }
    if (type !== "application/x-www-form-urlencoded")
      return answer(400, "invalid_request", "Content type must be application/x-www-form-urlencoded.");
    const f = new URLSearchParams(body);
    if (f.get("grant_type") !== "authorization_code") return answer(400, "unsupported_grant_type", "Invalid grant_type: " + (f.get("grant_type") ?? ""));
    if (clientId !== null && f.get("client_id") !== clientId) return answer(401, "invalid_client", "The OAuth client was not found.");
    if ((f.get("client_secret") ?? "") !== clientSecret) return answer(401, "invalid_client", "Unauthorized");
    const grant = codes.get(f.get("code") ?? "");
    if (!grant) return answer(400, "invalid_grant", "Malformed auth code.");
    // A code is good for one attempt, whatever its outcome.
    codes.delete(f.get("code"));
    if (grant.clientId !== f.get("client_id")) return answer(400, "invalid_grant", "The code was issued to another client.");
    if (grant.redirectUri !== f.get("redirect_uri")) return answer(400, "redirect_uri_mismatch", "Bad Request");
    if (s256(f.get("code_verifier") ?? "") !== grant.challenge) return answer(400, "invalid_grant", "Invalid code verifier.");

    const now = Math.floor(Date.now() / 1000);
    const idToken = unsignedJwt({
      iss: provider.origin,
      azp: grant.clientId,
      aud: grant.clientId,
      sub: provider.account.sub,
      email: provider.account.email,
      email_verified: true,
      name: provider.account.name,
      iat: now,
      exp: now + 3600,
    });
    record.status = 200;
    send(res, 200, { ...CORS, "content-type": "application/json; charset=utf-8" }, JSON.stringify({
      access_token: `ya29.${base64url(randomBytes(24))}`,
      expires_in: 3599,
      scope: grant.scope,
      token_type: "Bearer",
      id_token: idToken,
    }));
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", provider.origin);
    log(`${req.method} ${url.pathname}`);
    if (url.pathname === AUTHORIZATION_PATH && req.method === "GET") return authorize(req, res, url);
    if (url.pathname === TOKEN_PATH && req.method === "OPTIONS") return send(res, 204, CORS);
    if (url.pathname === TOKEN_PATH && req.method === "POST") {
      token(req, res).catch((e) => {
        log(`token: ${e.message}`);
        res.destroy();
      });
      return;
    }
    req.resume();
    errorPage(res, 404, "Not Found");
  });

  // Idle connections are left for the client to close: a server that closes one first races a client
  // reusing it, and a busy machine turns that race into ECONNRESET.
  server.keepAliveTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve();
    });
  });
  provider.port = server.address().port;
  provider.origin = `http://${host}:${provider.port}`;
  provider.authorizationEndpoint = provider.origin + AUTHORIZATION_PATH;
  provider.tokenEndpoint = provider.origin + TOKEN_PATH;

  let stopped = null;
  function stop() {
    stopped ??= new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    });
    return stopped;
  }
  return provider;
}

/** The provider settings of a local build, written by its configure step; null for a release build. */
export function buildOAuthSettings(buildDir) {
  const file = path.join(buildDir, "oauth-provider.json");
  if (!fs.existsSync(file)) return null;
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

async function main(argv) {
  const at = argv.indexOf("--build");
  const settings = at >= 0 && argv[at + 1] ? buildOAuthSettings(argv[at + 1]) : null;
  if (!settings) {
    console.error("usage: node provider.mjs --build BUILD_DIR (a build of the local profile)");
    return 2;
  }
  const provider = await startOAuthProvider({ ...settings, log: (line) => console.error(line) });
  console.error(`OAuth provider: ready on ${provider.origin}`);
  await new Promise((resolve) => {
    process.once("SIGINT", resolve);
    process.once("SIGTERM", resolve);
  });
  await provider.stop();
  return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  process.exitCode = await main(process.argv.slice(2));
}
