// The self-updater in the real window: a feed and a package on loopback, signed with a key this run makes.
// Each test runs its own copy of the program (beside a copy of the fake worker), so an install replaces only
// that copy. The next version is the build's nolvex-next (updater-test.json names it).
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {
  feedFor,
  makeKey,
  makePackage,
  PLATFORM,
  sign,
  startUpdateServer,
  trustedComment,
} from "../../testkit/updates/updates.mjs";
import { appEnv, binary, buildDir, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { endProcesses, processesOf } from "../processes.mjs";
import { settled } from "../session.mjs";
import { Driver, sleep, waitFor } from "../webdriver.mjs";

const drivers = [];
const servers = [];
let shared = null;

// The key pairs, the versions and the packages, made once for the file.
function material() {
  if (shared) return shared;
  const settings = JSON.parse(fs.readFileSync(path.join(buildDir, "updater-test.json"), "utf8"));
  const dir = makeHome("updater-material");
  const key = makeKey(dir, "release");
  const otherKey = makeKey(dir, "other");
  const worker = path.join(path.dirname(binary), "nolvex-worker");
  const good = makePackage({ program: settings.nextProgram, worker, out: path.join(dir, "next.tar.gz") });
  const tampered = path.join(dir, "tampered.tar.gz");
  const bytes = fs.readFileSync(good.file);
  bytes[bytes.length >> 1] ^= 1;
  fs.writeFileSync(tampered, bytes);
  shared = { ...settings, key, otherKey, good, tampered, dir };
  return shared;
}

const digest = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

// A copy of the program and the fake worker in a folder of its own, under a private home.
function installCopy(label) {
  const home = makeHome(label);
  const dir = path.join(home, "app");
  fs.mkdirSync(dir);
  for (const name of ["nolvex", "nolvex-worker"]) {
    fs.copyFileSync(path.join(path.dirname(binary), name), path.join(dir, name));
    fs.chmodSync(path.join(dir, name), 0o755);
  }
  const snapshot = () => Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, digest(path.join(dir, name))]));
  return { home, dir, program: path.join(dir, "nolvex"), snapshot };
}

async function feedServer() {
  const server = await startUpdateServer();
  servers.push(server);
  return server;
}

// A driver for the copy, with the test's feed and key in place of the build's.
async function openCopy(copy, server, key, env = {}) {
  const driver = await Driver.start({
    env: appEnv(copy.home, { NOLVEX_TEST_UPDATER_ENDPOINT: server.feedUrl, NOLVEX_TEST_UPDATER_PUBKEY: key.setting, ...env }),
  });
  drivers.push(driver);
  const s = await driver.session(copy.program);
  await waitFor("the page", async () => (await s.url()).startsWith("nolvex://localhost/") &&
    (await s.execute("return typeof window.nolvex?.invoke")) === "function");
  return s;
}

const bannerText = (s) => s.execute("return document.querySelector('.app-update-banner [role=status]')?.textContent ?? null");
const feedRequests = (server) => server.requests.filter((r) => r.path === "/updates/latest.json");

// One call through the page's bridge: {ok, value} or {ok: false, error}.
function call(s, command, args = {}) {
  return s.executeAsync(
    `const [command, args, done] = arguments;
     window.nolvex.invoke(command, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command, args);
}

// Starts a call in the page and keeps its outcome under window.__calls[name], for a call that outlasts the
// driver's limit on one script; `outcome` reads it (null while the call runs).
function startCall(s, name, command, args = {}) {
  return s.execute(
    `const [name, command, args] = arguments;
     window.__calls = window.__calls ?? {};
     window.__calls[name] = null;
     window.nolvex.invoke(command, args).then(
       (value) => { window.__calls[name] = { ok: true, value }; },
       (error) => { window.__calls[name] = { ok: false, error }; });
     return true;`,
    name, command, args);
}
const outcome = (s, name) => s.execute("return window.__calls?.[arguments[0]] ?? null", name);

// A number of a process's status: its resident memory in KiB (VmRSS, VmHWM), its threads.
const statusField = (pid, name) =>
  Number(new RegExp(`${name}:\\s*(\\d+)`).exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
// Its resident memory, its threads, and the thread stacks it has mapped (a thread that ended unjoined keeps
// its stack): writable anonymous mappings of the size its limits give a stack.
function residentAndThreads(pid) {
  const stackBytes = Number(/Max stack size\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/limits`, "utf8"))[1]);
  const stacks = fs.readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").filter((line) => {
    const m = /^([0-9a-f]+)-([0-9a-f]+) rw-p \S+ \S+ 0\s*$/.exec(line);
    return m && Number(BigInt(`0x${m[2]}`) - BigInt(`0x${m[1]}`)) === stackBytes;
  }).length;
  return { rssKiB: statusField(pid, "VmRSS"), threads: statusField(pid, "Threads"), stacks };
}

