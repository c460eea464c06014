// Exports of a learning answer: the document the renderer receives, rendering through the account service
// (hosted) or the worker on this computer (`render_export`), the file names, and saving through the core's
// save dialog, which the page needs in both modes since it cannot write files itself.
import { AppError, invoke, listen, type Json, type SaveExportFileResult, type UnlistenFn, type WorkerMessage } from "../platform";
import { CloudError } from "../foundation/account-service/cloudErrors";
import { accountServiceUrl } from "../foundation/account-service/hostedAiClient";
import { bytesToBase64 } from "../foundation/material/materialFiles";
import { dataAccess } from "../foundation/dataAccess";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { learningResultText, type LearningChart, type LearningResult } from "../foundation/learning-service/learningOutputs";

export type ExportFormat = "pdf" | "pptx";
export const EXPORT_STYLES = ["classic", "warm", "dark"] as const;
export type ExportStyle = (typeof EXPORT_STYLES)[number];

export interface ExportDraftSection {
  id: string;
  heading?: string;
  blocks: string[];
  chart?: LearningChart;
}

/** What the workspace hands the export dialog. */
export interface ExportDocumentDraft {
  format: ExportFormat;
  title: string;
  rtl: boolean;
  sections: ExportDraftSection[];
}

export interface ExportSection {
  heading?: string;
  blocks: string[];
  chart?: LearningChart;
}

/** The renderer's input; `style` only for a presentation. */
export interface ExportDocument {
  format: ExportFormat;
  title: string;
  rtl: boolean;
  sections: ExportSection[];
  style?: ExportStyle;
}

export interface RenderedFile {
  /** Standard Base64. */
  bytes: string;
  suggestedName: string;
}

const FALLBACK_NAME = "learning-export";

/** The PDF of an answer: its plain text without the title line, in one section. */
export function pdfExportDraft(answer: LearningResult, language: string): ExportDocumentDraft {
  const text = learningResultText(answer, language);
  const firstBreak = text.indexOf("\n");
  const body = firstBreak < 0 ? "" : text.slice(firstBreak + 1).replace(/^\s+/, "");
  return { format: "pdf", title: answer.title, rtl: language === "he", sections: [{ id: "result", blocks: [body] }] };
}

/** A presentation of an outline: one slide per outline slide, with its chart. */
export function presentationExportDocument(outline: LearningResult, rtl: boolean): ExportDocumentDraft {
  return {
    format: "pptx",
    title: outline.title,
    rtl,
    sections: (outline.slides ?? []).map((slide, index) => ({
      id: `slide-${index}`,
      heading: slide.slideTitle,
      blocks: slide.bullets ?? [],
      ...(slide.chart ? { chart: slide.chart } : {}),
    })),
  };
}

/** The document as sent: keys in a fixed order, absent values left out, the draft's ids dropped. */
export function exportDocumentOf(draft: ExportDocumentDraft, style: ExportStyle): ExportDocument {
  const sections = draft.sections.map((section) => {
    const out: ExportSection = {} as ExportSection;
    if (section.heading !== undefined) out.heading = section.heading;
    out.blocks = section.blocks;
    if (section.chart) out.chart = section.chart;
    return out;
  });
  const document: ExportDocument = { format: draft.format, title: draft.title, rtl: draft.rtl, sections };
  if (draft.format === "pptx") document.style = style;
  return document;
}

/** A slug of the title in any script, with the format's extension. */
export function exportFileName(title: string, format: ExportFormat): string {
  const slug = title
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  return `${slug || FALLBACK_NAME}.${format}`;
}

/** The name the learner typed, with the format's extension in place of a typed one. */
export function finalExportFileName(name: string, format: ExportFormat): string {
  const stem = name.trim().replace(/\.(pdf|pptx)$/i, "");
  return `${stem || FALLBACK_NAME}.${format}`;
}

/** The file name a Content-Disposition header gives, else the fallback. */
export function fileNameFromContentDisposition(header: string | null, fallback: string): string {
  if (header === null) return fallback;
  const extended = /filename\*\s*=\s*utf-8''([^;]*)/i.exec(header);
  if (extended) {
    try {
      return decodeURIComponent(extended[1].trim());
    } catch {
      // Not percent-encoded UTF-8: the plain parameter may still name the file.
    }
  }
  const quoted = /(?:^|;)\s*filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header);
  if (quoted) return quoted[1].replace(/\\"/g, '"');
  const plain = /(?:^|;)\s*filename\s*=\s*([^;]*)/i.exec(header);
  if (plain) return plain[1].trim();
  return fallback;
}

const EXPORT_ERROR_CODES = new Set([
  "unauthorized",
  "forbidden",
  "too_large",
  "rate_limited",
  "cancelled",
  "unavailable",
  "provider_failed",
]);

