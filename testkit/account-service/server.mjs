#!/usr/bin/env node
// A scripted stand-in for the account service, for the front end's client tests and the end-to-end tests.
// Node 20, no dependencies. It listens on 127.0.0.1 (a free port by default), answers CORS for the page's
// origin, and accepts a request only with a bearer ID token that the identity-service emulator confirms.
//
// As a module: startAccountService({ identityOrigin }) starts one in this process and hands back a handle.
// As a program: node server.mjs --identity ORIGIN [--port 0] [--origin nolvex://localhost] prints
// {"port":N} as its first line on standard output once it listens; SIGTERM or SIGINT ends it.
// See README.md for the routes, the script of faults and the control routes.
import http from "node:http";
import { pathToFileURL } from "node:url";
import { createStudyStore } from "./study.mjs";

const PAGE_ORIGIN = "nolvex://localhost";
const PROFILE_PATH = "/v1/study/settings/profile";
const HISTORY_PATH = "/v1/billing-history";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function checkScript(script) {
  if (typeof script !== "object" || script === null || Array.isArray(script)) throw new Error("a script is an object");
  const rules = script.rules ?? [];
  if (!Array.isArray(rules)) throw new Error("rules: a list");
  for (const rule of rules) {
    if (typeof rule !== "object" || rule === null || typeof (rule.reply ?? {}) !== "object")
      throw new Error("a rule is an object with an optional match and a reply");
  }
  return rules.map((r) => ({ match: r.match ?? {}, reply: r.reply ?? {}, times: r.times ?? null, used: 0 }));
}

function matches(match, request) {
  if (match.method !== undefined && match.method !== request.method) return false;
  if (match.path !== undefined && match.path !== request.path) return false;
  if (match.uid !== undefined && match.uid !== request.uid) return false;
  return true;
}

const readBody = (req) =>
  new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (part) => parts.push(part));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });

/**
 * Starts the service. identityOrigin: the emulator that vouches for tokens (its accounts:lookup route).
 * origins: the page origins answered with CORS. Resolves with { origin, port, script, requests, reset,
 * profiles, stop }.
 */
