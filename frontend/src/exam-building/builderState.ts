// The exam builder screen's state, one hook per concern: the form's error and tabs, the learner's choices, the
// study material, the template being built from, and what the settings say (provider, English focus).

import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { extractMaterialFromFile, fileFailureTextOf, PASSWORD_PROTECTED_FILE } from "../foundation/material/materialFiles";
import type { Language } from "../foundation/text";
import { isLocalProviderId } from "../foundation/settings/providerSettings";
import { loadAccountPrefs, loadProviderSettings } from "../foundation/settings/settingsRepository";
import {
  PASTED_MATERIAL,
  UPLOADED_MATERIAL,
  type BuilderDifficulty,
  type BuilderRouteState,
  type BuilderStart,
  type BuilderTab,
  type GroundingMode,
  type MaterialInputMode,
} from "./builderModel";
import { builderDifficultyOf } from "./examSkeleton";
import { useGenerationStore, type AdaptiveMode } from "./generationStore";
import { capSampleText } from "./templateModel";
import { chooserTemplatesNow, findTemplate } from "./templateRepository";

/** The form errors the builder shows: texts of the dictionary, so that they follow the language. */
export type FormError =
  | "materialRequired"
  | "focusInstructionsRequired"
  | "wordBankLoadFailed"
  | "sampleFileTooLarge"
  | "unsupportedSampleFile"
  | "noExtractableText"
  | "passwordProtectedFile"
  | "sampleFileReadFailed";

const EXTRACTION_ERRORS: Readonly<Record<string, FormError>> = {
  sample_file_too_large: "sampleFileTooLarge",
  unsupported_sample_file_type: "unsupportedSampleFile",
  no_extractable_text: "noExtractableText",
  [PASSWORD_PROTECTED_FILE]: "passwordProtectedFile",
};

function extractionError(failure: unknown): FormError {
  return fileFailureTextOf(failure, EXTRACTION_ERRORS) ?? "sampleFileReadFailed";
}

/** The form's error, the tab shown, and the tab marked as needing attention. */
export function useBuilderForm() {
  const [formError, setFormError] = useState<FormError | null>(null);
  const [activeTab, setActiveTab] = useState<BuilderTab>("focus");
  const [attentionTab, setAttentionTab] = useState<BuilderTab | null>(null);
  return {
    formError,
    setFormError,
    activeTab,
    setActiveTab,
    attentionTab,
    setAttentionTab,
    clearFormError() {
      setFormError(null);
      setAttentionTab(null);
    },
  };
}

export type BuilderForm = ReturnType<typeof useBuilderForm>;

/** The learner's choices: focus instructions, length, difficulty and adaptive mode. */
export function useBuilderChoices(start: BuilderStart) {
  const [focus, setFocus] = useState(start.focus);
  const [lengthMode, setLengthMode] = useState<LengthMode>(start.lengthMode);
  const [difficulty, setDifficulty] = useState<BuilderDifficulty>(start.difficulty);
  const [adaptiveChoice, setAdaptiveChoice] = useState<AdaptiveMode>(start.adaptiveChoice);
  return { focus, setFocus, lengthMode, setLengthMode, difficulty, setDifficulty, adaptiveChoice, setAdaptiveChoice };
}

export type BuilderChoices = ReturnType<typeof useBuilderChoices>;

interface MaterialValue {
  text: string;
  truncated: boolean;
  source: string;
  fileName: string;
  mode: MaterialInputMode;
}

/**
 * The study material: pasted or taken from a file, with its editor, its grounding mode and a file's extraction.
 * `props` is what `BuilderMaterial` draws, but for `required` and `present`.
 */
export function useBuilderMaterial(start: BuilderStart, editorStartsOpen: boolean, form: BuilderForm) {
  // The material itself: its text, whether it was cut to the limit, where it came from, and how it is entered.
  const [material, setMaterial] = useState<MaterialValue>({
    text: start.materialText,
    truncated: start.materialTruncated,
    source: start.materialSource,
    fileName: "",
    mode: start.materialInputMode,
  });
  const [groundingMode, setGroundingMode] = useState<GroundingMode>(start.groundingMode);
  const [editorOpen, setEditorOpen] = useState(editorStartsOpen);
  const [extracting, setExtracting] = useState(false);
  const [progress, setProgress] = useState("");
  const change = (part: Partial<MaterialValue>) => setMaterial((current) => ({ ...current, ...part }));

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const upload = async (file: File) => {
    setExtracting(true);
    setProgress("");
    form.setFormError(null);
    try {
      const extracted = await extractMaterialFromFile(file, (message) => mounted.current && setProgress(message));
      if (!mounted.current) return;
      change({ text: extracted.text, truncated: extracted.truncated, source: UPLOADED_MATERIAL, fileName: file.name });
      setEditorOpen(false);
    } catch (failure) {
      if (!mounted.current) return;
      change({ text: "", truncated: false, fileName: "" });
      form.setFormError(extractionError(failure));
    } finally {
      if (mounted.current) setExtracting(false);
    }
  };

  const { text, source } = material;
  return {
    text,
    source,
    groundingMode,
    extracting,
    setEditorOpen,
    /** Clears the material; the editor stays open when the template requires material. */
    clear(required: boolean) {
      change({ text: "", fileName: "", truncated: false, source: PASTED_MATERIAL, mode: "paste" });
      setEditorOpen(required);
    },
    props: {
      ...material,
      editorOpen,
      groundingMode,
      extracting,
      progress,
      openEditor: () => setEditorOpen(true),
      closeEditor: () => setEditorOpen(false),
      choosePaste: () => change({ mode: "paste", text: "", truncated: false, source: PASTED_MATERIAL }),
      chooseFile: () => change({ mode: "file", text: "", truncated: false, fileName: "" }),
      paste(pasted: string) {
        change({ text: pasted, truncated: capSampleText(pasted).truncated, source: PASTED_MATERIAL });
        form.clearFormError();
      },
      upload: (file: File) => void upload(file),
      setGroundingMode,
    },
  };
}

