// Whether the window keeps drawing while it shows long lists. A measurement, not a test: it prints medians and
// asserts nothing. Run through long_lists.sh (under Xvfb) against a build with test hooks.
//   exam home:  a returning learner with ATTEMPTS finished attempts (planted through the page's bridge), one
//               open attempt and SAVED saved exams presses "Open Exam Studio" as soon as the module chooser
//               is usable after the program's start (the first visit), then again after reloads of the page
//               (later visits). Timed: the press to the home showing its lists (open attempts, ready-to-take
//               exams, progress), the longest gap between the page's frames meanwhile, and the answer time
//               of a small command sent as the home starts loading.
//   word bank:  the All view of the built-in words and OWN_WORDS own words, scrolled to its end a page at a
//               time: the time from the paging sentinel showing to the next page's cards laid out, by the
//               number of cards already loaded; then, with every word loaded, a card's selection toggled:
//               the press to the card's new state laid out.
// NOLVEX_BENCH_OTHER_APP names another build's program (a copy of its e2e-app/ folder, nolvex inside); it is
// measured in turn with this build's on the same planted data, and each figure is printed beside its own.
import path from "node:path";
import { appEnv, binary, leftoverProcesses, makeHome, removeHomes } from "../app.mjs";
import { createAccount, openSession, signIn, stopIdentityService } from "../session.mjs";
import { Driver, waitFor } from "../webdriver.mjs";
import { median, SAVE_EXAMS, SEED_ATTEMPTS } from "./shared.mjs";

const app = process.env.NOLVEX_BENCH_APP ? path.resolve(process.env.NOLVEX_BENCH_APP) : binary;
const other = process.env.NOLVEX_BENCH_OTHER_APP ? path.resolve(process.env.NOLVEX_BENCH_OTHER_APP) : null;
const programs = other ? [app, other] : [app];
const starts = Number(process.env.RUNS ?? 5);
const laterVisits = Number(process.env.LATER_VISITS ?? 3);
const attempts = Number(process.env.ATTEMPTS ?? 10_000);
const savedExams = Number(process.env.SAVED ?? 500);
const ownWords = Number(process.env.OWN_WORDS ?? 2_000);
const wordRuns = Number(process.env.WORD_RUNS ?? 2);
const BUILT_IN_WORDS = 3180;

const MODULE_CHOOSER = ".module-hero .actions button.primary";
const fmt = (x) => (x === undefined ? "-" : x.toFixed(1));

// One figure per row, a column per program.
function table(title, rows) {
  const names = programs.map((p) => (p === app ? "this build" : path.relative(process.cwd(), p) || p));
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(title);
  console.log(`  ${"".padEnd(width)}  ${names.map((n) => n.padStart(14)).join("  ")}`);
  for (const [label, figures] of rows) console.log(`  ${label.padEnd(width)}  ${figures.map((f) => fmt(f).padStart(14)).join("  ")}`);
}

// Runs in the page: calls the bridge and hands back the answer or the error text.
const INVOKE = `
const [command, args, done] = arguments;
window.nolvex.invoke(command, args).then((answer) => done({ answer }), (error) => done({ error: String(error) }));`;

// A long script in the page: the HTTP request waits as long as the script may run.
const runLong = (s, script, ...args) => s.cmd("POST", "/execute/async", { script, args }, 1_200_000);

async function invoke(s, command, args) {
  const result = await s.executeAsync(INVOKE, command, args);
  if (result.error) throw new Error(`${command}: ${result.error}`);
  return result.answer;
}

// A home whose learner signed in once, with what `plant` put in the database: every later start of any of
// the programs opens on the module chooser with the same data.
async function plantedHome(label, plant) {
  const home = makeHome(label);
  const driver = await Driver.start({ env: appEnv(home) });
  try {
    const s = await openSession(driver, app);
    try {
      await s.cmd("POST", "/timeouts", { script: 600_000 });
      const learner = await createAccount(label);
      await signIn(s, learner);
      await plant(s, learner.uid);
    } finally {
      await s.close();
    }
  } finally {
    await driver.stop();
  }
  return home;
}

