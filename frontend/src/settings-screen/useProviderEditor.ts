// The settings screen's working copy of the provider settings: loaded once when the screen opens, edited
// in place, saved only by a save button; and the connection test.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ProviderConfig, ProviderSettings } from "../platform";
import { hostedServiceAvailable } from "../foundation/buildConfig";
import { isCloudMode } from "../foundation/mode";
import {
  HOSTED_PROVIDER_ID,
  isLocalProviderId,
  loopbackBaseUrl,
  testProviderConnection,
  type LocalProviderId,
} from "../foundation/settings/providerSettings";
import { hostedProviderSettings, loadProviderSettings, saveProviderSettings } from "../foundation/settings/settingsRepository";

export interface LocalProviderPreset {
  id: LocalProviderId;
  labelKey: "presetOllama" | "presetLmStudio";
  baseUrl: string;
}

export const LOCAL_PROVIDER_PRESETS: readonly LocalProviderPreset[] = [
  { id: "ollama", labelKey: "presetOllama", baseUrl: loopbackBaseUrl(11434) },
  { id: "lmstudio", labelKey: "presetLmStudio", baseUrl: loopbackBaseUrl(1234) },
];

export type ProviderSaveStatus = "idle" | "saving" | "saved" | "error";
export type ConnectionTestStatus = "idle" | "testing" | "success" | "failure";

/** How long the "Saved." toast stays. */
export const SAVED_NOTICE_MS = 2500;

const BLANK: ProviderConfig = { base_url: "", model: "" };

type Edit = (settings: ProviderSettings) => ProviderSettings;

/** The preset that choosing the local source lands on: the active one, else the first set up, else the first. */
function localPresetFor(settings: ProviderSettings): LocalProviderPreset {
  return (
    LOCAL_PROVIDER_PRESETS.find((p) => p.id === settings.active) ??
    LOCAL_PROVIDER_PRESETS.find((p) => settings.providers[p.id] !== undefined) ??
    LOCAL_PROVIDER_PRESETS[0]
  );
}

function withPreset(settings: ProviderSettings, preset: LocalProviderPreset): ProviderSettings {
  return {
    active: preset.id,
    providers: settings.providers[preset.id]
      ? settings.providers
      : { ...settings.providers, [preset.id]: { base_url: preset.baseUrl, model: "" } },
  };
}

/**
 * The settings as the screen first shows them. A build without the hosted service cannot use it, so there
 * the stored hosted choice opens on the local source to set up; nothing is stored until the learner saves.
 */
function shownAtFirst(settings: ProviderSettings): ProviderSettings {
  if (isCloudMode() || hostedServiceAvailable() || settings.active !== HOSTED_PROVIDER_ID) return settings;
  return withPreset(settings, localPresetFor(settings));
}

export function useProviderEditor() {
  const [settings, setSettings] = useState<ProviderSettings>(hostedProviderSettings);
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [models, setModels] = useState<string[]>([]);
  const [saveStatus, setSaveStatus] = useState<ProviderSaveStatus>("idle");
  const [testStatus, setTestStatus] = useState<ConnectionTestStatus>("idle");
  const [testMessage, setTestMessage] = useState("");
  // Only the latest test may report: a newer test or another preset makes an earlier one's answer stale.
  const testRound = useRef(0);
  const open = useRef(true);
  // Choices made before the stored settings arrive are made again on them, so that none is lost.
  const madeWhileLoading = useRef<Edit[] | null>([]);

  const edit = useCallback((change: Edit) => {
    madeWhileLoading.current?.push(change);
    setSettings(change);
  }, []);

  useEffect(() => {
    let live = true;
    open.current = true;
    loadProviderSettings().then(
      (loadedSettings) => {
        if (!live) return;
        const made = madeWhileLoading.current ?? [];
        madeWhileLoading.current = null;
        setSettings(made.reduce((current, change) => change(current), shownAtFirst(loadedSettings)));
        setLoaded(true);
      },
      () => live && setLoadFailed(true),
    );
    return () => {
      live = false;
      open.current = false;
    };
  }, []);

  useEffect(() => {
    if (saveStatus !== "saved") return;
    const timer = setTimeout(() => setSaveStatus("idle"), SAVED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [saveStatus]);

  const active = settings.active;
  const config: ProviderConfig = (isLocalProviderId(active) ? settings.providers[active] : undefined) ?? BLANK;

  const resetAfterPreset = useCallback(() => {
    testRound.current += 1;
    setModels([]);
    setTestStatus("idle");
    setTestMessage("");
    setSaveStatus("idle");
  }, []);

  const selectPreset = useCallback(
    (preset: LocalProviderPreset) => {
      edit((current) => withPreset(current, preset));
      resetAfterPreset();
    },
    [edit, resetAfterPreset],
  );

  const chooseHosted = useCallback(() => {
    edit((current) => ({ ...current, active: HOSTED_PROVIDER_ID }));
    setSaveStatus("idle");
  }, [edit]);

  const chooseLocal = useCallback(() => {
    edit((current) => withPreset(current, localPresetFor(current)));
    resetAfterPreset();
  }, [edit, resetAfterPreset]);

  const editField = useCallback(
    (field: keyof ProviderConfig, value: string) => {
      edit((current) => {
        if (!isLocalProviderId(current.active)) return current;
        const existing = current.providers[current.active] ?? BLANK;
        return { ...current, providers: { ...current.providers, [current.active]: { ...existing, [field]: value } } };
      });
    },
    [edit],
  );

  const save = useCallback(async () => {
    if (!loaded) return;
    setSaveStatus("saving");
    try {
      await saveProviderSettings(settings);
      if (open.current) setSaveStatus("saved");
    } catch {
      if (open.current) setSaveStatus("error");
    }
  }, [loaded, settings]);

  const testConnection = useCallback(async () => {
    const round = ++testRound.current;
    setTestStatus("testing");
    setTestMessage("");
    const result = await testProviderConnection(config);
    if (!open.current || round !== testRound.current) return;
    setTestStatus(result.ok ? "success" : "failure");
    setTestMessage(result.message);
    setModels(result.models);
    // A server with one model leaves nothing to choose.
    const [only] = result.models;
    if (result.ok && result.models.length === 1 && only !== undefined)
      setSettings((current) => {
        const active = current.active;
        if (!isLocalProviderId(active)) return current;
        const existing = current.providers[active];
        if (existing === undefined || existing.model.trim() !== "") return current;
        return { ...current, providers: { ...current.providers, [active]: { ...existing, model: only } } };
      });
  }, [config]);

  return {
    settings,
    config,
    loaded,
    loadFailed,
    models,
    saveStatus,
    testStatus,
    testMessage,
    chooseHosted,
    chooseLocal,
    selectPreset,
    editField,
    save,
    testConnection,
  };
}

export type ProviderEditor = ReturnType<typeof useProviderEditor>;
