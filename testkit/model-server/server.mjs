#!/usr/bin/env node
// A scripted stand-in for an OpenAI-compatible model server, for tests and for trying the app by hand.
// Prints {"port":N} as its first line on standard output once it listens; everything else goes to standard
// error. See README.md for the script format and the control routes.
import fs from "node:fs";
import http from "node:http";
import zlib from "node:zlib";

const usage = "usage: node server.mjs [--host 127.0.0.1] [--port 0] [--script FILE]";

function parseArgs(argv) {
  const options = { host: "127.0.0.1", port: 0, script: null };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(usage);
    if (name === "--host") options.host = value;
    else if (name === "--port") options.port = Number(value);
    else if (name === "--script") options.script = value;
    else throw new Error(usage);
  }
  return options;
}

const defaultScript = () => ({ models: ["m"], rules: [] });

// Fills in what a script may leave out, and refuses what no rule can mean.
function checkScript(script) {
  if (typeof script !== "object" || script === null || Array.isArray(script)) throw new Error("a script is an object");
  const models = script.models ?? ["m"];
  const rules = script.rules ?? [];
  if (!Array.isArray(models) || !models.every((m) => typeof m === "string")) throw new Error("models: a list of names");
  if (!Array.isArray(rules)) throw new Error("rules: a list");
  for (const rule of rules) {
    if (typeof rule !== "object" || rule === null || typeof (rule.reply ?? {}) !== "object")
      throw new Error("a rule is an object with an optional match and a reply");
  }
  return { models, rules: rules.map((r) => ({ match: r.match ?? {}, reply: r.reply ?? {}, times: r.times ?? null, used: 0 })) };
}

const options = (() => {
  try {
    return parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
})();
let script = checkScript(options.script ? JSON.parse(fs.readFileSync(options.script, "utf8")) : defaultScript());
let recorded = [];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function matches(match, request) {
  const body = request.json;
  if (match.method !== undefined && match.method !== request.method) return false;
  if (match.path !== undefined && match.path !== request.path) return false;
  if (match.contains !== undefined && !request.body.includes(match.contains)) return false;
  if (match.model !== undefined && body?.model !== match.model) return false;
  if (match.stream !== undefined && Boolean(body?.stream) !== match.stream) return false;
  if (match.responseFormat !== undefined && (body?.response_format !== undefined) !== match.responseFormat) return false;
  if (match.schema !== undefined && body?.response_format?.json_schema?.name !== match.schema) return false;
  return true;
}

function ruleFor(request) {
  for (const rule of script.rules) {
    if (rule.times !== null && rule.used >= rule.times) continue;
    if (!matches(rule.match, request)) continue;
    rule.used += 1;
    return rule;
  }
  return null;
}

const completionId = () => `chatcmpl-${Math.random().toString(36).slice(2, 10)}`;

// The finish reason a reply names: "stop" unless it gives one (null included).
const finishOf = (reply) => (reply.finishReason === undefined ? "stop" : reply.finishReason);

function completion(model, content, reply) {
  const message = { role: "assistant", content };
  if (reply.reasoning !== undefined) message[reply.reasoningField ?? "reasoning_content"] = reply.reasoning;
  return {
    id: completionId(),
    object: "chat.completion",
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, message, finish_reason: finishOf(reply) }],
    usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
  };
}

function chunk(id, model, delta, finish) {
  return {
    id,
    object: "chat.completion.chunk",
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, delta, finish_reason: finish }],
  };
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  res.end(text);
}

