import { useEffect, useState } from "react";
import { loadProviderSettings } from "./settingsRepository";

/**
 * The account's stored AI choice (its active provider's key), read whenever the account changes; null until it
 * is known and when it cannot be read. An answer for an account no longer signed in is dropped.
 */
export function useStoredAiChoice(accountId: string | null): string | null {
  const [choice, setChoice] = useState<{ accountId: string | null; active: string } | null>(null);
  useEffect(() => {
    let current = true;
    loadProviderSettings().then(
      (settings) => current && setChoice({ accountId, active: settings.active }),
      () => current && setChoice(null),
    );
    return () => {
      current = false;
    };
  }, [accountId]);
  return choice !== null && choice.accountId === accountId ? choice.active : null;
}