// The programs running from the copy's file.
function programsOf(copy) {
  return processesOf([copy.home]).flatMap((p) => {
    try {
      const exe = fs.readlinkSync(`/proc/${p.pid}/exe`);
      return exe === copy.program || exe === `${copy.program} (deleted)` ? [{ ...p, exe }] : [];
    } catch {
      return [];
    }
  });
}

test("a newer version is offered, installs with its progress, and the program restarts as that version", async () => {
  const m = material();
  const copy = installCopy("updater-install");
  const server = await feedServer();
  const url = server.serve("/packages/next.tar.gz", m.good.file);
  server.setFeed(feedFor({ version: m.nextVersion, url, minisig: sign(m.key, m.good.file, trustedComment(m.nextVersion)) }));
  const s = await openCopy(copy, server, m.key);
  let started;
  try {
    await waitFor("the banner", async () => (await bannerText(s)) === `Nolvex ${m.nextVersion} is available.`);
    assertEqual(feedRequests(server).map((r) => r.userAgent), [`Nolvex/${m.version} (${PLATFORM})`], "the start's one check");
    // Every event the shell hands the page is noted, and the restart waits until the test lets it go.
    await s.execute(`
      const bridge = window.nolvex;
      window.__events = [];
      let inner = bridge.__emit;
      Object.defineProperty(bridge, "__emit", { configurable: true,
        get: () => (event, payload) => { window.__events.push({ event, payload }); inner?.(event, payload); },
        set: (handler) => { inner = handler; } });
      const invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (command, args) => command === "plugin:process|restart"
        ? new Promise((resolve) => { window.__restartAsked = true; window.__restart = () => resolve(invoke(command, args)); })
        : invoke(command, args);
      return true;`);
    const before = programsOf(copy);
    assertEqual(before.length, 1, "programs before the install");

    await s.click(".app-update-banner button.secondary");
    assertEqual(await s.execute("const b = document.querySelector('.app-update-banner button.secondary'); return [b.textContent, b.disabled]"),
      ["Installing update…", true], "the button while installing");
    await waitFor("the restart to be asked", () => s.execute("return window.__restartAsked === true"), 120000);

    // Installed before the restart: both programs are the package's, and nothing else was left beside them.
    assertEqual(copy.snapshot(), { nolvex: digest(m.good.program), "nolvex-worker": digest(m.good.worker) }, "the installed files");
    const events = await s.execute("return window.__events.filter((e) => e.event.startsWith('updater://download/')).map((e) => e.payload)");
    assertEqual(events[0], { event: "Started", data: { contentLength: fs.statSync(m.good.file).size } }, "first event");
    assertEqual(events.at(-1), { event: "Finished" }, "last event");
    const chunks = events.slice(1, -1);
    assert(chunks.length > 1 && chunks.every((e) => e.event === "Progress"), `progress events: ${JSON.stringify(chunks.slice(0, 3))}`);
    assertEqual(chunks.reduce((sum, e) => sum + e.data.chunkLength, 0), fs.statSync(m.good.file).size, "bytes reported");

    // A moment later, so this script's own answer still reaches the driver.
    await s.execute("setTimeout(() => window.__restart(), 200); return true;");
    started = await waitFor("the new program", () => programsOf(copy).find((p) => p.pid !== before[0].pid) ?? null, 60000);
    await waitFor("the old program to end", () => !programsOf(copy).some((p) => p.pid === before[0].pid), 60000);
    assertEqual(fs.readlinkSync(`/proc/${started.pid}/exe`), copy.program, "the new program's file");
    // The web engine's allocator switch is the web process's: the old program does not hand it to the new one.
    const environment = fs.readFileSync(`/proc/${started.pid}/environ`, "latin1").split("\0");
    assert(environment.some((e) => e.startsWith("HOME=")) && !environment.some((e) => e.startsWith("Malloc=")),
      "the new program's environment");
    // The new program checks at its start too, and names its version doing so.
    await waitFor("the new program's check", () => feedRequests(server).length === 2, 60000);
    assertEqual(feedRequests(server)[1].userAgent, `Nolvex/${m.nextVersion} (${PLATFORM})`, "the running version after the restart");
  } finally {
    if (started) await endProcesses([started]);
    await s.close().catch(() => {});
  }
});

