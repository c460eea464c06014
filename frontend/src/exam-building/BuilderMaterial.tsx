// The builder's study material: an editor to paste it or take it from a file, a compact line once it is
// there (with how the exam may use it), or a bar offering to add some.
import { useDictionary } from "../foundation/dictionary";
import { SAMPLE_FILE_ACCEPT } from "../foundation/material/materialFiles";
import { UPLOADED_MATERIAL, type GroundingMode, type MaterialInputMode } from "./builderModel";

export interface BuilderMaterialProps {
  /** The exam cannot be generated without material. */
  required: boolean;
  editorOpen: boolean;
  mode: MaterialInputMode;
  text: string;
  present: boolean;
  source: string;
  fileName: string;
  truncated: boolean;
  groundingMode: GroundingMode;
  extracting: boolean;
  progress: string;
  openEditor(): void;
  closeEditor(): void;
  choosePaste(): void;
  chooseFile(): void;
  paste(text: string): void;
  upload(file: File): void;
  clear(): void;
  setGroundingMode(mode: GroundingMode): void;
}

export function BuilderMaterial(props: BuilderMaterialProps) {
  const t = useDictionary();

  if (props.editorOpen) {
    return (
      <section className="builder-material-editor" aria-labelledby="study-material-heading">
        <div className="builder-material-heading">
          <strong id="study-material-heading">{t.studyMaterial}</strong>
          {props.required && <span className="required-label">{t.requiredLabel}</span>}
        </div>
        <div className="source-mode-row" role="group" aria-label={t.studyMaterial}>
          <button
            type="button"
            className={props.mode === "paste" ? "chip active" : "chip"}
            aria-pressed={props.mode === "paste"}
            onClick={props.choosePaste}
          >
            {t.pasteTextMode}
          </button>
          <button
            type="button"
            className={props.mode === "file" ? "chip active" : "chip"}
            aria-pressed={props.mode === "file"}
            onClick={props.chooseFile}
          >
            {t.uploadFileMode}
          </button>
        </div>
        {props.mode === "paste" ? (
          <>
            <label className="builder-label" htmlFor="pasted-material">
              {t.pastedMaterial}
            </label>
            <textarea
              id="pasted-material"
              className="builder-input builder-input-compact"
              rows={3}
              dir="auto"
              placeholder={t.pastedMaterialPlaceholder}
              value={props.text}
              onChange={(event) => props.paste(event.currentTarget.value)}
            />
            {props.present && (
              <button type="button" className="secondary material-done-button" onClick={props.closeEditor}>
                {t.materialDone}
              </button>
            )}
          </>
        ) : (
          <div className="sample-file-picker">
            <label className="secondary sample-file-button">
              {t.chooseMaterialFile}
              <input
                type="file"
                className="sample-file-input"
                accept={SAMPLE_FILE_ACCEPT}
                disabled={props.extracting}
                onChange={(event) => {
                  const file = event.currentTarget.files?.[0];
                  // The same file picked again is a new pick.
                  event.currentTarget.value = "";
                  if (file) props.upload(file);
                }}
              />
            </label>
            {props.extracting && (
              <p className="muted" role="status">
                {props.progress === "preparing_worker" ? t.preparingWorkerLabel : t.extractingMaterial}
              </p>
            )}
          </div>
        )}
      </section>
    );
  }

  if (props.present) {
    const uploaded = props.source === UPLOADED_MATERIAL;
    const shown = props.fileName !== "" ? props.fileName : props.text;
    return (
      <section className="builder-material-compact">
        <div className="builder-material-row">
          <strong>{uploaded ? t.uploadedMaterial : t.pastedMaterial}</strong>
          <span className="sample-file-name" dir="auto" title={shown}>
            {shown}
          </span>
          <span className="builder-material-actions">
            <button type="button" className="secondary" onClick={props.openEditor}>
              {t.replaceMaterial}
            </button>
            <button type="button" className="secondary" onClick={props.clear}>
              {t.clearMaterial}
            </button>
          </span>
        </div>
        <div className="length-mode-control" role="group" aria-label={t.builderKnowledgeBoundary}>
          {(["material_only", "material_plus_knowledge"] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              className={props.groundingMode === mode ? "chip active" : "chip"}
              aria-pressed={props.groundingMode === mode}
              onClick={() => props.setGroundingMode(mode)}
            >
              {mode === "material_only" ? t.builderMaterialOnly : t.builderMaterialPlusKnowledge}
            </button>
          ))}
        </div>
        {props.groundingMode === "material_plus_knowledge" && <p className="placeholder-note">{t.materialPlusKnowledgePermission}</p>}
        {props.truncated && <p className="placeholder-note">{t.materialTruncatedWarning}</p>}
      </section>
    );
  }

  return (
    <div className="builder-material-collapsed">
      <span>
        <strong>{t.studyMaterial}:</strong> {t.materialNone}
      </span>
      <button type="button" className="secondary" onClick={props.openEditor}>
        {t.addStudyMaterial}
      </button>
    </div>
  );
}
