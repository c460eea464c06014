// @vitest-environment node
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The project's own ESLint configuration, run on snippets placed where a
// file of each folder would sit; the files need not exist.

const root = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: root });

async function lint(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${root}src/${file}` });
  return result.messages.map((message) => `${message.ruleId ?? "parse"}: ${message.message}`);
}

describe("import boundaries", () => {
  it.each([
    ["exam-taking/a.ts", 'import x from "../words/x";\nexport default x;'],
    ["exam-taking/results/a.ts", 'import x from "../../exam-building/x";\nexport default x;'],
    ["words/a.ts", 'export { x } from "../exam-taking";'],
    ["words/a.ts", 'export * from "./../exam-building/builder/Builder";'],
    ["words/a.ts", 'import type { X } from "../exam-taking/x";\nexport type Y = X;'],
    ["exam-building/a.tsx", 'import "../words/words.css";'],
    ["words/a.ts", 'import { AppRoutes } from "../app/AppRoutes";\nexport default AppRoutes;'],
    ["foundation/frame/a.ts", 'import { AppRoot } from "../../app/AppRoot";\nexport default AppRoot;'],
    ["platform/a.ts", 'import x from "../app/x";\nexport default x;'],
    ["foundation/a.ts", 'import x from "../words/x";\nexport default x;'],
    ["foundation/dictionary/a.ts", 'import x from "../../exam-taking/x";\nexport default x;'],
    ["platform/a.ts", 'import { useDictionary } from "../foundation/dictionary";\nexport default useDictionary;'],
    ["platform/a.ts", 'import x from "../words/x";\nexport default x;'],
  ])("refuses in src/%s: %s", async (file, code) => {
    const messages = await lint(file, code);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^no-restricted-imports: .*(never an area|never another area|nothing else)/);
  });

  it.each([
    ["exam-taking/a.ts", 'import { invoke } from "../platform";\nimport { textDirectionFor } from "../foundation/text";\nexport { invoke, textDirectionFor };'],
    ["exam-taking/results/a.ts", 'import { invoke } from "../../platform";\nimport x from "../timer/x";\nexport { invoke, x };'],
    ["words/a.ts", 'import "./words.css";\nimport x from "./exam-taking";\nexport default x;'],
    ["foundation/dictionary/a.ts", 'import { invoke } from "../../platform";\nimport { create } from "zustand";\nexport { invoke, create };'],
    ["main.tsx", 'import "./words/x";\nimport "./exam-taking/y";'],
    ["app/a.tsx", 'import { x } from "../words/x";\nimport { y } from "../exam-taking/y";\nimport { z } from "../foundation/z";\nexport { x, y, z };'],
  ])("lets src/%s import: %s", async (file, code) => {
    expect(await lint(file, code)).toEqual([]);
  });

  it("refuses a dynamic import outside tests, which would slip past the boundaries", async () => {
    expect(await lint("words/a.ts", 'export const later = () => import("../exam-taking/x");')).toEqual([
      "no-restricted-syntax: Import statically.",
    ]);
  });
});

describe("the shell's bridge", () => {
  it.each([
    "window.nolvex?.invoke('get_account_prefs', {});",
    "const { nolvex } = window;\nexport default nolvex;",
    "export default globalThis.nolvex;",
    'export default window["nolvex"];',
    "export default nolvex;",
  ])("is out of reach outside platform/: %s", async (code) => {
    const messages = await lint("words/bank.ts", code);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^no-restricted-(properties|globals): .*Only src\/platform\/ talks to the shell/);
  });

  it("is reachable inside platform/", async () => {
    expect(await lint("platform/bridge.ts", "export const bridge = () => window.nolvex;")).toEqual([]);
  });
});

describe("failures and JSON objects, one way each", () => {
  const CODE = "no-restricted-syntax: Read a failure's code with errorCodeOf, or word it with screenTextOf (foundation/account-service/cloudErrors.ts).";
  const RECORD = "no-restricted-syntax: Import isRecord from src/foundation/records.ts.";

  it.each([
    ["words/a.ts", 'export const tooLarge = (text: string) => text.includes("sample_file_too_large");', CODE],
    ["words/a.ts", 'export const tooLarge = (e: Error) => e.message.startsWith("sample_temp_write_failed");', CODE],
    ["exam-building/a.ts", 'declare function failureText(x: unknown): string;\nexport const f = (x: unknown) => failureText(x).includes("no_extractable_text");', CODE],
    ["words/a.ts", "export const isRecord = (value: unknown) => typeof value === \"object\";", RECORD],
    ["foundation/exam/a.ts", "export function isObject(value: unknown) {\n  return typeof value === \"object\";\n}", RECORD],
  ])("refuses in src/%s: %s", async (file, code, message) => {
    expect(await lint(file, code)).toEqual([message]);
  });

  it.each([
    ["exam-building/a.ts", 'export const empty = (problems: string[]) => problems.includes("empty_name");'],
    ["words/a.ts", 'export const said = (text: string) => text.includes("done");'],
    ["foundation/records.ts", "export const isRecord = (value: unknown) => typeof value === \"object\";"],
  ])("lets src/%s: %s", async (file, code) => {
    expect(await lint(file, code)).toEqual([]);
  });
});