test("a tampered package, a package of another key and a downgrade are refused, and nothing is replaced", async () => {
  const m = material();
  const copy = installCopy("updater-refused");
  const untouched = copy.snapshot();
  const server = await feedServer();
  const offer = (file, key, comment) =>
    feedFor({ version: m.nextVersion, url: server.serve(`/packages/${path.basename(file)}`, file), minisig: sign(key, m.good.file, comment) });
  // The banner's own attempt, with a package changed after it was signed.
  server.setFeed(offer(m.tampered, m.key, trustedComment(m.nextVersion)));
  const s = await openCopy(copy, server, m.key);
  try {
    await waitFor("the banner", async () => (await bannerText(s)) === `Nolvex ${m.nextVersion} is available.`);
    const program = programsOf(copy)[0];
    await s.click(".app-update-banner button.secondary");
    await waitFor("the offer again", () => s.execute(
      "const b = document.querySelector('.app-update-banner button.secondary'); return b && !b.disabled && b.textContent === 'Install and restart'"), 120000);
    assertEqual(await s.execute("return document.querySelector('.app-update-banner').textContent"),
      `Nolvex ${m.nextVersion} is available.Install and restartNot now`, "the banner shows no error");
    assertEqual(copy.snapshot(), untouched, "files after the tampered package");

    const cases = [
      ["a tampered package", offer(m.tampered, m.key, trustedComment(m.nextVersion)), "the package does not match its signature"],
      ["another key", offer(m.good.file, m.otherKey, trustedComment(m.nextVersion)), "the package is signed with another key"],
      ["a downgrade", offer(m.good.file, m.key, trustedComment("0.0.1")),
        `the package's signed version 0.0.1 is not newer than the running ${m.version}`],
      ["the running version", offer(m.good.file, m.key, trustedComment(m.version)),
        `the package's signed version ${m.version} is not newer than the running ${m.version}`],
    ];
    for (const [what, feed, refusal] of cases) {
      server.setFeed(feed);
      const found = await call(s, "plugin:updater|check", { timeout: 15000 });
      assert(found.ok && found.value?.version === m.nextVersion, `${what}: check ${JSON.stringify(found)}`);
      const done = await call(s, "plugin:updater|download_and_install", { rid: found.value.rid });
      assert(!done.ok && done.error.startsWith(refusal), `${what}: ${JSON.stringify(done)}`);
      assertEqual(copy.snapshot(), untouched, `files after ${what}`);
    }
    assertEqual(programsOf(copy).map((p) => p.pid), [program.pid], "the program kept running");
  } finally {
    await s.close().catch(() => {});
  }
});

test("with no newer version nothing shows, and \"Not now\" hides an offer for the rest of the run", async () => {
  const m = material();
  const copy = installCopy("updater-quiet");
  const server = await feedServer();
  const url = server.serve("/packages/next.tar.gz", m.good.file);
  server.setFeed(feedFor({ version: m.version, url, minisig: sign(m.key, m.good.file, trustedComment(m.version)) }));
  let s = await openCopy(copy, server, m.key);
  try {
    await waitFor("the start's check", () => feedRequests(server).length === 1);
    const seen = [];
    for (let i = 0; i < 10; i++) {
      seen.push(await s.execute("return !!document.querySelector('.app-update-banner')"));
      await sleep(100);
    }
    assert(!seen.includes(true), "no banner without a newer version");
    await s.close();
    s = null;

    server.setFeed(feedFor({ version: m.nextVersion, url, minisig: sign(m.key, m.good.file, trustedComment(m.nextVersion)) }));
    s = await openCopy(copy, server, m.key);
    await waitFor("the banner", async () => (await bannerText(s)) === `Nolvex ${m.nextVersion} is available.`);
    await s.click(".app-update-banner button.chip");
    assertEqual(await s.execute("return !!document.querySelector('.app-update-banner')"), false, "banner after Not now");
    // Moving between screens does not bring it back, and nothing asks the feed again.
    await s.execute("history.pushState(null, '', '/settings'); dispatchEvent(new PopStateEvent('popstate')); return true;");
    await settled(s);
    assertEqual(await s.execute("return !!document.querySelector('.app-update-banner')"), false, "banner on another screen");
    assertEqual(feedRequests(server).length, 2, "checks: one per start");
  } finally {
    await s?.close().catch(() => {});
  }
});

