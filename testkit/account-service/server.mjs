#!/usr/bin/env node
// A scripted stand-in for the account service, for the front end's client tests and the end-to-end tests.
// Node 20, no dependencies. It listens on 127.0.0.1 (a free port by default), answers CORS for the page's
// origin, and accepts a request only with a bearer ID token that the identity-service emulator confirms.
//
// As a module: startAccountService({ identityOrigin }) starts one in this process and hands back a handle.
// As a program: node server.mjs --identity ORIGIN [--port 0] [--origin nolvex://localhost] prints
// {"port":N} as its first line on standard output once it listens; SIGTERM or SIGINT ends it.
// See README.md for the routes, the script of faults and the control routes.
import { createHash, randomUUID } from "node:crypto";
import http from "node:http";
import { pathToFileURL } from "node:url";
import { createAuthoring } from "./authoring.mjs";
import { flashcardExamples } from "./flashcards.mjs";
import { createStudyStore } from "./study.mjs";
import { createWordStore } from "./words.mjs";

const PAGE_ORIGIN = "nolvex://localhost";
const PROFILE_PATH = "/v1/study/settings/profile";
const HISTORY_PATH = "/v1/billing-history";
const QUOTE_PATH = "/v1/generation-quote";
const GENERATE_PATH = "/v1/generate-exam";
const ACKNOWLEDGMENT_PATH = "/v1/generation-acknowledgment";
const DELIVERY_STATUS_PATH = "/v1/generation-delivery-status";
const CANCELLATION_PATH = "/v1/generation-cancellation";

// How the metered generation routes behave until a script of the test says otherwise.
const GENERATION_DEFAULTS = {
  balanceAgorot: 2000,
  estimateAgorot: 150,
  reservationAgorot: 400,
  // The charge a settlement takes (capped by the reservation); the estimate when absent.
  chargeAgorot: undefined,
  quoteTtlMs: 10 * 60 * 1000,
  // The generation's progress lines; one per section of the skeleton when absent.
  progress: undefined,
  // The delivered payload; a draft written for the skeleton when absent.
  draft: undefined,
  chunkBytes: undefined,
  chunkDelayMs: undefined,
  // Faults of the stream: cut one byte into the first occurrence of this text; stop before the result
  // line and keep the connection open until the client leaves; an error line in place of the result.
  cutInsideText: undefined,
  holdBeforeResult: false,
  errorCode: undefined,
  // A result hash that does not belong to the payload (true), or the right one in upper-case hex.
  wrongHash: false,
  // The state a generation keeps when its client left before the whole stream was sent.
  afterDrop: "released",
  // An acknowledgment that answers this state instead of settling.
  acknowledgeAs: undefined,
};

const sha256 = (text) => createHash("sha256").update(text, "utf8").digest("hex");

// A JSON POST on a connection of its own: the identity emulator closes idle connections, and a reused one
// that it is closing fails as ECONNRESET on a busy machine.
function postOnNewConnection(url, value) {
  const body = JSON.stringify(value);
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      { method: "POST", agent: false, headers: { "content-type": "application/json", "content-length": Buffer.byteLength(body) } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ ok: res.statusCode >= 200 && res.statusCode < 300, body: Buffer.concat(chunks).toString("utf8") }));
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

// A draft a well-behaved generator writes for the skeleton: every section filled with questions of its kind.
function draftFor(skeleton) {
  const questions = [];
  const sections = (skeleton.sections ?? []).map((section, i) => {
    const copy = { ...section };
    if (section.type === "reading_comprehension")
      copy.passage = { id: `${skeleton.id}:passage:${i}`, text: `A short passage about ${section.focus}.\n\nIt has two paragraphs.` };
    for (let n = 0; n < section.itemCount; n++) {
      const label = `${i + 1}.${n + 1}`;
      const base = { id: `${skeleton.id}:q${questions.length}`, tag: section.type || "general", points: section.pointsPerQuestion, sectionIndex: i };
      if (section.type === "short_answer") {
        questions.push({ ...base, type: "short_answer", prompt: `Name item ${label}.`, acceptedAnswers: [`item ${label}`] });
      } else if (section.type === "open_response") {
        const half = section.pointsPerQuestion / 2;
        questions.push({ ...base, type: "open_response", prompt: `Explain point ${label}.`, modelAnswer: `About point ${label}.`,
          rubric: [{ criterion: "Content", points: half }, { criterion: "Clarity", points: half }] });
      } else if (section.type === "true_false") {
        questions.push({ ...base, type: "multiple_choice", prompt: `Statement ${label} holds.`, choices: ["True", "False"], correctChoiceIndex: 0 });
      } else {
        const prompt = section.type === "sentence_completion" ? `Sentence ${label} needs ___ here.` : `Which option fits ${label}?`;
        const question = { ...base, type: "multiple_choice", prompt,
          choices: [`first ${label}`, `second ${label}`, `third ${label}`, `fourth ${label}`], correctChoiceIndex: 1 };
        if (copy.passage) question.passageId = copy.passage.id;
        questions.push(question);
      }
    }
    return copy;
  });
  return { ...skeleton, sections, questions, validation: [], draftMode: "ai", model: "nolvex-cloud" };
}
const TEMPLATES_PATH = "/v1/study/templates";
const TEMPLATE_DELETE = /^\/v1\/study\/templates\/([^/]+)\/delete$/;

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
  if (match.query !== undefined && match.query !== request.query) return false;
  return true;
}