// Runs in the page, on the module chooser: presses "Open Exam Studio" and times the exam home, recording the
// page's frames until its lists show.
const OPEN_EXAM_HOME = `
const [accountId, chooser, done] = arguments;
const frames = [];
let recording = true;
const tick = () => {
  frames.push(performance.now());
  if (recording) requestAnimationFrame(tick);
};
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const until = async (check) => { while (!check()) await frame(); };
const listsShown = () => {
  const home = document.querySelector("main.exam-home");
  if (!home) return false;
  const blocks = home.querySelectorAll(".exam-resume-block");
  // The open attempt's block, the ready-to-take block with its row, and the progress panel.
  return blocks.length >= 2 && blocks[blocks.length - 1].querySelector(".exam-resume-row") !== null
    && home.querySelector('[aria-labelledby="local-progress-heading"]') !== null;
};
(async () => {
  const t0 = performance.now();
  frames.push(t0);
  requestAnimationFrame(tick);
  document.querySelector(chooser).click();
  await until(() => document.querySelector("main.exam-home") !== null);
  const sent = performance.now();
  const answered = window.nolvex.invoke("get_account_prefs", { accountId }).then(() => performance.now() - sent);
  await until(listsShown);
  const shown = performance.now();
  recording = false;
  frames.push(shown);
  let gap = 0;
  for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
  done({ shown: shown - t0, gap, command: await answered });
})().catch((e) => done("failed: " + e));`;

async function openExamHome(s, uid) {
  await waitFor("the module chooser", () =>
    s.execute("return location.pathname === '/modules' && !!document.querySelector(arguments[0])", MODULE_CHOOSER).catch(() => false));
  const result = await runLong(s, OPEN_EXAM_HOME, uid, MODULE_CHOOSER);
  if (typeof result === "string") throw new Error(result);
  return result;
}

async function examHome() {
  let uid;
  const home = await plantedHome("bench-exam-home", async (s, account) => {
    uid = account;
    for (let from = 0; from < attempts; from += 100) {
      const seeded = await s.executeAsync(SEED_ATTEMPTS, account, from, Math.min(attempts, from + 100));
      if (seeded !== "ok") throw new Error(`planting attempts: ${seeded}`);
    }
    const saved = await s.executeAsync(SAVE_EXAMS, account, savedExams);
    if (saved !== "ok") throw new Error(`saving exams: ${saved}`);
  });
  const first = new Map(programs.map((p) => [p, []]));
  const later = new Map(programs.map((p) => [p, []]));
  const driver = await Driver.start({ env: appEnv(home) });
  try {
    // One unmeasured start: the file's pages come into the system's cache.
    for (let run = -1; run < starts; run++) {
      for (const program of programs) {
        const s = await openSession(driver, program);
        try {
          await s.cmd("POST", "/timeouts", { script: 600_000 });
          const visit = await openExamHome(s, uid);
          if (run >= 0) first.get(program).push(visit);
          for (let i = 0; i < laterVisits; i++) {
            await s.execute('history.replaceState(null, "", "/modules"); location.reload();');
            const again = await openExamHome(s, uid);
            if (run >= 0) later.get(program).push(again);
          }
        } finally {
          await s.close();
        }
      }
    }
  } finally {
    await driver.stop();
  }
  const figure = (runs, key) => programs.map((p) => median(runs.get(p).map((r) => r[key])));
  table(`Exam home, ${attempts} finished attempts, 1 open, ${savedExams} saved exams (milliseconds, medians of ${starts} starts,` +
    ` ${laterVisits} later visits each):`, [
    ["first visit after the start: press to lists shown", figure(first, "shown")],
    ["first visit: longest gap between frames", figure(first, "gap")],
    ["first visit: a command sent as the home starts loading", figure(first, "command")],
    ["later visits: press to lists shown", figure(later, "shown")],
    ["later visits: longest gap between frames", figure(later, "gap")],
    ["later visits: a command sent as the home starts loading", figure(later, "command")],
  ]);
  for (const p of programs) {
    const runs = (list, key) => list.get(p).map((r) => fmt(r[key])).join(", ");
    console.log(`  ${p}: first visits ${runs(first, "shown")} / gaps ${runs(first, "gap")} / commands ${runs(first, "command")}`);
  }
}

// Runs in the page, on the word bank's All view: scrolls the grid to its end and times the next page from its
// sentinel showing to its cards laid out. Answers null when no page is left.
const NEXT_PAGE = `
const done = arguments[arguments.length - 1];
const grid = document.querySelector(".wordbank-grid");
// The rows loaded, as the count beside the level chips says ("shown of total"): far from view, cards are
// left out of the page.
const loaded = () => Number(document.querySelector(".wordbank-count").textContent.match(/[0-9]+/)[0]);
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
(async () => {
  const sentinel = grid.querySelector(".wordbank-sentinel");
  if (!sentinel) return done(null);
  let shownAt = null;
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) shownAt = entry.time;
  });
  observer.observe(sentinel);
  // The observer's first report: the sentinel is out of view.
  await frame();
  await frame();
  shownAt = null;
  const before = loaded();
  const laidOut = new Promise((resolve) => {
    const mutations = new MutationObserver(() => {
      if (loaded() <= before) return;
      mutations.disconnect();
      void grid.scrollHeight;
      resolve(performance.now());
    });
    mutations.observe(document.querySelector("main"), { childList: true, subtree: true, characterData: true });
  });
  grid.scrollTop = grid.scrollHeight;
  const at = await laidOut;
  while (shownAt === null) await frame();
  observer.disconnect();
  done({ loaded: before, ms: at - shownAt });
})().catch((e) => done("failed: " + e));`;