test("a package that never ends, or that the learner stops with \"Not now\", replaces nothing and stays out of memory", async () => {
  const m = material();
  const copy = installCopy("updater-endless");
  const untouched = copy.snapshot();
  const server = await feedServer();
  const offer = (url) => feedFor({ version: m.nextVersion, url, minisig: sign(m.key, m.good.file, trustedComment(m.nextVersion)) });
  const slow = "/packages/slow.tar.gz";
  server.setFeed(offer(server.serveEndless(slow, { trickle: 16 })));
  const s = await openCopy(copy, server, m.key);
  try {
    await waitFor("the banner", async () => (await bannerText(s)) === `Nolvex ${m.nextVersion} is available.`);
    const [program] = programsOf(copy);
    const kib = (field) => statusField(program.pid, field);

    // The banner's install of the slow package, stopped by "Not now". First: a check that finds another
    // package replaces the page's offer, the banner's too.
    await s.click(".app-update-banner button.secondary");
    await waitFor("the slow download", () => server.requests.some((r) => r.path === slow));
    await s.click(".app-update-banner button.chip");
    await waitFor("the slow download to be stopped", () => server.closed.includes(slow));
    assertEqual(await s.execute("return !!document.querySelector('.app-update-banner')"), false, "banner after Not now");
    assertEqual(copy.snapshot(), untouched, "files after the stopped download");

    // At full speed, past the build's limit: the program's peak memory hardly moves.
    server.setFeed(offer(server.serveEndless("/packages/endless.tar.gz")));
    const found = await call(s, "plugin:updater|check", { timeout: 15000 });
    assert(found.ok && found.value?.version === m.nextVersion, `check ${JSON.stringify(found)}`);
    const before = kib("VmRSS");
    fs.writeFileSync(`/proc/${program.pid}/clear_refs`, "5");
    const done = await call(s, "plugin:updater|download_and_install", { rid: found.value.rid });
    const growth = Math.max(0, kib("VmHWM") - before);
    console.log(`  peak memory of the program over a package that never ends: ${growth} KiB above its ${before} KiB`);
    assert(!done.ok && done.error === `the answer is larger than ${64 * 1024 * 1024} bytes`, JSON.stringify(done));
    assert(growth < 32 * 1024, `the program's peak memory grew by ${growth} KiB`);
    assertEqual(copy.snapshot(), untouched, "files after the package that never ends");
    assertEqual(programsOf(copy).map((p) => p.pid), [program.pid], "the program kept running");
  } finally {
    await s.close().catch(() => {});
  }
});

test("a stalled download and then a slow one that the page stops leave the program answering", async () => {
  const m = material();
  const copy = installCopy("updater-stalls");
  const tmp = path.join(copy.home, "tmp");
  fs.mkdirSync(tmp);
  const server = await feedServer();
  const offer = (url) => feedFor({ version: m.nextVersion, url, minisig: sign(m.key, m.good.file, trustedComment(m.nextVersion)) });
  const stalled = server.serveEndless("/packages/stalled.tar.gz", { stalled: true });
  const slow = "/packages/slow.tar.gz";
  server.setFeed(offer(stalled));
  // The program on the C library's heap, which overwrites what is freed: memory used after it was freed
  // shows at once instead of on some busy machine's run.
  const s = await openCopy(copy, server, m.key, { TMPDIR: tmp, Malloc: "1", MALLOC_PERTURB_: "165" });
  let program;
  try {
    [program] = programsOf(copy);
    // A call's outcome once it has one; the program's end, should it end first.
    const answer = (what, name, limitMs) => waitFor(what, () =>
      programsOf(copy).some((p) => p.pid === program.pid) ? outcome(s, name) : { ended: "the program ended" }, limitMs);
    const found = await call(s, "plugin:updater|check", { timeout: 15000 });
    assert(found.ok && found.value?.version === m.nextVersion, `check ${JSON.stringify(found)}`);
    // The server sends its headers and then nothing: after a silent minute the download is given up. Its answer
    // comes long after the page's message, when the web engine has let that message's script context go.
    await startCall(s, "stalled", "plugin:updater|download", { rid: found.value.rid });
    const given = await answer("the stalled download's answer", "stalled", 180000);
    assertEqual(given, { ok: false, error: `the update server did not answer in time: ${stalled}` }, "the stalled download");

    server.setFeed(offer(server.serveEndless(slow, { trickle: 2, everyMs: 1000 })));
    const again = await call(s, "plugin:updater|check", { timeout: 15000 });
    assert(again.ok && again.value?.version === m.nextVersion, `second check ${JSON.stringify(again)}`);
    await startCall(s, "slow", "plugin:updater|download", { rid: again.value.rid });
    // Two bytes a second: the page stays quiet past the twenty seconds after which the web engine lets the
    // download's message context go, then closes the offer as "Not now" does.
    await waitFor("the slow download to run for a while", () => (server.sent[slow] ?? 0) >= 44, 120000);
    assertEqual(await call(s, "plugin:resources|close", { rid: again.value.rid }), { ok: true, value: null }, "close");
    assertEqual(await answer("the slow download's answer", "slow"), { ok: false, error: "cancelled" },
      "the stopped download");
    await waitFor("the slow download to be stopped", () => server.closed.includes(slow));

    // Still the same program, and still answering.
    assertEqual(await call(s, "get_account_prefs", { accountId: "u1" }),
      { ok: true, value: { englishFocus: false, gradeScale: [55.0, 70.0, 80.0, 90.0, 95.0], showGradeDescriptions: false } },
      "a command after the downloads");
    assertEqual(programsOf(copy).map((p) => p.pid), [program.pid], "the program kept running");
  } finally {
    await s.close().catch(() => {});
  }
  // The private temporary folder the downloads went through is gone with the program.
  await waitFor("the program to end", () => !programsOf(copy).some((p) => p.pid === program?.pid));
  assertEqual(fs.readdirSync(tmp), [], "left in the temporary folder");
});

