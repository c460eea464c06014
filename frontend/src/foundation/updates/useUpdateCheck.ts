import { useCallback, useEffect, useRef, useState } from "react";
import { checkForUpdate, restartApplication, type AvailableUpdate } from "./updater";

export type UpdateStatus = "idle" | "checking" | "available" | "current" | "error" | "installing";

export interface UpdateCheck {
  status: UpdateStatus;
  /** The update the last check found; kept through a failed install. */
  update: AvailableUpdate | null;
  /** Asks for a newer version (with the check's time limit). */
  check: () => Promise<void>;
  /** Only with an update found: downloads and installs it, then restarts into it. */
  install: () => Promise<void>;
  /** While installing: stops the download and lets the update go; a new check finds it again. */
  cancel: () => Promise<void>;
}

/**
 * The update check that a learner starts by hand (the settings screen): every outcome, a failure included,
 * is a status to show. Answers that come after the component is gone are dropped.
 */
export function useUpdateCheck(): UpdateCheck {
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const check = useCallback(async () => {
    setStatus("checking");
    try {
      const found = await checkForUpdate();
      if (!mounted.current) return;
      setUpdate(found);
      setStatus(found ? "available" : "current");
    } catch {
      if (!mounted.current) return;
      setUpdate(null);
      setStatus("error");
    }
  }, []);

  const cancelled = useRef(false);
  const install = useCallback(async () => {
    if (!update || status !== "available") return;
    cancelled.current = false;
    setStatus("installing");
    try {
      await update.downloadAndInstall();
      await restartApplication();
    } catch {
      if (mounted.current && !cancelled.current) setStatus("error");
    }
  }, [update, status]);

  const cancel = useCallback(async () => {
    if (!update || status !== "installing") return;
    cancelled.current = true;
    setUpdate(null);
    setStatus("idle");
    await update.close().catch(() => {});
  }, [update, status]);

  return { status, update, check, install, cancel };
}
