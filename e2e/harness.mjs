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

export async function runAll(only) {
  let passed = 0;
  let failed = 0;
  for (const t of tests.filter((t) => !only || new RegExp(only).test(t.name))) {
    try {
      await t.fn();
      passed++;
      console.log(`ok - ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${t.name}\n  ${String(e?.stack ?? e).split("\n").join("\n  ")}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}
