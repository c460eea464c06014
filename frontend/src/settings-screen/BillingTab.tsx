import type { KeyboardEvent, ReactNode } from "react";
import { useDictionary } from "../foundation/dictionary";
import { isCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { UsageHistoryCard } from "../foundation/usage-history/UsageHistoryCard";
import { HOSTED_PROVIDER_ID, isLoopbackUrl } from "../foundation/settings/providerSettings";
import { LOCAL_PROVIDER_PRESETS, type ProviderEditor } from "./useProviderEditor";

export type BillingCard = "plan" | "history";

function Card({
  card,
  openCard,
  title,
  headingId,
  contentId,
  className,
  onOpen,
  children,
}: {
  card: BillingCard;
  openCard: BillingCard;
  title: string;
  headingId: string;
  contentId: string;
  className: string;
  onOpen: (card: BillingCard) => void;
  children: ReactNode;
}) {
  const rtl = usePreferenceStore((state) => state.language) === "he";
  const isOpen = card === openCard;
  // A closed card points the way it would open: towards the other card, mirrored right to left.
  const closed = (card === "plan") !== rtl ? "›" : "‹";
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    onOpen(card);
  };
  return (
    <section className={`billing-panel-card ${className}${isOpen ? " is-active" : ""}`}>
      <h2 className="billing-panel-title">
        <button
          type="button"
          className="billing-panel-heading"
          id={headingId}
          aria-expanded={isOpen}
          aria-controls={contentId}
          onClick={() => onOpen(card)}
          onKeyDown={onKeyDown}
        >
          <span className="billing-panel-heading-text">{title}</span>
          <span className="billing-panel-chevron" aria-hidden="true">
            {isOpen ? "⌄" : closed}
          </span>
        </button>
      </h2>
      <div
        id={contentId}
        role="region"
        aria-labelledby={headingId}
        className={`billing-panel-content ${className}-content`}
        aria-hidden={!isOpen}
        inert={!isOpen}
      >
        {children}
      </div>
    </section>
  );
}

