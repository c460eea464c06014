// The settings screen's working copy of the provider settings: loaded once when the screen opens, edited
// in place, saved only by a save button; and the connection test.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ProviderConfig, ProviderSettings } from "../../platform";
import {
  HOSTED_PROVIDER_ID,
  hostedProviderSettings,
  isLocalProviderId,
  loadProviderSettings,
  loopbackBaseUrl,
  saveProviderSettings,
  testProviderConnection,
  type LocalProviderId,
} from "./providerSettingsClient";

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

  useEffect(() => {
    let live = true;
    open.current = true;
    loadProviderSettings().then(
      (loadedSettings) => {
        if (!live) return;
        setSettings(loadedSettings);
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

  const selectPreset = useCallback((preset: LocalProviderPreset) => {
    setSettings((current) => ({
      active: preset.id,
      providers: current.providers[preset.id]
        ? current.providers
        : { ...current.providers, [preset.id]: { base_url: preset.baseUrl, model: "" } },
    }));
    testRound.current += 1;
    setModels([]);
    setTestStatus("idle");
    setTestMessage("");
    setSaveStatus("idle");
  }, []);

  const chooseHosted = useCallback(() => {
    setSettings((current) => ({ ...current, active: HOSTED_PROVIDER_ID }));
    setSaveStatus("idle");
  }, []);

  const chooseLocal = useCallback(() => {
    const preset =
      LOCAL_PROVIDER_PRESETS.find((p) => p.id === settings.active) ??
      LOCAL_PROVIDER_PRESETS.find((p) => settings.providers[p.id] !== undefined) ??
      LOCAL_PROVIDER_PRESETS[0];
    selectPreset(preset);
  }, [settings, selectPreset]);

  const editField = useCallback((field: keyof ProviderConfig, value: string) => {
    setSettings((current) => {
      if (!isLocalProviderId(current.active)) return current;
      const existing = current.providers[current.active] ?? BLANK;
      return { ...current, providers: { ...current.providers, [current.active]: { ...existing, [field]: value } } };
    });
  }, []);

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
