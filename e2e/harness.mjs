import { isDeepStrictEqual } from "node:util";

// A tiny test runner: tests run one after another; the last line reads "N passed, N failed".
const tests = [];

export function test(name, fn) {
  tests.push({ name, fn });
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

// Runs `list` in order. After each test `afterEach` names what the test left behind (and clears it away):
// anything named fails that test. `afterAll` runs last; if it throws, that counts as one more failure.
export async function runTests(list, { afterEach = async () => "", afterAll, log = console.log } = {}) {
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
  for (const t of list) {
    const errors = [];
    const started = performance.now();
    try {
      await t.fn();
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
