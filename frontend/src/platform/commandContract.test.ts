// @vitest-environment node
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { expect, it } from "vitest";
import { testDevTool } from "./devToolBridge";

// The page's command map and the core's command table are two hand-kept lists of one contract: this holds
// them together. The core lists each command's argument keys itself (nolvex-dev --list-arguments, from the
// build in NOLVEX_BUILD_DIR, else build/test); the page's side is read from the `Commands` type.

type KeyTable = Record<string, Record<string, boolean>>;

/** command → argument key → required, as the page's type declares them; keys tagged `@unread` left out. */
function pageKeys(): KeyTable {
  const file = fileURLToPath(new URL("./commands.ts", import.meta.url));
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const map = source.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "Commands",
  );
  if (!map) throw new Error("commands.ts declares no `Commands` interface");
  const table: KeyTable = {};
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const args = checker.getTypeOfSymbolAtLocation(command, map).getProperty("args");
    if (!args) throw new Error(`${command.name} has no args`);
    const keys: Record<string, boolean> = {};
    for (const key of checker.getPropertiesOfType(checker.getTypeOfSymbolAtLocation(args, map))) {
      if (key.getJsDocTags(checker).some((tag) => tag.name === "unread")) continue;
      keys[key.name] = (key.flags & ts.SymbolFlags.Optional) === 0;
    }
    table[command.name] = keys;
  }
  return table;
}

function coreKeys(): KeyTable {
  const run = spawnSync(testDevTool(), ["--list-arguments"], { encoding: "utf8", timeout: 30_000 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`nolvex-dev --list-arguments ended with ${run.status}: ${run.stdout}${run.stderr}`);
  return JSON.parse(run.stdout) as KeyTable;
}

it("names the core's commands with the keys the core reads", () => {
  const page = pageKeys();
  const core = coreKeys();
  expect(Object.keys(page).sort()).toEqual(Object.keys(core).sort());
  for (const [command, keys] of Object.entries(core)) {
    expect(Object.keys(page[command] ?? {}).sort(), command).toEqual(Object.keys(keys).sort());
    // A key the core cannot do without is one the page's type does not let a caller leave out. The page may
    // always send a key the core can do without.
    const leftOptional = Object.entries(keys)
      .filter(([key, required]) => required && page[command]?.[key] === false)
      .map(([key]) => key);
    expect(leftOptional, `${command}: keys the core requires`).toEqual([]);
  }
});
