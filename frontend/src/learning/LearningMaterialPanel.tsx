import { useRef, useState, type ChangeEvent } from "react";
import { useDictionary } from "../foundation/dictionary";
import {
  capSampleText,
  extractMaterialFromFile,
  fileFailureTextOf,
  materialFileTexts,
} from "../foundation/material/materialFiles";
import type { LearningMaterialRef } from "./learningStore";

export type MaterialPanelMode = "file" | "paste";
export type GroundingMode = LearningMaterialRef["groundingMode"];

const MATERIAL_ACCEPT =
  ".pdf,.docx,.pptx,application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document,application/vnd.openxmlformats-officedocument.presentationml.presentation";

export interface LearningMaterialPanelProps {
  mode: MaterialPanelMode;
  groundingMode: GroundingMode;
  onCancel(): void;
  onContinue(material: LearningMaterialRef): void;
}

/** Study material for the topic: pasted, or the text of an uploaded file, and how the answer may use it. */
export function LearningMaterialPanel(props: LearningMaterialPanelProps) {
  const t = useDictionary();
  const [mode, setMode] = useState<MaterialPanelMode>(props.mode);
  const [text, setText] = useState("");
  const [fileName, setFileName] = useState("");
  const [truncated, setTruncated] = useState(false);
  const [extracting, setExtracting] = useState(false);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState("");
  const [grounding, setGrounding] = useState<GroundingMode>(props.groundingMode);
  // A file chosen while another is still being read wins; the earlier outcome is dropped.
  const extraction = useRef(0);

  const switchMode = (next: MaterialPanelMode) => {
    if (next === mode) return;
    extraction.current += 1;
    setMode(next);
    setText("");
    setFileName("");
    setTruncated(false);
    setExtracting(false);
    setProgress("");
    setError("");
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // The same file may be chosen again after a failure.
    event.target.value = "";
    if (!file) return;
    const n = ++extraction.current;
    setProgress("");
    setError("");
    setExtracting(true);
    try {
      const material = await extractMaterialFromFile(file, (message) => {
        if (n === extraction.current) setProgress(message);
      });
      if (n !== extraction.current) return;
      setText(material.text);
      setTruncated(material.truncated);
      setFileName(file.name);
    } catch (failure) {
      if (n !== extraction.current) return;
      setText("");
      setFileName("");
      setTruncated(false);
      setError(fileFailureTextOf(failure, materialFileTexts(t)) ?? t.learnMaterialFileReadFailed);
    } finally {
      if (n === extraction.current) setExtracting(false);
    }
  };

  const proceed = () => {
    if (mode === "paste") {
      const capped = capSampleText(text);
      if (capped.text.trim() === "") return;
      props.onContinue({ label: t.pastedMaterial, text: capped.text, truncated: capped.truncated, groundingMode: grounding });
    } else if (text.trim() !== "") {
      props.onContinue({ label: fileName, text, truncated, groundingMode: grounding });
    }
  };

  const option = (selected: boolean) => (selected ? "learning-option active" : "learning-option");

  return (
    <main className="learning-material-panel">
      <section>
        <header>
          <div>
            <small>{t.attachMaterial}</small>
            <h1>{t.addMaterial}</h1>
          </div>
          <button type="button" className="secondary" onClick={props.onCancel}>
            {t.cancel}
          </button>
        </header>
        <div className="learning-material-modes" role="group" aria-label={t.attachMaterial}>
          <button type="button" className={option(mode === "paste")} aria-pressed={mode === "paste"} onClick={() => switchMode("paste")}>
            {t.pasteTextMode}
          </button>
          <button type="button" className={option(mode === "file")} aria-pressed={mode === "file"} onClick={() => switchMode("file")}>
            {t.uploadFileMode}
          </button>
        </div>
        {mode === "paste" ? (
          <label className="learning-material-text">
            {t.pastedMaterial}
            <textarea
              rows={7}
              dir="auto"
              placeholder={t.pastedMaterialPlaceholder}
              value={text}
              onChange={(event) => {
                setText(event.target.value);
                setTruncated(capSampleText(event.target.value).truncated);
                setError("");
              }}
            />
          </label>
        ) : (
          <div className="learning-material-upload">
            <label className="secondary">
              {t.chooseMaterialFile}
              <input type="file" accept={MATERIAL_ACCEPT} onChange={(event) => void chooseFile(event)} />
            </label>
            {fileName !== "" && !extracting ? <b dir="auto">{fileName}</b> : null}
            {extracting ? (
              <p role="status">{progress === "preparing_worker" ? t.preparingWorkerLabel : t.extractingMaterial}</p>
            ) : null}
          </div>
        )}
        <div className="learning-material-grounding" role="group" aria-label={t.knowledgeBoundary}>
          <button
            type="button"
            className={option(grounding === "material_only")}
            aria-pressed={grounding === "material_only"}
            onClick={() => setGrounding("material_only")}
          >
            {t.materialOnly}
          </button>
          <button
            type="button"
            className={option(grounding === "material_plus_knowledge")}
            aria-pressed={grounding === "material_plus_knowledge"}
            onClick={() => setGrounding("material_plus_knowledge")}
          >
            {t.materialPlusKnowledge}
          </button>
        </div>
        {truncated ? <p className="learning-material-warning">{t.materialTruncatedWarning}</p> : null}
        {error !== "" ? (
          <p className="field-error" role="alert">
            {error}
          </p>
        ) : null}
        <button
          type="button"
          className="primary learning-material-continue"
          disabled={text.trim() === "" || extracting}
          onClick={proceed}
        >
          {t.learnContinue}
        </button>
      </section>
    </main>
  );
}

export interface LearningMaterialIndicatorProps {
  material: LearningMaterialRef;
  onRemove(): void;
}

/** The attached material, with its boundary and a way to remove it. */
export function LearningMaterialIndicator({ material, onRemove }: LearningMaterialIndicatorProps) {
  const t = useDictionary();
  return (
    <div className="learning-material-indicator">
      <b dir="auto" title={material.label}>
        {material.label}
      </b>
      <span>{material.groundingMode === "material_plus_knowledge" ? t.materialPlusKnowledge : t.materialOnly}</span>
      <button type="button" className="learning-material-remove" onClick={onRemove}>
        {t.clearMaterial}
      </button>
    </div>
  );
}
