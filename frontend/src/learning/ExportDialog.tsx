import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { SaveExportFileResult } from "../platform";
import { useDictionary } from "../foundation/dictionary";
import { lineDirection, type TextDirection } from "../foundation/text";
import { useTextDirection } from "../foundation/preferenceStore";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { LearningChart } from "./LearningChart";
import {
  cancelRenderExport,
  EXPORT_STYLES,
  exportDocumentOf,
  exportFileName,
  finalExportFileName,
  renderExport,
  saveExportFile,
  type ExportDocumentDraft,
  type ExportStyle,
} from "./learningExport";
import "./learning.css";

export interface ExportDialogProps {
  request: ExportDocumentDraft;
  generationRunning: boolean;
  workerBusy: boolean;
  onCancel(): void;
  onSaved(result: SaveExportFileResult): void;
}

type Phase = "idle" | "rendering" | "saving";

const STYLE_LABELS = {
  classic: "learnStyleClassic",
  warm: "learnStyleWarm",
  dark: "learnStyleDark",
} as const satisfies Record<ExportStyle, string>;

/**
 * A text of the document, one line under the other, each line in the direction the PDF and the presentation
 * give it.
 */
function DirectedLines({ text, document }: { text: string; document: TextDirection }) {
  return text.split("\n").map((line, i) =>
    line.trim() === "" ? (
      <span key={i} className="learning-export-line learning-export-gap" />
    ) : (
      <span key={i} className="learning-export-line" dir={lineDirection(line, document)}>
        {line}
      </span>
    ),
  );
}

/** The direction of a text's first line that is not blank. */
function firstLineDirection(text: string, document: TextDirection): TextDirection {
  return lineDirection(text.split("\n").find((line) => line.trim() !== "") ?? "", document);
}

