// Updates for tests: a throwaway minisign key made by the test itself (its secret key never leaves the
// test's folder), update packages of the programs given, signed with it, and a feed served on loopback.
// Node 20 and the Debian tools minisign, tar and gzip; no npm packages.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

/** This machine's entry in a feed's "platforms", as the core names it. */
export const PLATFORM = `linux-${{ x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch}`;

/**
 * A new key pair in `dir`, the secret key unencrypted. `setting` is the public key as a build stores it:
 * the Base64 of the two-line public-key file.
 */
export function makeKey(dir, name = "update-key") {
  fs.mkdirSync(dir, { recursive: true });
  const publicFile = path.join(dir, `${name}.pub`);
  const secretFile = path.join(dir, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", publicFile, "-s", secretFile], { stdio: "ignore" });
  const publicText = fs.readFileSync(publicFile, "utf8");
  return { publicFile, secretFile, publicText, setting: Buffer.from(publicText).toString("base64") };
}

/** The trusted comment that names what a package is. */
export function trustedComment(version, platform = PLATFORM) {
  return `version:${version} platform:${platform}`;
}

/** The .minisig text of the file, made with the key (prehashed, or the legacy form). */
export function sign(key, file, comment, { legacy = false } = {}) {
  const signature = `${file}.${path.basename(key.secretFile)}.minisig`;
  const args = ["-S", "-s", key.secretFile, "-m", file, "-x", signature, "-t", comment];
  if (legacy) args.push("-l");
  execFileSync("minisign", args, { stdio: "ignore" });
  return fs.readFileSync(signature, "utf8");
}

/**
 * A package at `out`: a gzip-compressed tar archive holding the program as "nolvex" and the worker as
 * "nolvex-worker" at its top level. The copies lose their debugging sections on the way (smaller, same code).
 */
export function makePackage({ program, worker, out }) {
  const staging = `${out}.files`;
  fs.rmSync(staging, { recursive: true, force: true });
  fs.mkdirSync(staging, { recursive: true });
  for (const [name, from] of [["nolvex", program], ["nolvex-worker", worker]]) {
    const to = path.join(staging, name);
    fs.copyFileSync(from, to);
    fs.chmodSync(to, 0o755);
    try {
      execFileSync("strip", ["--strip-debug", to], { stdio: "ignore" });
    } catch {
      // A package of the unstripped program is as good, only larger.
    }
  }
  execFileSync("tar", ["--owner=0", "--group=0", "--numeric-owner", "-I", "gzip -1", "-cf", out, "-C", staging,
    "nolvex", "nolvex-worker"]);
  return { file: out, program: path.join(staging, "nolvex"), worker: path.join(staging, "nolvex-worker") };
}

/** The feed document offering the package at `url` with its signature. */
export function feedFor({ version, url, minisig, platform = PLATFORM, notes = "Test release" }) {
  return {
    version,
    notes,
    pub_date: "2026-12-01T00:00:00Z",
    platforms: { [platform]: { url, signature: Buffer.from(minisig).toString("base64") } },
  };
}

// A package that never ends, with no length announced: pieces of noise as fast as the client takes them, or
// `trickle` bytes at a time with `everyMs` between, or (`stalled`) nothing at all after the headers. It stops
// only when the client hangs up. `onSent` hears of every piece.
function streamEndless(req, res, { trickle, everyMs, stalled }, onSent, onClosed) {
  const piece = crypto.randomBytes(64 * 1024);
  let timer = null;
  res.writeHead(200, { "content-type": "application/gzip" });
  res.flushHeaders();
  const send = (bytes) => {
    onSent(bytes.length);
    return res.write(bytes);
  };
  const pump = () => {
    while (!res.destroyed && !stalled) {
      if (trickle > 0) {
        send(piece.subarray(0, trickle));
        timer = setTimeout(pump, everyMs);
        return;
      }
      if (!send(piece)) {
        res.once("drain", pump);
        return;
      }
    }
  };
  res.on("close", () => {
    clearTimeout(timer);
    onClosed();
  });
  pump();
}

/**
 * A feed server on 127.0.0.1: GET /updates/latest.json answers the feed set last, GET of a path given to
 * `serve` answers that file, and one given to `serveEndless` a package that never ends. Every request is
 * kept with its User-Agent (the program names its version there); `closed` lists the paths of the endless
 * downloads the client ended, and `sent` counts the bytes of each endless path sent so far.
 */
export async function startUpdateServer() {
  let feed = null;
  const files = new Map();
  const endless = new Map();
  const requests = [];
  const closed = [];
  const sent = {};
  const server = http.createServer((req, res) => {
    requests.push({ path: req.url, userAgent: req.headers["user-agent"] ?? "" });
    if (endless.has(req.url)) {
      streamEndless(req, res, endless.get(req.url), (n) => (sent[req.url] = (sent[req.url] ?? 0) + n),
        () => closed.push(req.url));
      return;
    }
    if (req.url === "/updates/latest.json" && feed !== null) {
      const answer = typeof feed === "function" ? feed() : feed;
      res.writeHead(200, { "content-type": "application/json" });
      res.end(typeof answer === "string" ? answer : JSON.stringify(answer));
      return;
    }
    const file = files.get(req.url);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": "application/gzip", "content-length": fs.statSync(file).size });
    fs.createReadStream(file).pipe(res);
  });
  // Idle connections are left for the client to close: a server that closes one first races a client
  // reusing it, and a busy machine turns that race into ECONNRESET.
  server.keepAliveTimeout = 0;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    feedUrl: `${origin}/updates/latest.json`,
    requests,
    closed,
    sent,
    /** The feed: a document, its text, or a function that gives one for each request. */
    setFeed(value) {
      feed = value;
    },
    /** Serves the file under the path; answers its URL. */
    serve(urlPath, file) {
      files.set(urlPath, file);
      return origin + urlPath;
    },
    /**
     * Serves a package that never ends under the path: `trickle` bytes a piece every `everyMs` (no trickle:
     * full speed), or nothing after the headers when `stalled`.
     */
    serveEndless(urlPath, { trickle = 0, everyMs = 50, stalled = false } = {}) {
      endless.set(urlPath, { trickle, everyMs, stalled });
      return origin + urlPath;
    },
    stop() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
