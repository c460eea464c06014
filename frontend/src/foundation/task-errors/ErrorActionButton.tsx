import { useNavigate } from "react-router";
import { errorActionFor } from "../account-service/cloudErrors";
import { useDictionary } from "../dictionary";
import { useSignOutAndLeave } from "../frame/signOut";
import { settingsPath } from "../routes";

export interface ErrorActionButtonProps {
  error: unknown;
}

/**
 * The remedy beside an error line: signing in again, or opening billing. Signing in again signs out first:
 * the sign-in screen sends a signed-in learner straight back to the module chooser.
 */
export function ErrorActionButton({ error }: ErrorActionButtonProps) {
  const t = useDictionary();
  const navigate = useNavigate();
  const signOutAndLeave = useSignOutAndLeave();
  const action = errorActionFor(error);

  if (action === "signin") {
    return (
      <button type="button" className="secondary" onClick={() => void signOutAndLeave()}>
        {t.auth.signInAction}
      </button>
    );
  }
  if (action === "billing") {
    return (
      <button type="button" className="secondary" onClick={() => navigate(`${settingsPath()}?tab=billing`)}>
        {t.openBilling}
      </button>
    );
  }
  return null;
}
