// Types of emulator.mjs for the TypeScript tests that start the emulator.
export interface IdentityEmulator {
  host: string;
  port: number;
  origin: string;
  projectId: string;
  pid: number;
  stop(options?: { graceMs?: number }): Promise<void>;
}

export function freePort(): Promise<number>;
export function probe(host: string, port: number): Promise<"emulator" | "other" | "nothing">;
export function holderOf(port: number): string | null;
export function startIdentityEmulator(options: {
  host?: string;
  port: number;
  projectId: string;
  dataDir?: string | null;
  env?: Record<string, string>;
  workDir?: string | null;
  log?: (text: string) => void;
  readyLimitMs?: number;
}): Promise<IdentityEmulator>;
export function buildIdentitySettings(buildDir: string): { host: string; port: number; projectId: string } | null;