// Runs in the page, every word loaded: toggles the selection of one of the last two cards in view and times
// the press to the card's new state laid out.
const TOGGLE = `
const [nth, done] = arguments;
const grid = document.querySelector(".wordbank-grid");
// After the click's work and its microtasks: a message is a task of its own, behind them.
const afterTasks = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(null);
});
(async () => {
  const inView = [...grid.querySelectorAll(".wordbank-word-main")].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight;
  });
  const button = inView[inView.length - 1 - nth];
  const pressed = button.getAttribute("aria-pressed");
  const t0 = performance.now();
  button.click();
  await afterTasks();
  if (button.getAttribute("aria-pressed") === pressed) throw new Error("the card did not change");
  void grid.scrollHeight;
  const ms = performance.now() - t0;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  done(ms);
})().catch((e) => done("failed: " + e));`;

async function wordBank() {
  let uid;
  const home = await plantedHome("bench-word-bank", async (s, account) => {
    uid = account;
    const entries = Array.from({ length: ownWords }, (_, i) => ({ english: `bench word ${i}`, translations: [`מילה ${i}`] }));
    for (let from = 0; from < entries.length; from += 500)
      await invoke(s, "import_words", { accountId: account, entries: entries.slice(from, from + 500) });
  });
  const bands = [
    [0, 1000],
    [1000, 3000],
    [3000, BUILT_IN_WORDS + ownWords],
  ];
  const pages = new Map(programs.map((p) => [p, []]));
  const toggles = new Map(programs.map((p) => [p, []]));
  const driver = await Driver.start({ env: appEnv(home) });
  try {
    for (let run = 0; run < wordRuns; run++) {
      for (const program of programs) {
        const s = await openSession(driver, program);
        try {
          await s.cmd("POST", "/timeouts", { script: 1_200_000 });
          await waitFor("the module chooser", () => s.execute("return !!document.querySelector(arguments[0])", MODULE_CHOOSER).catch(() => false));
          await s.execute('window.__nolvexTest.navigate("/exam/wordbank?filter=all"); return true;');
          await waitFor("the first page", () => s.execute("return document.querySelector('.wordbank-count')?.textContent.startsWith('50 of ')"));
          for (;;) {
            const page = await s.executeAsync(NEXT_PAGE);
            if (page === null) break;
            if (typeof page === "string") throw new Error(page);
            pages.get(program).push(page);
          }
          const count = await s.execute("return document.querySelector('.wordbank-count').textContent");
          if (count !== `${BUILT_IN_WORDS + ownWords} of ${BUILT_IN_WORDS + ownWords}`) throw new Error(`${count} at the end`);
          // Two cards taken in turn: select one, select the other, clear the first, clear the other.
          for (let i = 0; i < 20; i++) {
            const ms = await s.executeAsync(TOGGLE, i % 2);
            if (typeof ms === "string") throw new Error(ms);
            toggles.get(program).push(ms);
          }
        } finally {
          await s.close();
        }
      }
    }
  } finally {
    await driver.stop();
  }
  const inBand = ([from, to]) => programs.map((p) => median(pages.get(p).filter((x) => x.loaded >= from && x.loaded < to).map((x) => x.ms)));
  table(`Word bank, All view, ${BUILT_IN_WORDS} built-in and ${ownWords} own words (milliseconds, medians of ${wordRuns} scrolls to the end):`, [
    ...bands.map((band) => [`a page laid out after the sentinel shows, ${band[0]} to ${band[1]} words loaded`, inBand(band)]),
    ["the slowest page", programs.map((p) => Math.max(...pages.get(p).map((x) => x.ms)))],
    [`a card's selection toggled and laid out, ${BUILT_IN_WORDS + ownWords} words loaded`, programs.map((p) => median(toggles.get(p)))],
  ]);
}

try {
  const parts = (process.argv[2] ?? "exam-home,word-bank").split(",");
  if (parts.includes("exam-home")) await examHome();
  if (parts.includes("word-bank")) await wordBank();
} finally {
  await stopIdentityService();
  const left = await leftoverProcesses({ all: true });
  if (left) console.error(`left running: ${left}`);
  removeHomes();
}