export async function startAccountService({ identityOrigin, host = "127.0.0.1", port = 0, origins = [PAGE_ORIGIN] } = {}) {
  if (!identityOrigin) throw new Error("the account service needs the identity emulator's origin to check tokens");
  let rules = [];
  let recorded = [];
  // Study preferences by account id, as the profile route stores them.
  const profiles = new Map();
  const knownTokens = new Map();
  // Saved exams and attempts by account (study.mjs).
  const study = createStudyStore();

  // The account id of a token, or null when the emulator does not vouch for it.
  async function accountOf(token) {
    if (knownTokens.has(token)) return knownTokens.get(token);
    const res = await fetch(`${identityOrigin}/identitytoolkit.googleapis.com/v1/accounts:lookup?key=fake-api-key`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ idToken: token }),
    });
    const answer = await res.json().catch(() => null);
    const uid = res.ok ? (answer?.users?.[0]?.localId ?? null) : null;
    if (uid) knownTokens.set(token, uid);
    return uid;
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    return origin && origins.includes(origin) ? { "access-control-allow-origin": origin, vary: "Origin" } : {};
  }

  function answerJson(res, cors, status, value) {
    res.writeHead(status, { ...cors, "content-type": "application/json" });
    res.end(value === undefined ? "" : JSON.stringify(value));
  }

  // A scripted reply: a fixed body, or lines sent in byte pieces, possibly cut or held open.
  async function reply(res, cors, entry, r) {
    if (r.delayMs) await sleep(r.delayMs);
    if (entry.aborted) return;
    const status = r.status ?? 200;
    if (r.lines === undefined) {
      const body = r.json !== undefined ? JSON.stringify(r.json) : (r.body ?? "");
      res.writeHead(status, { ...cors, "content-type": r.contentType ?? (r.json !== undefined ? "application/json" : "text/plain") });
      res.end(body);
      return;
    }
    const text = r.lines.map((line) => (typeof line === "string" ? line : JSON.stringify(line))).join("\n");
    const bytes = Buffer.from(text + (r.finalNewline === false ? "" : "\n"), "utf8");
    const size = Math.max(1, r.chunkBytes ?? bytes.length);
    res.writeHead(status, { ...cors, "content-type": r.contentType ?? "application/x-ndjson" });
    res.flushHeaders();
    let sent = 0;
    while (sent < bytes.length) {
      if (entry.aborted) return;
      if (r.cutAfterBytes !== undefined && sent >= r.cutAfterBytes) {
        res.destroy();
        return;
      }
      if (r.holdAfterBytes !== undefined && sent >= r.holdAfterBytes) {
        // Held open until the client goes away.
        await new Promise((resolve) => res.once("close", resolve));
        return;
      }
      let end = Math.min(bytes.length, sent + size);
      if (r.cutAfterBytes !== undefined) end = Math.min(end, r.cutAfterBytes);
      if (r.holdAfterBytes !== undefined) end = Math.min(end, r.holdAfterBytes);
      res.write(bytes.subarray(sent, end));
      sent = end;
      // Separate pieces reach the client as separate reads.
      await sleep(r.chunkDelayMs ?? 15);
    }
    if (r.cutAfterBytes !== undefined) res.destroy();
    else res.end();
  }

  async function builtIn(res, cors, request) {
    const studied = study.handle(request);
    if (studied) return answerJson(res, cors, studied.status, studied.json);
    if (request.path === PROFILE_PATH && request.method === "GET") {
      const prefs = profiles.get(request.uid);
      if (prefs === undefined) {
        res.writeHead(204, cors);
        res.end();
      } else answerJson(res, cors, 200, prefs);
      return;
    }
    if (request.path === PROFILE_PATH && request.method === "POST") {
      const prefs = request.json?.prefs;
      if (typeof prefs !== "object" || prefs === null || Array.isArray(prefs)) {
        answerJson(res, cors, 400, { error: "invalid_prefs" });
        return;
      }
      profiles.set(request.uid, prefs);
      answerJson(res, cors, 200, { ok: true });
      return;
    }
    if (request.path === HISTORY_PATH && request.method === "GET") {
      answerJson(res, cors, 200, { records: [] });
      return;
    }
    answerJson(res, cors, 404, { error: "not_found", code: "not_found" });
  }

  async function control(req, res) {
    const path = req.url.split("?")[0];
    const text = await readBody(req);
    try {
      if (req.method === "GET" && path === "/_control/requests") return answerJson(res, {}, 200, recorded);
      if (req.method === "POST" && path === "/_control/script") {
        rules = checkScript(JSON.parse(text || "{}"));
        recorded = [];
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/reset") {
        rules = [];
        recorded = [];
        profiles.clear();
        study.reset();
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/profile") {
        const { uid, prefs } = JSON.parse(text);
        if (prefs === undefined) profiles.delete(uid);
        else profiles.set(uid, prefs);
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/study/touch") {
        return answerJson(res, {}, 200, { revision: study.touch(JSON.parse(text).attemptId) });
      }
    } catch (e) {
      return answerJson(res, {}, 400, { error: e.message });
    }
    answerJson(res, {}, 404, { error: "no such control route" });
  }

  const server = http.createServer(async (req, res) => {
    try {
      // The path as sent: a URL parser would read "//v1/a" as a host and a path.
      const [path, query = ""] = req.url.split(/\?(.*)/s);
      const url = { pathname: path, search: query === "" ? "" : `?${query}` };
      if (url.pathname.startsWith("/_control/")) return await control(req, res);
      const cors = corsHeaders(req);
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          ...cors,
          "access-control-allow-methods": "GET, POST",
          "access-control-allow-headers": "authorization, content-type",
          "access-control-max-age": "600",
        });
        res.end();
        return;
      }
      const body = await readBody(req);
      let json;
      try {
        json = body === "" ? undefined : JSON.parse(body);
      } catch {
        json = undefined;
      }
      const authorization = req.headers.authorization ?? null;
      const token = /^Bearer (\S+)$/.exec(authorization ?? "")?.[1] ?? null;
      const uid = token ? await accountOf(token) : null;
      const entry = {
        method: req.method,
        path: url.pathname,
        query: url.search,
        authorization,
        contentType: req.headers["content-type"] ?? null,
        body: json !== undefined ? json : body,
        uid,
        aborted: false,
      };
      recorded.push(entry);
      res.once("close", () => {
        if (!res.writableFinished) entry.aborted = true;
      });
      if (!uid) return answerJson(res, cors, 401, { error: "unauthorized", code: "unauthorized" });
      const request = { method: req.method, path: url.pathname, uid, json };
      const rule = rules.find((r) => (r.times === null || r.used < r.times) && matches(r.match, request));
      if (rule) {
        rule.used += 1;
        await reply(res, cors, entry, rule.reply);
      } else await builtIn(res, cors, request);
    } catch (e) {
      if (!res.headersSent) answerJson(res, {}, 500, { error: String(e?.message ?? e) });
      else res.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const bound = server.address().port;

  return {
    host,
    port: bound,
    origin: `http://${host}:${bound}`,
    /** Replaces the scripted rules and forgets the recorded requests. */
    script(script) {
      rules = checkScript(script);
      recorded = [];
    },
    /** Every request answered so far (control routes aside), in order. */
    requests: () => recorded,
    reset() {
      rules = [];
      recorded = [];
      profiles.clear();
      study.reset();
    },
    profiles,
    study,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function parseArgs(argv) {
  const options = { identityOrigin: null, port: 0, origins: [PAGE_ORIGIN] };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error("usage: node server.mjs --identity ORIGIN [--port 0] [--origin ORIGIN]");
    if (name === "--identity") options.identityOrigin = value;
    else if (name === "--port") options.port = Number(value);
    else if (name === "--origin") options.origins = [value];
    else throw new Error(`unknown option ${name}`);
  }
  return options;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  let service;
  try {
    service = await startAccountService(parseArgs(process.argv.slice(2)));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  process.stdout.write(`${JSON.stringify({ port: service.port })}\n`);
  const end = () => service.stop().then(() => process.exit(0));
  process.on("SIGTERM", end);
  process.on("SIGINT", end);
}
