// Study material from the learner: pasted text cut to what a request may carry, and the text of an uploaded
// PDF, Word or PowerPoint file, read by the account service (hosted) or by the worker on this computer.
import { invoke, listen, type UnlistenFn, type WorkerMessage } from "../../platform";
import { accountServiceBase } from "../account-service/hostedAiClient";
import { isCloudMode } from "../mode";
import { getSignInAuth } from "../sign-in/signInAuth";

/** Code points of material a request carries at most. */
export const SAMPLE_TEXT_LIMIT = 50_000;
export const MAX_SAMPLE_FILE_BYTES = 15_728_640;

export type SampleFileKind = "pdf" | "docx" | "pptx";

const GENERIC_TYPES = ["", "application/octet-stream"];
const KIND_TYPES: Record<SampleFileKind, string> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

export interface CappedText {
  text: string;
  truncated: boolean;
}

/** The first 50,000 code points (a character outside the basic plane counts once). */
export function capSampleText(text: string): CappedText {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === SAMPLE_TEXT_LIMIT) return { text: text.slice(0, end), truncated: true };
    count += 1;
    end += ch.length;
  }
  return { text, truncated: false };
}

/** The kind of an upload by its extension and browser type; fails with the reason's code. */
export function checkSampleFile(file: Pick<File, "name" | "size" | "type">): SampleFileKind {
  if (file.size > MAX_SAMPLE_FILE_BYTES) throw new Error("sample_file_too_large");
  const dot = file.name.lastIndexOf(".");
  const extension = dot < 0 ? "" : file.name.slice(dot + 1).toLowerCase();
  if (Object.hasOwn(KIND_TYPES, extension)) {
    const kind = extension as SampleFileKind;
    if (file.type === KIND_TYPES[kind] || GENERIC_TYPES.includes(file.type)) return kind;
  }
  throw new Error("unsupported_sample_file_type");
}

/** The file's bytes in standard Base64 (the part of its data URL after the first comma). */
export function readFileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      const comma = url.indexOf(",");
      if (comma < 0) reject(new Error("sample_file_read_failed"));
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error("sample_file_read_failed"));
    reader.readAsDataURL(file);
  });
}

export interface SampleFileRequest {
  fileName: string;
  mimeType: string;
  bytes: string;
}

export async function readSampleFile(file: File): Promise<SampleFileRequest> {
  checkSampleFile(file);
  let bytes: string;
  try {
    bytes = await readFileBase64(file);
  } catch {
    throw new Error("sample_file_read_failed");
  }
  return { fileName: file.name, mimeType: file.type, bytes };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Exactly {text (not blank), truncated}; anything else is refused. */
export function checkExtractedMaterial(value: unknown): CappedText {
  if (
    !isObject(value) ||
    Object.keys(value).length !== 2 ||
    typeof value.text !== "string" ||
    value.text.trim() === "" ||
    typeof value.truncated !== "boolean"
  )
    throw new Error("invalid material extraction");
  return { text: value.text, truncated: value.truncated };
}

function firstLineJson(body: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(body.trim().split("\n", 1)[0] || "{}");
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** The account service's extraction of an upload's text. */
export async function extractMaterialHosted(request: SampleFileRequest): Promise<CappedText> {
  const base = accountServiceBase();
  const user = getSignInAuth().currentUser;
  if (base === "" || !user) throw new Error("sample_file_read_failed");
  let response: Response;
  let body: string;
  try {
    response = await fetch(`${base}/v1/extract-material`, {
      method: "POST",
      headers: { Authorization: `Bearer ${await user.getIdToken()}`, "Content-Type": "application/json" },
      body: JSON.stringify(request),
    });
    body = await response.text();
  } catch {
    throw new Error("sample_file_read_failed");
  }
  const answer = firstLineJson(body);
  if (!response.ok) {
    const said = [answer.message, answer.error, answer.code].find((v) => typeof v === "string") as string | undefined;
    const text = said ?? "";
    if (response.status === 413 || text.includes("too_large")) throw new Error("sample_file_too_large");
    if (text.includes("no_extractable_text")) throw new Error("no_extractable_text");
    if (text.includes("unsupported_sample_file_type")) throw new Error("unsupported_sample_file_type");
    throw new Error("sample_file_read_failed");
  }
  return checkExtractedMaterial(answer);
}

/**
 * The text of an uploaded PDF, DOCX or PPTX file, at most 50,000 code points. Progress texts of the job
 * ("preparing_worker", "extracting_material") go to onProgress.
 */
export async function extractMaterialFromFile(file: File, onProgress?: (message: string) => void): Promise<CappedText> {
  const request = await readSampleFile(file);
  if (isCloudMode()) {
    onProgress?.("extracting_material");
    return extractMaterialHosted(request);
  }
  const jobId = `material:${crypto.randomUUID()}`;
  let unlisten: UnlistenFn | undefined;
  try {
    unlisten = await listen<WorkerMessage>("ai-generation-job", ({ payload }) => {
      if (payload?.jobId === jobId && payload.type === "progress" && payload.message) onProgress?.(payload.message);
    });
    return checkExtractedMaterial(await invoke("extract_material_file", { request: { jobId, ...request } }));
  } finally {
    await unlisten?.();
  }
}