/** The failure an error answer of the render route names; anything unknown is "provider_failed". */
export function exportErrorFromBody(body: string): CloudError {
  try {
    const parsed: unknown = JSON.parse(body.trim().split("\n", 1)[0]);
    const code = typeof parsed === "object" && parsed !== null ? (parsed as { code?: unknown }).code : undefined;
    if (typeof code === "string" && EXPORT_ERROR_CODES.has(code)) return new CloudError(code);
  } catch {
    // Unreadable: the service failed.
  }
  return new CloudError("provider_failed");
}

const exportAbortControllers = new Map<string, AbortController>();

/** The hosted renderer's file. */
async function renderExportHosted(document: ExportDocument, jobId: string, onProgress?: (message: string) => void): Promise<RenderedFile> {
  const user = getSignInAuth().currentUser;
  if (!user) throw new CloudError("unauthorized");
  const controller = new AbortController();
  exportAbortControllers.set(jobId, controller);
  try {
    onProgress?.("rendering");
    let response: Response;
    try {
      const url = accountServiceUrl("/v1/render-export");
      const token = await user.getIdToken();
      response = await fetch(url, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(document),
        signal: controller.signal,
      });
    } catch {
      throw new CloudError(controller.signal.aborted ? "cancelled" : "offline");
    }
    let bytes: Uint8Array;
    try {
      if (!response.ok) throw exportErrorFromBody(await response.text());
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (error) {
      if (controller.signal.aborted) throw new CloudError("cancelled");
      if (error instanceof CloudError) throw error;
      throw new CloudError("offline");
    }
    if (bytes.length === 0) throw new CloudError("provider_failed");
    return {
      bytes: bytesToBase64(bytes),
      suggestedName: fileNameFromContentDisposition(
        response.headers.get("Content-Disposition"),
        exportFileName(document.title, document.format),
      ),
    };
  } finally {
    if (exportAbortControllers.get(jobId) === controller) exportAbortControllers.delete(jobId);
  }
}

// The worker's answer is passed on by the core unchecked; a file without bytes would only fail after the
// learner had chosen where to save it.
function renderedFileOf(answer: unknown, document: ExportDocument): RenderedFile {
  const value = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  if (typeof value.bytes !== "string" || value.bytes === "") throw new AppError("export rendering returned no result");
  const suggestedName =
    typeof value.suggestedName === "string" && value.suggestedName.trim() !== ""
      ? value.suggestedName
      : exportFileName(document.title, document.format);
  return { bytes: value.bytes, suggestedName };
}

/** Where an export is rendered. */
export interface ExportRepository {
  render(document: ExportDocument, jobId: string, onProgress?: (message: string) => void): Promise<RenderedFile>;
  /** Stops the render of that job. */
  cancel(jobId: string): Promise<void>;
}

/** The worker on this computer. */
export const localExportRepository: ExportRepository = {
  async render(document, jobId, onProgress) {
    let unlisten: UnlistenFn | undefined;
    try {
      unlisten = await listen<WorkerMessage>("ai-generation-job", ({ payload }) => {
        if (payload?.jobId === jobId && payload.type === "progress" && payload.message) onProgress?.(payload.message);
      });
      const answer = await invoke("render_export", { request: { jobId, input: document as unknown as Json } });
      return renderedFileOf(answer, document);
    } finally {
      await unlisten?.();
    }
  },
  async cancel(jobId) {
    await invoke("cancel_job", { request: { jobId } });
  },
};

/** The account service's renderer; a cancel aborts its request. */
export const hostedExportRepository: ExportRepository = {
  render: renderExportHosted,
  cancel: async () => undefined,
};

/** Rendering, local or hosted as app/ chose. */
export const exportRepository = dataAccess({ local: localExportRepository, hosted: hostedExportRepository });

/** The rendered file of the document. */
export function renderExport(
  document: ExportDocument,
  jobId: string = `render-export-${crypto.randomUUID()}`,
  onProgress?: (message: string) => void,
): Promise<RenderedFile> {
  return exportRepository.calls.render(document, jobId, onProgress);
}

/** Stops the render of that job: a hosted request is aborted, a local job is cancelled in the core. */
export async function cancelRenderExport(jobId: string): Promise<void> {
  exportAbortControllers.get(jobId)?.abort();
  exportAbortControllers.delete(jobId);
  await exportRepository.calls.cancel(jobId);
}

/** Opens the save dialog and writes the file where the learner chose. */
export function saveExportFile(format: ExportFormat, suggestedName: string, bytes: string): Promise<SaveExportFileResult> {
  return invoke("save_export_file", { request: { format, suggestedName, bytes } });
}

/** The largest absolute value of the chart's points, at least 1: the full width of a bar. */
export function chartScale(chart: LearningChart): number {
  let scale = 1;
  for (const point of (chart as { points?: Array<Record<string, unknown>> }).points ?? []) {
    for (const key of ["value", "left", "right"]) {
      const v = point[key];
      if (typeof v === "number" && Number.isFinite(v)) scale = Math.max(scale, Math.abs(v));
    }
  }
  return scale;
}