interface TemplateSource {
  route: BuilderRouteState | null;
  language: Language;
  live: boolean;
  resuming: boolean;
  storeStatus: string;
  storeTemplateId: string | null;
  storeDifficulty: string;
  opening: ExamTemplate | null;
  /** State setters of the choices and the material: the same on every render. */
  setDifficulty: BuilderChoices["setDifficulty"];
  setFocus: BuilderChoices["setFocus"];
  setEditorOpen: Dispatch<SetStateAction<boolean>>;
}

/**
 * The template being built from: the live generation's, the route's own, or the one the route names, looked up.
 * `resolved` turns true once it is known (null when there is none).
 */
export function useBuilderTemplate(source: TemplateSource) {
  const { route, language, live, resuming, storeStatus, storeTemplateId, storeDifficulty, setDifficulty, setFocus, setEditorOpen } = source;
  const [template, setTemplate] = useState<ExamTemplate | null>(source.opening);
  const [resolved, setResolved] = useState(source.opening !== null);
  const [loadFailed, setLoadFailed] = useState(false);

  // A difficulty is set from the store or the route only when they change, so that switching the language
  // does not undo the learner's choice.
  const difficultyFrom = useRef<string | null>(null);
  const heldTemplate = useRef(template);
  heldTemplate.current = template;
  useEffect(() => {
    const applyDifficulty = (from: string, value: string) => {
      if (difficultyFrom.current === from) return;
      difficultyFrom.current = from;
      setDifficulty(builderDifficultyOf(value));
    };
    const resumed = resuming ? storeDifficulty : undefined;
    setLoadFailed(false);
    if (live) {
      // A claim may have emptied the store already; the template in hand is the same one.
      setTemplate(useGenerationStore.getState().template ?? heldTemplate.current);
      applyDifficulty(JSON.stringify(["live", storeDifficulty]), storeDifficulty);
      setResolved(true);
      return;
    }
    if (route?.ephemeralTemplate) {
      setTemplate(route.ephemeralTemplate);
      applyDifficulty(JSON.stringify(["route", resumed, route.difficulty]), resumed ?? route.difficulty ?? "medium");
      setResolved(true);
      return;
    }
    const id = route?.templateId;
    if (id === undefined) {
      setTemplate(null);
      setResolved(true);
      return;
    }
    const atOnce = chooserTemplatesNow(language).find((candidate) => candidate.id === id);
    if (atOnce) setTemplate(atOnce);
    if (!atOnce && heldTemplate.current?.id !== id) setResolved(false);
    let current = true;
    findTemplate(id, language).then(
      (found) => {
        if (!current) return;
        setTemplate(found);
        if (found) {
          if (!atOnce) applyDifficulty(JSON.stringify(["lookup", id, resumed, route?.difficulty]), resumed ?? route?.difficulty ?? found.difficulty);
          if (found.requiresMaterial) setEditorOpen(true);
          if (route?.topic === undefined && found.defaultFocusInstructions !== undefined) {
            const instructions = found.defaultFocusInstructions;
            setFocus((text) => (isBlank(text) ? instructions : text));
          }
        }
        setResolved(true);
      },
      () => {
        if (!current) return;
        setResolved(true);
        setLoadFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [live, resuming, storeStatus, storeTemplateId, storeDifficulty, language, route, setDifficulty, setFocus, setEditorOpen]);

  return { template, resolved, loadFailed };
}

/** The active model provider, and the base URL of a local one. */
export function useActiveProvider() {
  const [providerId, setProviderId] = useState<string | null>(null);
  const [providerBaseUrl, setProviderBaseUrl] = useState("");
  useEffect(() => {
    let current = true;
    loadProviderSettings().then(
      (settings) => {
        if (!current) return;
        setProviderId(settings.active);
        const config = isLocalProviderId(settings.active) ? settings.providers[settings.active] : undefined;
        setProviderBaseUrl(config?.base_url ?? "");
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);
  return { providerId, providerBaseUrl };
}

/** Whether the account studies English (the word bank tab shows); null until known. */
export function useEnglishFocus(accountId: string | null) {
  const [englishFocus, setEnglishFocus] = useState<boolean | null>(null);
  useEffect(() => {
    setEnglishFocus(null);
    if (accountId === null) return;
    let current = true;
    loadAccountPrefs(accountId).then(
      (prefs) => current && setEnglishFocus(prefs.englishFocus),
      () => current && setEnglishFocus(false),
    );
    return () => {
      current = false;
    };
  }, [accountId]);
  return englishFocus;
}
