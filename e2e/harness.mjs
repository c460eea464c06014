import { isDeepStrictEqual } from "node:util";

// A tiny test runner: tests run one after another; the last line reads "N passed, N failed".
const tests = [];
let group = null;

// `limitMs` only ends a test that would never end: its failure names it, and the checks after it end what
// it started.
const LIMIT_MS = 20 * 60 * 1000;
export function test(name, fn, { limitMs = LIMIT_MS } = {}) {
  tests.push({ name, fn, group, limitMs });
}

// Tests registered from now on belong to the group `name` (a module); its `teardown`, set once the module has
// loaded, ends what the group kept between its tests, right after its last one.
export function beginGroup(name) {
  group = { name, teardown: null };
  return group;
}

export class AssertionError extends Error {}

export function assert(cond, message) {
  if (!cond) throw new AssertionError(message);
}

export function assertEqual(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected))
    throw new AssertionError(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const text = (e) => String(e?.stack ?? e).split("\n").join("\n  ");

// The test's own promise, or a failure once `limitMs` has passed without it ending.
async function limited(fn, limitMs) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new AssertionError(`the test did not end within ${limitMs / 1000} s`)), limitMs);
  });
  try {
    return await Promise.race([Promise.resolve().then(fn), limit]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs `list` in order. After each test `afterEach` names what the test left behind (and clears it away):
// anything named fails that test. After the last test of a group its teardown runs, then `afterGroup` names
// (and clears away) what the group left; either failing counts as one more failure. `afterAll` runs last; if
// it throws, that counts as one more failure.
export async function runTests(list, { afterEach = async () => "", afterGroup = async () => "", afterAll, log = console.log } = {}) {
  let passed = 0;
  let failed = 0;
  // Each passing test says how long it took, so the run shows where its time goes.
  const settle = (name, errors, seconds) => {
    if (errors.length === 0) {
      passed++;
      log(`ok - ${name}${seconds === undefined ? "" : ` (${seconds.toFixed(1)} s)`}`);
    } else {
      failed++;
      log(`not ok - ${name}\n  ${errors.map(text).join("\n  ")}`);
    }
  };
  const endGroup = async (g) => {
    const errors = [];
    try {
      await g.teardown?.();
    } catch (e) {
      errors.push(e);
    }
    try {
      const left = await afterGroup(g);
      if (left) errors.push(`left running after its tests: ${left}`);
    } catch (e) {
      errors.push(e);
    }
    if (errors.length) settle(`cleanup after ${g.name}`, errors);
  };
  for (const [i, t] of list.entries()) {
    const errors = [];
    const started = performance.now();
    try {
      await limited(t.fn, t.limitMs ?? LIMIT_MS);
    } catch (e) {
      errors.push(e);
    }
    try {
      const left = await afterEach();
      if (left) errors.push(`left running after the test: ${left}`);
    } catch (e) {
      errors.push(e);
    }
    settle(t.name, errors, (performance.now() - started) / 1000);
    if (t.group && list[i + 1]?.group !== t.group) await endGroup(t.group);
  }
  if (afterAll) {
    try {
      await afterAll();
    } catch (e) {
      settle("cleanup after the tests", [e]);
    }
  }
  log(`${passed} passed, ${failed} failed`);
  return { passed, failed };
}

export async function runAll(only, options) {
  const { failed } = await runTests(tests.filter((t) => !only || new RegExp(only).test(t.name)), options);
  return failed === 0;
}