test("checking again and again holds one offer and no finished threads", async () => {
  const m = material();
  const copy = installCopy("updater-checks");
  const server = await feedServer();
  const url = server.serve("/packages/next.tar.gz", m.good.file);
  const minisig = sign(m.key, m.good.file, trustedComment(m.nextVersion));
  // Feeds near the largest the program reads, most of them notes; each check finds another package address,
  // so each offer replaces the one before.
  let served = 0;
  server.setFeed(() => ({ ...feedFor({ version: m.nextVersion, url: `${url}?${++served}`, minisig }),
    notes: "n".repeat(900 * 1024) }));
  const s = await openCopy(copy, server, m.key);
  try {
    await waitFor("the banner", async () => (await bannerText(s)) === `Nolvex ${m.nextVersion} is available.`);
    const [program] = programsOf(copy);
    const checks = async (name, count) => {
      await s.execute(
        `const [name, count] = arguments;
         window.__checks = window.__checks ?? {};
         (async () => {
           const rids = [];
           for (let i = 0; i < count; i++) rids.push((await window.nolvex.invoke("plugin:updater|check", { timeout: 15000 })).rid);
           return rids;
         })().then((rids) => { window.__checks[name] = { rids }; }, (error) => { window.__checks[name] = { error }; });
         return true;`,
        name, count);
      const done = await waitFor(`${count} checks`, () => s.execute("return window.__checks[arguments[0]] ?? null", name), 300000);
      assert(done.rids, `checks: ${JSON.stringify(done)}`);
      return done.rids;
    };
    const first = await checks("first", 5);
    const before = residentAndThreads(program.pid);
    const rids = [...first, ...(await checks("rest", 45))];
    const after = residentAndThreads(program.pid);
    const figures = (f) => `${f.rssKiB} KiB resident, ${f.threads} threads, ${f.stacks} thread stacks`;
    console.log(`  after 5 checks of a 900 KiB feed: ${figures(before)}; after 50: ${figures(after)}`);
    assertEqual(new Set(rids).size, 50, "a new offer for each new package");
    // The offers replaced are gone; the last one stands.
    const install = (rid) => call(s, "plugin:updater|install", { rid });
    assertEqual(await install(rids[0]), { ok: false, error: `no update with rid ${rids[0]}` }, "the first offer");
    assertEqual(await install(rids.at(-1)), { ok: false, error: "this update has not been downloaded" }, "the last offer");
    // A stack without a running thread is one the C library keeps for reuse (a few at most) or one an ended
    // thread keeps until it is joined. The web engine starts threads of its own now and then.
    const idle = (f) => f.stacks - f.threads;
    assert(idle(after) <= idle(before) + 5 && after.threads <= before.threads + 8,
      `after 5 checks: ${figures(before)}; after 50: ${figures(after)}`);
    // Each check's feed kept would add some 2 MB.
    assert(after.rssKiB - before.rssKiB < 32 * 1024,
      `resident memory grew by ${after.rssKiB - before.rssKiB} KiB over 45 checks`);
  } finally {
    await s.close().catch(() => {});
  }
});

export async function stopDriver() {
  for (const driver of drivers.splice(0)) await driver.stop();
  for (const server of servers.splice(0)) await server.stop();
}