// Names compare as the local store compares them: ASCII letters without case, everything else exactly.
const asciiFolded = (name) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());
const sqlNow = () => new Date().toISOString().slice(0, 19).replace("T", " ");

// The saved templates of one account, as the local store keeps them: trimmed unique names, the definition's
// id and name written by the store, the rows listed oldest first. Answers the error code or the record.
function saveTemplate(rows, uid, body) {
  if (typeof body !== "object" || body === null || typeof body.name !== "string" || !("definition_json" in body))
    return { status: 400, error: "invalid_request" };
  const id = body.id ?? null;
  if (id !== null && typeof id !== "string") return { status: 400, error: "invalid_request" };
  const name = body.name.trim();
  if (name === "") return { status: 400, error: "empty" };
  if (rows.some((row) => row.id !== id && asciiFolded(row.name) === asciiFolded(name))) return { status: 409, error: "duplicate" };
  const existing = id === null ? null : rows.find((row) => row.id === id);
  if (id !== null && !existing) return { status: 404, error: "template_not_found" };
  const definition = body.definition_json;
  if (typeof definition !== "object" || definition === null || Array.isArray(definition))
    return { status: 400, error: "invalid_template: section_counts_missing" };
  const now = sqlNow();
  const row = existing ?? { id: randomUUID(), account_id: uid, created_at: now };
  Object.assign(row, { name, definition_json: JSON.stringify({ ...definition, id: row.id, name }), updated_at: now });
  if (!existing) rows.push(row);
  return { status: 200, value: templateOf(row) };
}

