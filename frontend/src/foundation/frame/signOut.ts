import { signOut as serviceSignOut } from "firebase/auth";
import { useCallback } from "react";
import { useNavigate } from "react-router";
import { usePreferenceStore } from "../preferenceStore";
import { authPath } from "../routes";
import { getSignInAuth } from "../sign-in/signInAuth";
import { handAccountChange } from "./accountChange";

/**
 * Resets what belongs to the account before the service is asked, so the reset never waits for the
 * listener's report; a refusal of the service propagates.
 */
export async function signOut(): Promise<void> {
  handAccountChange(null);
  usePreferenceStore.getState().clearSelectedModule();
  await serviceSignOut(getSignInAuth());
}

/**
 * What every sign-out control does: sign out, then go to the sign-in screen in place of the current entry.
 * When the service refuses, the learner stays where they are.
 */
export function useSignOutAndLeave(): () => Promise<void> {
  const navigate = useNavigate();
  return useCallback(async () => {
    try {
      await signOut();
    } catch {
      return;
    }
    navigate(authPath(), { replace: true });
  }, [navigate]);
}
