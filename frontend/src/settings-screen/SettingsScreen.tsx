import { useState } from "react";
import { useSearchParams } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { BillingTab, type BillingCard } from "./BillingTab";
import { PreferencesTab } from "./PreferencesTab";
import { useProviderEditor } from "./useProviderEditor";
import { useStudyPrefsEditor } from "./useStudyPrefsEditor";
import "./settings.css";

type Tab = "preferences" | "billing";

/**
 * The settings of this device and of the account: preferences, and the AI source with its billing. The
 * working copies live while the screen is open, whichever tab shows; only the save buttons write them.
 */
export function SettingsScreen() {
  const t = useDictionary();
  const [query] = useSearchParams();
  // The query opens a tab once; switching tabs does not change the address.
  const [tab, setTab] = useState<Tab>(() => (query.get("tab") === "billing" ? "billing" : "preferences"));
  const [openCard, setOpenCard] = useState<BillingCard>("plan");
  const accountId = useAccountId();
  const provider = useProviderEditor();
  const prefs = useStudyPrefsEditor(accountId);

  const tabButton = (id: Tab, label: string) => (
    <button
      type="button"
      role="tab"
      id={`settings-tab-${id}`}
      aria-selected={tab === id}
      aria-controls={tab === id ? `settings-panel-${id}` : undefined}
      className={tab === id ? "settings-tab active" : "settings-tab"}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );

  return (
    <AppFrame>
      <main className="settings-column">
        <h1 id="settings-heading">{t.settings}</h1>
        <div className="settings-tabs" role="tablist" aria-labelledby="settings-heading">
          {tabButton("preferences", t.preferencesTab)}
          {tabButton("billing", t.billingTab)}
        </div>
        <div role="tabpanel" id={`settings-panel-${tab}`} aria-labelledby={`settings-tab-${tab}`}>
          {tab === "preferences" ? <PreferencesTab prefs={prefs} /> : <BillingTab provider={provider} openCard={openCard} setOpenCard={setOpenCard} />}
        </div>
      </main>
    </AppFrame>
  );
}
