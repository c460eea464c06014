import { useDictionary } from "../dictionary";
import { useUpdateCheck } from "./useUpdateCheck";

/**
 * The application-update notice of the settings screen: check by hand, see the outcome, install and restart.
 * It takes the settings screen's advisory classes, so it sits beside the account-deletion notice.
 */
export function AppUpdateNotice() {
  const t = useDictionary();
  const { status, update, check, install, cancel } = useUpdateCheck();

  let action = t.checkForUpdates;
  if (status === "checking") action = t.checkingForUpdates;
  if (status === "installing") action = t.installingUpdate;
  if (status === "available") action = t.installAndRestart;

  return (
    <div className="settings-advisory account-deletion-notice app-update-notice">
      <strong>{t.appUpdatesHeading}</strong>
      {status === "available" && update && <span role="status">{t.updateAvailable(update.version)}</span>}
      {status === "current" && <span role="status">{t.appUpToDate}</span>}
      {status === "error" && (
        <span className="field-error" role="alert">
          {t.updateCheckFailed}
        </span>
      )}
      <div className="actions">
        <button
          type="button"
          className="secondary"
          disabled={status === "checking" || status === "installing"}
          onClick={() => void (status === "available" ? install() : check())}
        >
          {action}
        </button>
        {status === "installing" && (
          <button type="button" className="chip" onClick={() => void cancel()}>
            {t.notNow}
          </button>
        )}
      </div>
    </div>
  );
}