/** The preview of an export, its style and file name, and the render and save of the file. */
export function ExportDialog({ request, generationRunning, workerBusy, onCancel, onSaved }: ExportDialogProps) {
  const t = useDictionary();
  // The dialog takes the document's direction; its own labels read in the interface's.
  const uiDir = useTextDirection();
  const [fileName, setFileName] = useState(() => exportFileName(request.title, request.format));
  const fileNameField = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const field = fileNameField.current;
    if (!field) return;
    field.style.height = "auto";
    const borders = field.offsetHeight - field.clientHeight;
    if (field.scrollHeight > 0) field.style.height = `${field.scrollHeight + borders}px`;
  }, [fileName]);
  const [phase, setPhase] = useState<Phase>("idle");
  const [style, setStyle] = useState<ExportStyle>("classic");
  const [error, setError] = useState<unknown>(null);
  const shown = useRef(true);
  const runningJob = useRef<string | null>(null);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      const job = runningJob.current;
      runningJob.current = null;
      if (job) cancelRenderExport(job).catch(() => {});
    };
  }, []);

  const { format, title, rtl, sections } = request;
  const dir: TextDirection = rtl ? "rtl" : "ltr";

  const create = async () => {
    setPhase("rendering");
    setError(null);
    const jobId = `render-export-${crypto.randomUUID()}`;
    runningJob.current = jobId;
    try {
      const file = await renderExport(exportDocumentOf(request, style), jobId, () => {
        if (shown.current) setPhase("rendering");
      });
      if (!shown.current) return;
      // Rendered: closing from here on leaves the job alone, and an open save dialog stays open.
      runningJob.current = null;
      setPhase("saving");
      const name = finalExportFileName(fileName.trim() || file.suggestedName, format);
      const saved = await saveExportFile(format, name, file.bytes);
      if (!shown.current) return;
      if (!saved.cancelled) onSaved(saved);
    } catch (failure) {
      if (shown.current) setError(failure ?? "provider_failed");
    } finally {
      if (runningJob.current === jobId) runningJob.current = null;
      if (shown.current) setPhase("idle");
    }
  };

  const working = phase !== "idle";
  const disabled = working || workerBusy || fileName.trim() === "" || sections.length === 0;
  let action: string = format === "pdf" ? t.learnCreatePdf : t.learnDownloadPresentation;
  if (phase === "rendering") action = t.learnRendering;
  if (phase === "saving") action = t.learnOpeningSaveDialog;

  return (
    <main className="learning-export-preview" dir={rtl ? "rtl" : undefined}>
      <header>
        <div>
          <small dir={uiDir}>{t.learnExportPreview}</small>
          <h1 dir="auto">{title}</h1>
        </div>
        <button type="button" className="secondary" dir={uiDir} onClick={onCancel}>
          {t.learnCancel}
        </button>
      </header>
      <div className="learning-export-layout">
        <section className="learning-export-document" aria-labelledby="learning-export-preview-heading">
          <h2 id="learning-export-preview-heading" dir={uiDir}>{t.learnPreview}</h2>
          {format === "pptx" ? (
            <div className={`learning-export-deck learning-export-style-${style}`} dir={dir}>
              {sections.map((section, index) => (
                <article
                  key={section.id}
                  className={
                    section.chart && section.chart.type !== "flow"
                      ? "learning-export-slide learning-export-slide-charted"
                      : "learning-export-slide"
                  }
                >
                  <header>
                    <span className="learning-export-slide-index">
                      {index + 1} / {sections.length}
                    </span>
                    <h3 dir={lineDirection(section.heading ?? title, dir)}>{section.heading ?? title}</h3>
                  </header>
                  <div className="learning-export-slide-body">
                    <ul>
                      {section.blocks.map((block, i) => (
                        <li key={i} dir={firstLineDirection(block, dir)}>
                          <DirectedLines text={block} document={dir} />
                        </li>
                      ))}
                    </ul>
                    {section.chart ? <LearningChart chart={section.chart} /> : null}
                  </div>
                </article>
              ))}
            </div>
          ) : (
            <article className="learning-export-page" dir={dir}>
              <h3 dir={lineDirection(title, dir)}>{title}</h3>
              {sections.map((section) => (
                <section key={section.id}>
                  {section.heading !== undefined ? <h4 dir={lineDirection(section.heading, dir)}>{section.heading}</h4> : null}
                  {section.blocks.map((block, i) => (
                    <p key={i}>
                      <DirectedLines text={block} document={dir} />
                    </p>
                  ))}
                </section>
              ))}
            </article>
          )}
        </section>
        <div className="learning-export-settings" dir={uiDir}>
          <label>
            {t.learnFormat}
            <b>{format === "pdf" ? "PDF" : t.learnPresentation}</b>
          </label>
          {format === "pptx" ? (
            <fieldset disabled={working}>
              <legend>{t.learnPresentationStyle}</legend>
              {EXPORT_STYLES.map((name) => (
                <label key={name}>
                  <input
                    type="radio"
                    name="presentation-style"
                    value={name}
                    checked={style === name}
                    onChange={() => setStyle(name)}
                  />
                  {t[STYLE_LABELS[name]]}
                </label>
              ))}
            </fieldset>
          ) : null}
          <label>
            {t.learnFile}
            {/* A file name reads left to right, its extension at its end, in any language. It wraps and the
                field grows with it: a name longer than the column is shown whole, the extension too. */}
            <textarea
              ref={fileNameField}
              className="learning-export-file-name"
              dir="ltr"
              rows={1}
              spellCheck={false}
              value={fileName}
              disabled={working}
              onKeyDown={(event) => {
                if (event.key === "Enter") event.preventDefault();
              }}
              onChange={(event) => setFileName(event.target.value.replace(/[\r\n]+/g, ""))}
            />
          </label>
          {error !== null ? (
            <div className="learning-export-error">
              <TaskErrorLine error={error} prefix={t.learnExportErrorPrefix} />
            </div>
          ) : null}
          <button type="button" className="primary" disabled={disabled} onClick={() => void create()}>
            {action}
          </button>
          {workerBusy ? (
            <p className="learning-generation-wait" role="status">
              {generationRunning ? t.learnWaitForGeneration : t.learnWorkingOnIt}
            </p>
          ) : null}
        </div>
      </div>
    </main>
  );
}
