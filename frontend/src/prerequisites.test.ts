// @vitest-environment node
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// The one thing scripts/setup does not install is Node.js 20 or later (Debian 12's own is older): the README
// says how to get it, and setup, finding it missing, says the same before it installs anything.

const ROOT = fileURLToPath(new URL("../..", import.meta.url));

const where = (tool: string) => spawnSync("bash", ["-c", `command -v ${tool}`], { encoding: "utf8" }).stdout.trim();

// setup run with a PATH of its first tools only, and `node` the given script (none when null).
function setupWithNode(node: string | null) {
  const bin = mkdtempSync(join(tmpdir(), "nolvex-setup-path-"));
  try {
    for (const tool of ["bash", "dirname", "cat"]) symlinkSync(where(tool), join(bin, tool));
    if (node !== null) {
      writeFileSync(join(bin, "node"), node);
      chmodSync(join(bin, "node"), 0o755);
    }
    return spawnSync(join(bin, "bash"), [join(ROOT, "scripts", "setup")], { env: { PATH: bin }, encoding: "utf8", timeout: 60_000 });
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
}

// The README's commands that install Node.js: the fenced block that names the NodeSource repository.
function readmeNodeCommands(): string[] {
  const readme = readFileSync(join(ROOT, "README.md"), "utf8");
  const block = [...readme.matchAll(/```sh\n([\s\S]*?)```/g)].map((m) => m[1]).find((text) => text.includes("deb.nodesource.com"));
  return (block ?? "").split("\n").map((line) => line.trim()).filter(Boolean);
}

describe("setup without Node.js 20", () => {
  it.each([
    ["no Node.js at all", null, "found: none"],
    ["Debian 12's own Node.js 18", '#!/bin/sh\nif [ "$1" = --version ]; then echo v18.20.4; else echo 18; fi\n', "found: v18.20.4"],
  ])("with %s stops before installing anything and says how to get it, as the README does", (_, node, found) => {
    const commands = readmeNodeCommands();
    expect(commands.length).toBeGreaterThan(2);
    const run = setupWithNode(node);
    expect(run.status).toBe(1);
    expect(run.stdout).not.toContain("installing");
    expect(run.stderr).toContain("Node.js 20 or later");
    expect(run.stderr).toContain(found);
    for (const command of commands) expect(run.stderr).toContain(command);
  });
});
