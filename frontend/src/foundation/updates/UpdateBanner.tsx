import { useEffect, useState } from "react";
import { useDictionary } from "../dictionary";
import { checkForUpdate, restartApplication, type AvailableUpdate } from "./updater";
import "./updateBanner.css";

/**
 * Offers a newer version once per start of the application, on every screen. It never shows an error: a
 * failed or late check looks like no update, and a failed install returns to the offer. "Not now" forgets
 * the offer for this run only, and stops its download when one is under way.
 */
export function UpdateBanner() {
  const t = useDictionary();
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let current = true;
    // Outside the application's window the bridge is missing and the check fails at once, asking nothing.
    checkForUpdate().then(
      (found) => {
        if (current && found) setUpdate(found);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  if (!update) return null;

  const install = async () => {
    setInstalling(true);
    try {
      await update.downloadAndInstall();
      await restartApplication();
    } catch {
      setInstalling(false);
    }
  };

  return (
    <aside className="app-update-banner" aria-label={t.appUpdatesHeading}>
      <p role="status">{t.updateAvailable(update.version)}</p>
      <div className="actions">
        <button type="button" className="secondary" disabled={installing} onClick={() => void install()}>
          {installing ? t.installingUpdate : t.installAndRestart}
        </button>
        <button
          type="button"
          className="chip"
          onClick={() => {
            setUpdate(null);
            update.close().catch(() => {});
          }}
        >
          {t.notNow}
        </button>
      </div>
    </aside>
  );
}