// A stored row as the routes answer it; null when its definition is not JSON.
function templateOf(row) {
  let definition;
  try {
    definition = JSON.parse(row.definition_json);
  } catch {
    return null;
  }
  return { id: row.id, account_id: row.account_id, name: row.name, definition_json: definition, created_at: row.created_at, updated_at: row.updated_at };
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
  // Saved template rows by account id; a row's definition_json is text, as a store keeps it.
  const templates = new Map();
  const templateRows = (uid) => {
    if (!templates.has(uid)) templates.set(uid, []);
    return templates.get(uid);
  };
  const knownTokens = new Map();
  // Saved exams and attempts by account (study.mjs).
  const study = createStudyStore();
  // Sample structures and file texts (authoring.mjs).
  const authoring = createAuthoring();
  // The word bank and word groups by account (words.mjs).
  const words = createWordStore();
  // The metered generations: the settings of the routes, balances by account, and each quote's generation.
  let generation = { ...GENERATION_DEFAULTS };
  const balances = new Map();
  const generations = new Map();
  let counter = 0;

  // The account id of a token, or null when the emulator does not vouch for it.
  async function accountOf(token) {
    if (knownTokens.has(token)) return knownTokens.get(token);
    const res = await postOnNewConnection(`${identityOrigin}/identitytoolkit.googleapis.com/v1/accounts:lookup?key=fake-api-key`, {
      idToken: token,
    });
    let answer = null;
    try {
      answer = JSON.parse(res.body);
    } catch {
      // not an account
    }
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

  // Headers of a reply, readable by the page too (a cross-origin page sees only the headers it is told of).
  function exposed(headers) {
    const names = Object.keys(headers);
    return names.length === 0 ? {} : { ...headers, "access-control-expose-headers": names.join(", ") };
  }

  // A scripted reply: a fixed body, or lines sent in byte pieces, possibly cut or held open.
  async function reply(res, cors, entry, r) {
    if (r.delayMs) await sleep(r.delayMs);
    if (entry.aborted) return;
    const status = r.status ?? 200;
    const extra = r.headers ?? {};
    if (r.lines === undefined) {
      let body = r.json !== undefined ? JSON.stringify(r.json) : (r.body ?? "");
      let type = r.contentType ?? (r.json !== undefined ? "application/json" : "text/plain");
      if (r.base64 !== undefined) {
        body = Buffer.from(r.base64, "base64");
        type = r.contentType ?? "application/octet-stream";
      }
      res.writeHead(status, { ...cors, ...exposed(extra), "content-type": type });
      res.end(body);
      return;
    }
    const text = r.lines.map((line) => (typeof line === "string" ? line : JSON.stringify(line))).join("\n");
    const bytes = Buffer.from(text + (r.finalNewline === false ? "" : "\n"), "utf8");
    if (r.cutInsideText !== undefined) {
      const at = bytes.indexOf(Buffer.from(r.cutInsideText, "utf8"));
      if (at < 0) throw new Error(`cutInsideText: "${r.cutInsideText}" is not in the stream`);
      r = { ...r, cutAfterBytes: at + 1 };
    }
    const size = Math.max(1, r.chunkBytes ?? bytes.length);
    res.writeHead(status, { ...cors, ...exposed(extra), "content-type": r.contentType ?? "application/x-ndjson" });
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
    if (r.holdAfterBytes !== undefined && sent >= r.holdAfterBytes) {
      if (!entry.aborted) await new Promise((resolve) => res.once("close", resolve));
      return;
    }
    if (r.cutAfterBytes !== undefined) res.destroy();
    else res.end();
    return true;
  }

  // ---- Metered generations ----

  const balanceOf = (uid) => balances.get(uid) ?? generation.balanceAgorot;
  const held = (uid) =>
    [...generations.values()]
      .filter((g) => g.uid === uid && (g.state === "pending" || g.state === "pending_delivery"))
      .reduce((total, g) => total + g.reservation, 0);
  const available = (uid) => balanceOf(uid) - held(uid);

  function statusOf(g) {
    const status = { state: g.state, finalBalanceAgorot: available(g.uid) };
    if (g.state === "settled") Object.assign(status, { actualChargeAgorot: g.charge, releasedAmountAgorot: g.reservation - g.charge });
    else if (g.state === "released") Object.assign(status, { actualChargeAgorot: 0, releasedAmountAgorot: g.reserved ? g.reservation : 0 });
    else if (g.state === "quoted") status.actualChargeAgorot = 0;
    if (g.state === "pending_delivery") Object.assign(status, { deliveryId: g.deliveryId, resultHash: g.resultHash });
    return status;
  }

  // The account's generation a billing body names: by quote, by adaptive parent job or by delivery.
  function findGeneration(uid, body) {
    const all = [...generations.values()].filter((g) => g.uid === uid);
    if (typeof body?.quoteId === "string") return all.find((g) => g.quoteId === body.quoteId);
    if (typeof body?.parentJobId === "string") return all.find((g) => g.parentJobId === body.parentJobId);
    if (typeof body?.deliveryId === "string") return all.find((g) => g.deliveryId === body.deliveryId && g.resultHash === body.resultHash);
    return undefined;
  }

  function release(g) {
    if (g.state === "quoted" || g.state === "pending" || g.state === "pending_delivery") g.state = "released";
  }

  async function generate(res, cors, entry, request) {
    const body = request.json ?? {};
    if (typeof body.skeleton !== "object" || body.skeleton === null)
      return answerJson(res, cors, 400, { code: "invalid_request" });
    if (typeof body.quoteId !== "string") return answerJson(res, cors, 400, { code: "quote_required" });
    const g = generations.get(body.quoteId);
    if (!g || g.uid !== request.uid || g.state !== "quoted") return answerJson(res, cors, 409, { code: "quote_mismatch" });
    if (Date.now() >= g.expiresAt) return answerJson(res, cors, 409, { code: "quote_expired" });
    if ([...generations.values()].some((other) => other.uid === request.uid && other.state === "pending"))
      return answerJson(res, cors, 409, { code: "busy" });
    if (available(request.uid) < g.reservation)
      return answerJson(res, cors, 402, { code: "insufficient_credit", availableBalanceAgorot: available(request.uid) });
    g.state = "pending";
    g.reserved = true;
    const skeleton = body.skeleton;
    const progress = generation.progress ?? (skeleton.sections ?? []).map((_, i, all) => `generating_section_${i + 1}_of_${all.length}`);
    const lines = progress.map((message) => ({ type: "progress", message }));
    if (generation.errorCode !== undefined) {
      release(g);
      lines.push({ type: "error", code: generation.errorCode, availableBalanceAgorot: available(request.uid) });
    } else if (!generation.holdBeforeResult) {
      const payload = generation.draft ?? draftFor(skeleton);
      const text = JSON.stringify(payload);
      g.deliveryId = `delivery-${++counter}`;
      const hash = sha256(text);
      g.resultHash = generation.wrongHash === "upper-case" ? hash.toUpperCase() : generation.wrongHash ? sha256(`${text} `) : hash;
      if (body.adaptiveParentSkeleton !== undefined) g.parentJobId = `job-${g.quoteId}`;
      const result = { type: "result", payload, deliveryId: g.deliveryId, resultHash: g.resultHash };
      if (g.parentJobId) result.parentJobId = g.parentJobId;
      lines.push(result);
    }
    const hold = generation.holdBeforeResult
      ? { holdAfterBytes: Buffer.byteLength(lines.map((l) => `${JSON.stringify(l)}\n`).join(""), "utf8") }
      : {};
    const complete = await reply(res, cors, entry, {
      lines,
      chunkBytes: generation.chunkBytes,
      chunkDelayMs: generation.chunkDelayMs,
      cutInsideText: generation.cutInsideText,
      ...hold,
    });
    if (g.state !== "pending") return;
    if (complete === true && !entry.aborted && generation.cutInsideText === undefined && !generation.holdBeforeResult)
      g.state = g.deliveryId ? "pending_delivery" : "released";
    else if (generation.afterDrop === "released") release(g);
  }

  async function metered(res, cors, entry, request) {
    const { path, uid } = request;
    const body = request.json ?? {};
    if (path === QUOTE_PATH) {
      if (typeof body.skeleton !== "object" || body.skeleton === null) return answerJson(res, cors, 400, { code: "invalid_request" });
      const quoteId = `quote-${++counter}`;
      const g = {
        uid, quoteId, state: "quoted", reserved: false,
        estimate: generation.estimateAgorot, reservation: generation.reservationAgorot,
        charge: Math.min(generation.chargeAgorot ?? generation.estimateAgorot, generation.reservationAgorot),
        expiresAt: Date.now() + generation.quoteTtlMs,
      };
      generations.set(quoteId, g);
      return answerJson(res, cors, 200, {
        quoteId,
        currentBalanceAgorot: available(uid),
        estimatedChargeAgorot: g.estimate,
        temporaryReservationAgorot: g.reservation,
        sufficientCredit: available(uid) >= g.reservation,
        expiresAt: new Date(g.expiresAt).toISOString(),
      });
    }
    if (path === GENERATE_PATH) return generate(res, cors, entry, request);
    const g = findGeneration(uid, body);
    if (!g) return answerJson(res, cors, 404, { code: "not_found" });
    if (path === ACKNOWLEDGMENT_PATH) {
      if (generation.acknowledgeAs !== undefined) return answerJson(res, cors, 200, { ...statusOf(g), state: generation.acknowledgeAs });
      if (g.state === "pending_delivery") {
        balances.set(uid, balanceOf(uid) - g.charge);
        g.state = "settled";
      }
      return answerJson(res, cors, 200, statusOf(g));
    }
    if (path === CANCELLATION_PATH) release(g);
    return answerJson(res, cors, 200, statusOf(g));
  }

  const METERED = new Set([QUOTE_PATH, GENERATE_PATH, ACKNOWLEDGMENT_PATH, DELIVERY_STATUS_PATH, CANCELLATION_PATH]);

  async function builtIn(res, cors, request, entry) {
    if (request.method === "POST" && METERED.has(request.path)) return metered(res, cors, entry, request);
    const written = authoring.handle(request) ?? flashcardExamples(request);
    if (written?.lines) return reply(res, cors, entry, { lines: written.lines });
    if (written) return answerJson(res, cors, written.status, written.json);
    const studied = study.handle(request) ?? words.handle(request);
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
    if (request.path === TEMPLATES_PATH && request.method === "GET") {
      const listed = templateRows(request.uid).map(templateOf);
      const readable = listed.filter((template) => template !== null);
      answerJson(res, cors, 200, { templates: readable, skipped_count: listed.length - readable.length });
      return;
    }
    if (request.path === TEMPLATES_PATH && request.method === "POST") {
      const outcome = saveTemplate(templateRows(request.uid), request.uid, request.json);
      answerJson(res, cors, outcome.status, outcome.error ? { error: outcome.error } : outcome.value);
      return;
    }
    const deleting = TEMPLATE_DELETE.exec(request.path);
    if (deleting && request.method === "POST") {
      let id;
      try {
        id = decodeURIComponent(deleting[1]);
      } catch {
        id = null;
      }
      const rows = templateRows(request.uid);
      const at = rows.findIndex((row) => row.id === id);
      if (at < 0) return answerJson(res, cors, 404, { error: "template_not_found" });
      rows.splice(at, 1);
      answerJson(res, cors, 200, { ok: true });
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
        resetAll();
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/templates") {
        const { uid, rows } = JSON.parse(text);
        templates.set(uid, rows);
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/generation") {
        configureGeneration(JSON.parse(text || "{}"));
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/balance") {
        const { uid, balanceAgorot } = JSON.parse(text);
        balances.set(uid, balanceAgorot);
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "GET" && path === "/_control/generations") return answerJson(res, {}, 200, listGenerations());
      if (req.method === "POST" && path === "/_control/authoring") {
        authoring.configure(JSON.parse(text || "{}"));
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/profile") {
        const { uid, prefs } = JSON.parse(text);
        if (prefs === undefined) profiles.delete(uid);
        else profiles.set(uid, prefs);
        return answerJson(res, {}, 200, { ok: true });
      }
      if (req.method === "POST" && path === "/_control/unreachable") {
        unreachable = JSON.parse(text).on === true;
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

  let unreachable = false;
  function resetAll() {
    unreachable = false;
    rules = [];
    recorded = [];
    profiles.clear();
    generation = { ...GENERATION_DEFAULTS };
    balances.clear();
    generations.clear();
    study.reset();
    words.reset();
    templates.clear();
    authoring.reset();
  }

  function configureGeneration(settings) {
    if (typeof settings !== "object" || settings === null || Array.isArray(settings)) throw new Error("generation settings are an object");
    const unknown = Object.keys(settings).filter((key) => !(key in GENERATION_DEFAULTS));
    if (unknown.length) throw new Error(`unknown generation settings: ${unknown.join(", ")}`);
    generation = { ...GENERATION_DEFAULTS, ...settings };
  }

  const listGenerations = () =>
    [...generations.values()].map((g) => ({ uid: g.uid, quoteId: g.quoteId, ...statusOf(g), balanceAgorot: balanceOf(g.uid) }));

  const server = http.createServer(async (req, res) => {
    try {
      // The path as sent: a URL parser would read "//v1/a" as a host and a path.
      const [path, query = ""] = req.url.split(/\?(.*)/s);
      const url = { pathname: path, search: query === "" ? "" : `?${query}` };
      if (url.pathname.startsWith("/_control/")) return await control(req, res);
      // Gone from the network: the connection drops without an answer, as for a client that lost it.
      if (unreachable) return void req.socket.destroy();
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
      const request = { method: req.method, path: url.pathname, query, uid, json };
      const rule = rules.find((r) => (r.times === null || r.used < r.times) && matches(r.match, request));
      if (rule) {
        rule.used += 1;
        await reply(res, cors, entry, rule.reply);
      } else await builtIn(res, cors, request, entry);
    } catch (e) {
      if (!res.headersSent) answerJson(res, {}, 500, { error: String(e?.message ?? e) });
      else res.destroy();
    }
  });
  // Idle connections are left for the client to close: a server that closes one first races a client
  // reusing it, and a busy machine turns that race into ECONNRESET.
  server.keepAliveTimeout = 0;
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
    reset: resetAll,
    /** Replaces the settings of the generation routes (the defaults for every key not given). */
    generation: configureGeneration,
    /** Replaces the settings of the sample-structure and file-text routes. */
    authoring: (settings) => authoring.configure(settings),
    setBalance(uid, balanceAgorot) {
      balances.set(uid, balanceAgorot);
    },
    /** Every generation so far: its account, quote, status and the account's balance. */
    generations: listGenerations,
    profiles,
    study,
    words,
    /** Replaces an account's stored template rows ({id, account_id, name, definition_json text, created_at, updated_at}). */
    setTemplateRows(uid, rows) {
      templates.set(uid, rows);
    },
    templateRows: (uid) => templates.get(uid) ?? [],
    /** While on, every request but the control routes loses its connection unanswered. */
    setUnreachable(on) {
      unreachable = on;
    },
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