// The answer of a chat request: the reply's content, streamed as server-sent events when the request asks
// for a stream. A stream may be cut after some chunks (the connection is dropped without the end of it).
async function chatReply(req, res, request, reply) {
  const model = request.json?.model ?? "m";
  const content = reply.content ?? "ok";
  if (!request.json?.stream) {
    sendJson(res, 200, completion(model, content, reply));
    return;
  }
  const id = completionId();
  const headers = { "content-type": reply.contentType ?? "text/event-stream", "cache-control": "no-cache" };
  if (reply.encoding !== undefined) headers["content-encoding"] = reply.encoding;
  res.writeHead(200, headers);
  const bytesOf = (text) => (typeof text === "string" ? Buffer.from(text) : Buffer.from(text.bytes));
  const write = (text) => new Promise((resolve) => (res.destroyed ? resolve() : res.write(bytesOf(text), () => resolve())));
  // A server that began its answer and then went quiet: it holds the connection until the client leaves.
  const stall = () => new Promise((resolve) => (res.destroyed ? resolve() : res.on("close", resolve)));
  if (reply.stallAfter === 0) {
    res.flushHeaders();
    await stall();
    return;
  }
  // The wire form exactly as given: any fields, line endings and events a server may send.
  if (reply.sse !== undefined) {
    if (reply.encoding !== undefined) {
      // Compressed whole, as a server behind a compressing proxy sends it; under another name than gzip it
      // stands for an encoding the client cannot decode.
      await write({ bytes: zlib.gzipSync(Buffer.concat(reply.sse.map(bytesOf))) });
    } else {
      for (const piece of reply.sse) {
        if (typeof piece === "string" || piece.repeat === undefined) await write(piece);
        else for (let i = 0; i < piece.times && !res.destroyed; i++) await write(piece.repeat);
      }
    }
    if (reply.afterSse === "hold") await stall();
    else if (reply.afterSse === "drop") res.socket?.destroy();
    else res.end();
    return;
  }
  const pieces = reply.chunks ?? (content.length ? content.match(/[\s\S]{1,8}/g) : []);
  // Each event is on the wire before the next step, so a cut stream has really sent what came before it.
  const event = (value) => write(`data: ${typeof value === "string" ? value : JSON.stringify(value)}\n\n`);
  await event(chunk(id, model, { role: "assistant", content: "" }, null));
  if (reply.reasoning !== undefined)
    await event(chunk(id, model, { [reply.reasoningField ?? "reasoning_content"]: reply.reasoning }, null));
  for (let i = 0; i < pieces.length; i++) {
    if (reply.cutAfter !== undefined && i >= reply.cutAfter) {
      res.socket?.destroy();
      return;
    }
    if (reply.stallAfter !== undefined && i >= reply.stallAfter) {
      await stall();
      return;
    }
    if (reply.chunkDelayMs) await sleep(reply.chunkDelayMs);
    if (res.destroyed) return;
    await event(chunk(id, model, { content: pieces[i] }, null));
  }
  if (reply.cutAfter !== undefined && reply.cutAfter >= pieces.length) {
    res.socket?.destroy();
    return;
  }
  await event(chunk(id, model, {}, finishOf(reply)));
  await event("[DONE]");
  res.end();
}

// Gates that hold answers until the test opens them (POST /_control/open {"gate": name}).
const gates = new Map();
function gate(name) {
  if (!gates.has(name)) {
    let open;
    const opened = new Promise((resolve) => (open = resolve));
    gates.set(name, { opened, open });
  }
  return gates.get(name);
}

// A value that fits a JSON schema, made from the schema alone: every property, as many array items as the
// schema asks for (the tuple of prefixItems, else minItems, else one), the const or an enum value (varied
// by an array item's position), numbers at their maximum (else minimum, else 0), and texts that all differ.
function instanceOf(schema, state, position = 0) {
  if (schema === null || typeof schema !== "object") return null;
  if ("const" in schema) return schema.const;
  if (Array.isArray(schema.enum)) return schema.enum[position % schema.enum.length];
  switch (schema.type) {
    case "object":
      return Object.fromEntries(Object.entries(schema.properties ?? {}).map(([k, s]) => [k, instanceOf(s, state)]));
    case "array":
      if (Array.isArray(schema.prefixItems)) return schema.prefixItems.map((s, i) => instanceOf(s, state, i));
      return Array.from({ length: schema.minItems ?? 1 }, (_, i) => instanceOf(schema.items, state, i));
    case "string":
      state.texts += 1;
      return `Text ${state.texts}`;
    case "number":
    case "integer":
      return schema.maximum ?? schema.minimum ?? 0;
    case "boolean":
      return true;
    default:
      return null;
  }
}

