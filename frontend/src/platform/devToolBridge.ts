import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { NativeBridge } from "./index";

// For tests in the node environment only: `window.nolvex` answered by the real core, every call one run of
// the build's nolvex-dev on one database file, so that the page's data functions meet the core's own
// argument reading, checks and answers. The shell's event subscriptions are accepted and deliver nothing:
// the developer tool has no events to send.

export interface DevToolBridge {
  /** Every call in order. */
  readonly calls: Array<{ command: string; args: Record<string, unknown> }>;
  uninstall(): void;
}

/** The build's nolvex-dev (of the build folder in NOLVEX_BUILD_DIR, else build/test); throws while it is missing. */
export function testDevTool(): string {
  // Resolved on call and from the URL's text: under jsdom `URL` is the page's, which node's path functions
  // do not take.
  const root = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
  const devTool = join(resolve(root, process.env.NOLVEX_BUILD_DIR ?? "build/test"), "nolvex-dev");
  if (!existsSync(devTool)) throw new Error(`${devTool} is missing: build the core first, or name its build folder in NOLVEX_BUILD_DIR`);
  return devTool;
}

export function installDevToolBridge(devTool: string, databaseFile: string): DevToolBridge {
  const calls: DevToolBridge["calls"] = [];
  let subscriptions = 0;
  const bridge: NativeBridge = {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === "plugin:event|listen") return Promise.resolve(++subscriptions);
      if (command === "plugin:event|unlisten") return Promise.resolve(null);
      const run = spawnSync(devTool, ["--db", databaseFile, "invoke", command, "-"], {
        input: JSON.stringify(args),
        encoding: "utf8",
        timeout: 30_000,
      });
      if (run.error) return Promise.reject(String(run.error));
      const out = run.stdout.trim();
      if (run.status === 0) return Promise.resolve(JSON.parse(out));
      // The core's refusal, as the shell hands it to the page: its bare text.
      if (out.startsWith("error: ")) return Promise.reject(out.slice("error: ".length));
      return Promise.reject(`nolvex-dev ended with ${run.status}: ${run.stderr}`);
    },
  };
  const global = globalThis as { window?: { nolvex?: NativeBridge } };
  const hadWindow = global.window !== undefined;
  if (!hadWindow) global.window = {};
  global.window!.nolvex = bridge;
  return {
    calls,
    uninstall() {
      if (hadWindow) delete global.window!.nolvex;
      else delete global.window;
    },
  };
}
