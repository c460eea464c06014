// The account's settings: `SettingsRepository`, with a local implementation (the core's commands) and a
// hosted one (the account service's profile route), chosen in app/. Study preferences are always normalised
// on the way in and sent as given on the way out. In hosted mode the AI provider is always the hosted one
// and no command is called to read it.
import { invoke, type AccountPrefs, type ProviderConfig, type ProviderSettings } from "../../platform";
import { studyRequest } from "../account-service/cloudStudyClient";
import { dataAccess } from "../dataAccess";
import { DEFAULT_GRADE_SCALE } from "../exam/examModel";
import { requireAccountId } from "../sign-in/signInAuth";
import { HOSTED_PROVIDER_ID, isLocalProviderId, isLoopbackUrl, PROVIDER_NOT_CONFIGURED } from "./providerSettings";

const PROFILE_PATH = "/v1/study/settings/profile";

function acceptedScale(raw: unknown): number[] | null {
  if (!Array.isArray(raw)) return null;
  const values = raw.filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  if (values.length !== DEFAULT_GRADE_SCALE.length) return null;
  const fits = values.every((v, i) => v >= 1 && v <= 99 && (i === 0 || v > values[i - 1]));
  return fits ? values : null;
}

/** Any value as preferences: switches on only when stored as true, a scale only when it holds. */
export function normalizeAccountPrefs(raw: unknown): AccountPrefs {
  const value = (typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  return {
    englishFocus: value.englishFocus === true,
    gradeScale: acceptedScale(value.gradeScale) ?? [...DEFAULT_GRADE_SCALE],
    showGradeDescriptions: value.showGradeDescriptions === true,
  };
}

export function hostedProviderSettings(): ProviderSettings {
  return { active: HOSTED_PROVIDER_ID, providers: {} };
}

// The hosted provider needs no configuration: an entry under its key never travels either way.
function withoutHostedEntry(settings: ProviderSettings): ProviderSettings {
  const providers = { ...settings.providers } as Record<string, ProviderConfig>;
  delete providers[HOSTED_PROVIDER_ID];
  return { ...settings, providers };
}

export interface SettingsRepository {
  loadAccountPrefs(accountId: string): Promise<AccountPrefs>;
  saveAccountPrefs(accountId: string, prefs: AccountPrefs): Promise<void>;
  loadProviderSettings(): Promise<ProviderSettings>;
  saveProviderSettings(settings: ProviderSettings): Promise<void>;
}

export const localSettingsRepository: SettingsRepository = {
  loadAccountPrefs: async (accountId) => normalizeAccountPrefs(await invoke("get_account_prefs", { accountId })),
  async saveAccountPrefs(accountId, prefs) {
    await invoke("set_account_prefs", { accountId, json: prefs });
  },
  loadProviderSettings: async () => withoutHostedEntry(await invoke("get_provider_settings", { accountId: requireAccountId() })),
  async saveProviderSettings(settings) {
    await invoke("set_provider_settings", { accountId: requireAccountId(), settings: withoutHostedEntry(settings) });
  },
};

export const hostedSettingsRepository: SettingsRepository = {
  loadAccountPrefs: async () => normalizeAccountPrefs(await studyRequest(PROFILE_PATH)),
  async saveAccountPrefs(_accountId, prefs) {
    await studyRequest(PROFILE_PATH, { method: "POST", body: { prefs } });
  },
  loadProviderSettings: async () => hostedProviderSettings(),
  // The core keeps the local providers' settings in either mode.
  saveProviderSettings: localSettingsRepository.saveProviderSettings,
};

/** The account's settings, local or hosted as app/ chose. */
export const settingsRepository = dataAccess({ local: localSettingsRepository, hosted: hostedSettingsRepository });
export const { loadAccountPrefs, saveAccountPrefs, loadProviderSettings, saveProviderSettings } = settingsRepository.calls;

const blank = (value: unknown) => typeof value !== "string" || value.trim() === "";

/** The active local provider's configuration, as stored; "provider_not_configured" when there is none fit to use. */
export async function requireLocalProvider(given?: ProviderSettings): Promise<ProviderConfig> {
  const settings = given ?? (await loadProviderSettings());
  const config = isLocalProviderId(settings.active) ? settings.providers[settings.active] : undefined;
  if (!config || blank(config.base_url) || !isLoopbackUrl(config.base_url) || blank(config.model))
    throw new Error(PROVIDER_NOT_CONFIGURED);
  return config;
}