function contentFor(reply, request) {
  if (!reply.fromSchema) return reply.content;
  const schema = request.json?.response_format?.json_schema?.schema;
  return JSON.stringify(schema ? instanceOf(schema, { texts: 0 }) : {});
}

async function answer(req, res, request) {
  const rule = ruleFor(request);
  const reply = rule?.reply ?? {};
  if (reply.holdUntil !== undefined) await gate(reply.holdUntil).opened;
  if (reply.delayMs) await sleep(reply.delayMs);
  if (res.destroyed) return;
  if (reply.status !== undefined || reply.json !== undefined || reply.body !== undefined) {
    const status = reply.status ?? 200;
    if (reply.json !== undefined) {
      sendJson(res, status, reply.json);
    } else {
      const body = reply.body ?? "";
      res.writeHead(status, { "content-type": reply.contentType ?? "text/plain", "content-length": Buffer.byteLength(body) });
      res.end(body);
    }
    return;
  }
  if (request.method === "GET" && request.path === "/v1/models") {
    const data = script.models.map((id) => ({ id, object: "model", created: 0, owned_by: "testkit" }));
    sendJson(res, 200, { object: "list", data });
    return;
  }
  if (request.method === "POST" && request.path === "/v1/chat/completions") {
    await chatReply(req, res, request, { ...reply, content: contentFor(reply, request) });
    return;
  }
  sendJson(res, 404, { error: { message: `no route ${request.method} ${request.path}`, type: "not_found" } });
}

// Control routes: the test's own, never recorded.
function control(res, request) {
  if (request.method === "GET" && request.path === "/_control/requests") {
    sendJson(res, 200, recorded);
  } else if (request.method === "POST" && request.path === "/_control/script") {
    try {
      script = checkScript(JSON.parse(request.body));
      recorded = [];
      sendJson(res, 200, { ok: true });
    } catch (e) {
      sendJson(res, 400, { error: e.message });
    }
  } else if (request.method === "POST" && request.path === "/_control/open") {
    try {
      gate(JSON.parse(request.body).gate).open();
      sendJson(res, 200, { ok: true });
    } catch (e) {
      sendJson(res, 400, { error: e.message });
    }
  } else if (request.method === "POST" && request.path === "/_control/reset") {
    recorded = [];
    sendJson(res, 200, { ok: true });
  } else {
    sendJson(res, 404, { error: "unknown control route" });
  }
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks).toString("utf8");
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch {
      json = null;
    }
    const path = new URL(req.url, "http://x").pathname;
    const request = { method: req.method, path, headers: req.headers, body, json };
    if (path.startsWith("/_control/")) {
      control(res, request);
      return;
    }
    const entry = { method: req.method, path, headers: req.headers, body: json ?? body, aborted: false };
    recorded.push(entry);
    // The client went away before the answer was complete (a cancelled or timed-out call).
    res.on("close", () => {
      if (!res.writableFinished) entry.aborted = true;
    });
    answer(req, res, request).catch((e) => {
      process.stderr.write(`model-server: ${e.stack}\n`);
      res.destroy();
    });
  });
});

server.keepAliveTimeout = 60_000;
server.listen(options.port, options.host, () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  process.stderr.write(`model-server: listening on http://${options.host}:${server.address().port}/v1\n`);
});
server.on("error", (e) => {
  process.stderr.write(`model-server: ${e.message}\n`);
  process.exit(1);
});
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => {
    server.closeAllConnections();
    server.close(() => process.exit(0));
  });
}
