// The self-updater of the shell as the page uses it: is a newer version published, download and install
// it, restart into it. The feed and its signature check are the core's; the page only asks.
import { invoke, listen } from "../../platform";

/** How long the page waits for an answer to a check. */
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

/** Progress of a download, as the shell reports it. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** What "plugin:updater|check" answers when a newer version is published. */
interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
}

export interface AvailableUpdate {
  /** The version offered. */
  version: string;
  currentVersion: string;
  /** Downloads the package, has its signature checked and puts it in place; rejects when anything fails. */
  downloadAndInstall(onProgress?: (event: DownloadEvent) => void): Promise<void>;
  /** Lets the update go: a download of it still running stops ("cancelled") and it is not installed. */
  close(): Promise<void>;
}

export class UpdateCheckTimeout extends Error {
  constructor() {
    super("update_check_timeout");
    this.name = "UpdateCheckTimeout";
  }
}

function isMetadata(value: unknown): value is UpdateMetadata {
  const v = value as UpdateMetadata | null;
  return typeof v === "object" && v !== null && typeof v.rid === "number" && typeof v.version === "string";
}

function availableUpdate(meta: UpdateMetadata): AvailableUpdate {
  return {
    version: meta.version,
    currentVersion: meta.currentVersion,
    async downloadAndInstall(onProgress) {
      // The progress comes as page events under a name of this download's own.
      const onEvent = `updater://download/${crypto.randomUUID()}`;
      const unlisten = await listen<DownloadEvent>(onEvent, ({ payload }) => onProgress?.(payload));
      try {
        await invoke("plugin:updater|download_and_install", { rid: meta.rid, onEvent });
      } finally {
        await unlisten();
      }
    },
    async close() {
      await invoke("plugin:resources|close", { rid: meta.rid });
    },
  };
}

/**
 * A newer published version, or null when there is none. Rejects when the check fails, when it takes longer
 * than the limit (the core is given the same limit), and outside the application's window.
 */
export async function checkForUpdate(timeoutMs: number = UPDATE_CHECK_TIMEOUT_MS): Promise<AvailableUpdate | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new UpdateCheckTimeout()), timeoutMs);
  });
  try {
    const answer = await Promise.race([invoke<unknown>("plugin:updater|check", { timeout: timeoutMs }), limit]);
    if (answer === null) return null;
    if (!isMetadata(answer)) throw new Error("invalid update metadata");
    return availableUpdate(answer);
  } finally {
    clearTimeout(timer);
  }
}

/** Ends the application and starts it anew: after an installed update, the new version. */
export async function restartApplication(): Promise<void> {
  await invoke("plugin:process|restart", {});
}