// A free-text field for machine text (addresses, model names): left to right, never spell-checked.
function TextField({
  id,
  label,
  value,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="settings-field">
      <label className="builder-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="settings-input"
        type="text"
        dir="ltr"
        spellCheck={false}
        autoComplete="off"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

function ModelField({ provider }: { provider: ProviderEditor }) {
  const t = useDictionary();
  const { config, models } = provider;
  if (models.length === 0) {
    return (
      <TextField
        id="provider-model"
        label={t.modelLabel}
        value={config.model}
        onChange={(value) => provider.editField("model", value)}
      />
    );
  }
  // The current model stays choosable even when the server does not list it; with none chosen yet, an
  // empty entry shows that nothing is, rather than the first model the save would not store.
  const extra = config.model !== "" && !models.includes(config.model) ? [config.model] : [];
  return (
    <div className="settings-field">
      <label className="builder-label" htmlFor="provider-model">
        {t.modelLabel}
      </label>
      <select
        id="provider-model"
        className="settings-input"
        dir="ltr"
        value={config.model}
        onChange={(event) => provider.editField("model", event.target.value)}
      >
        {config.model === "" && <option value="" />}
        {[...extra, ...models].map((model) => (
          <option key={model} value={model}>
            {model}
          </option>
        ))}
      </select>
    </div>
  );
}

function LocalProviderDetails({ provider }: { provider: ProviderEditor }) {
  const t = useDictionary();
  const { settings, config, testStatus, testMessage } = provider;
  return (
    <>
      <p className="eyebrow">{t.providerSettingsHeading}</p>
      <div className="settings-presets">
        {LOCAL_PROVIDER_PRESETS.map((preset) => (
          <button
            key={preset.id}
            type="button"
            className={settings.active === preset.id ? "chip active" : "chip"}
            aria-pressed={settings.active === preset.id}
            onClick={() => provider.selectPreset(preset)}
          >
            {t[preset.labelKey]}
          </button>
        ))}
      </div>
      <details className="local-compute-details">
        <summary>{t.localComputeDetails}</summary>
        <p className="muted">{t.localComputeAdvisory}</p>
      </details>
      <TextField
        id="provider-base-url"
        label={t.baseUrlLabel}
        value={config.base_url}
        onChange={(value) => provider.editField("base_url", value)}
      />
      {config.base_url.trim() !== "" && !isLoopbackUrl(config.base_url) && (
        <p className="field-error" id="provider-base-url-not-local">
          {t.providerAddressNotLocal}
        </p>
      )}
      <div className="settings-field-row">
        <ModelField provider={provider} />
        <button type="button" className="chip" onClick={provider.testConnection}>
          {t.refreshModelsLabel}
        </button>
      </div>
      {provider.models.length === 0 && <p className="muted">{t.modelFreeTextHint}</p>}
      {testStatus === "success" && <p className="muted settings-feedback">{t.connectionTestSuccess}</p>}
      {testStatus === "failure" && (
        <p className="field-error settings-feedback" role="alert">
          {t.connectionTestFailedPrefix} <span dir="auto">{testMessage}</span>
        </p>
      )}
    </>
  );
}

function AiSourceCard({ provider }: { provider: ProviderEditor }) {
  const t = useDictionary();
  const cloud = isCloudMode();
  const hosted = provider.settings.active === HOSTED_PROVIDER_ID;
  return (
    <>
      <div className={cloud ? "billing-main-region hosted-only" : "billing-main-region"}>
        {!cloud && (
          <div className="billing-source-region">
            <p className="eyebrow">{t.aiSource}</p>
            <div className="source-choice">
              <button
                type="button"
                className={hosted ? "source-card active" : "source-card"}
                aria-pressed={hosted}
                onClick={provider.chooseHosted}
              >
                <strong>{t.nolvexTokens}</strong>
                <span className="muted">{t.nolvexTokensHint}</span>
              </button>
              <button
                type="button"
                className={hosted ? "source-card" : "source-card active"}
                aria-pressed={!hosted}
                onClick={provider.chooseLocal}
              >
                <strong>{t.myAi}</strong>
                <span className="muted">{t.myAiHint}</span>
              </button>
            </div>
            {provider.loadFailed && (
              <p className="field-error" role="alert">
                {t.providerSettingsLoadFailed}
              </p>
            )}
          </div>
        )}
        <div className="billing-detail-region">
          {hosted ? (
            <p className="settings-advisory">{t.fundedRoutingExplanation}</p>
          ) : (
            <LocalProviderDetails provider={provider} />
          )}
        </div>
      </div>
      <div className="billing-action-footer">
        <div className="settings-actions">
          {hosted ? (
            <button type="button" className="primary" disabled={!provider.loaded} onClick={provider.save}>
              {t.saveAiChoice}
            </button>
          ) : (
            <>
              <button type="button" className="secondary" onClick={provider.testConnection}>
                {provider.testStatus === "testing" ? t.testingConnection : t.testConnectionLabel}
              </button>
              <button type="button" className="primary" disabled={!provider.loaded} onClick={provider.save}>
                {t.saveProviderSettings}
              </button>
            </>
          )}
        </div>
        {provider.saveStatus === "error" && (
          <p className="field-error settings-feedback" role="alert">
            {t.providerSettingsSaveFailed}
          </p>
        )}
      </div>
    </>
  );
}

export function BillingTab({
  provider,
  openCard,
  setOpenCard,
}: {
  provider: ProviderEditor;
  /** Exactly one card is open at a time. */
  openCard: BillingCard;
  setOpenCard: (card: BillingCard) => void;
}) {
  const t = useDictionary();
  return (
    <div className={openCard === "history" ? "billing-panel billing-panel-history-active" : "billing-panel"}>
      <Card
        card="plan"
        openCard={openCard}
        title={t.aiSource}
        headingId="billing-plan-heading"
        contentId="billing-plan-panel-content"
        className="billing-plan-panel"
        onOpen={setOpenCard}
      >
        <AiSourceCard provider={provider} />
      </Card>
      <Card
        card="history"
        openCard={openCard}
        title={t.usageHistory}
        headingId="billing-history-panel-heading"
        contentId="billing-history-panel-content"
        className="billing-history-panel"
        onOpen={setOpenCard}
      >
        <div className="billing-history-side">
          <UsageHistoryCard />
        </div>
      </Card>
      {provider.saveStatus === "saved" && (
        <div className="settings-toast" role="status" aria-live="polite">
          {t.providerSettingsSaved}
        </div>
      )}
    </div>
  );
}
