// A learner's document (a sample exam or study material, PDF, DOCX or PPTX) and pasted material: the checks a
// file passes before any request, its content as Base64, the text taken out of it (`MaterialRepository`: by the
// account service in hosted mode, by the core's worker in local mode), and pasted text cut to what a request may carry. The
// builder, the sample screens and the learning workspace all read files through here.
import { AppError, errorTextOf, invoke, listen, type PreparedMaterial, type WorkerMessage } from "../../platform";
import { screenTextOf } from "../account-service/cloudErrors";
import { accountServiceBase } from "../account-service/hostedAiClient";
import type { Dictionary } from "../dictionary";
import { isBlank } from "../exam/whiteSpace";
import { dataAccess } from "../dataAccess";
import { getSignInAuth } from "../sign-in/signInAuth";
import { isRecord } from "../records";

/** Code points of material a request carries at most. */
export const SAMPLE_TEXT_LIMIT = 50_000;
/** 15 MiB: the most a sample or material file may hold. */
export const MAX_SAMPLE_FILE_BYTES = 15_728_640;

export type SampleFileKind = "pdf" | "docx" | "pptx";

const KIND_MEDIA_TYPES: Readonly<Record<SampleFileKind, string>> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

/** What the file inputs of samples and material offer to pick. */
export const SAMPLE_FILE_ACCEPT = `.pdf,.docx,${KIND_MEDIA_TYPES.pdf},${KIND_MEDIA_TYPES.docx}`;

const GENERATION_EVENT = "ai-generation-job";

/** A file as the requests carry it. */
export interface SampleFileRequest {
  fileName: string;
  /** The browser's type of the file; possibly empty. */
  mimeType: string;
  /** The content in standard Base64. */
  bytes: string;
}

export type ProgressHandler = (message: string) => void;

const fail = (code: string) => new AppError(code);

/** The first 50,000 code points (a character outside the basic plane counts once). */
export function capSampleText(text: string): PreparedMaterial {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === SAMPLE_TEXT_LIMIT) return { text: text.slice(0, end), truncated: true };
    count += 1;
    end += ch.length;
  }
  return { text, truncated: false };
}

// After the last ".", ASCII letters lower-cased; a name whose only "." starts it has none, as the core reads it.
function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

/** The file's kind; throws "sample_file_too_large" or "unsupported_sample_file_type". */
export function checkSampleFile(file: Pick<File, "name" | "size" | "type">): SampleFileKind {
  if (file.size > MAX_SAMPLE_FILE_BYTES) throw fail("sample_file_too_large");
  const kind = extensionOf(file.name) as SampleFileKind;
  if (!Object.hasOwn(KIND_MEDIA_TYPES, kind)) throw fail("unsupported_sample_file_type");
  const type = file.type;
  if (type !== "" && type !== "application/octet-stream" && type !== KIND_MEDIA_TYPES[kind]) throw fail("unsupported_sample_file_type");
  return kind;
}

// Spreading a whole file into one call would overrun the engine's limit on arguments.
const BASE64_CHUNK = 0x8000;

/** Standard Base64 with padding. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += BASE64_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_CHUNK));
  }
  return btoa(binary);
}

export async function readFileBase64(file: Blob): Promise<string> {
  try {
    return bytesToBase64(new Uint8Array(await file.arrayBuffer()));
  } catch {
    throw fail("sample_file_read_failed");
  }
}

/** The checks first: nothing is read of a file that would be refused. */
export async function readSampleFile(file: File): Promise<SampleFileRequest> {
  checkSampleFile(file);
  return { fileName: file.name, mimeType: file.type, bytes: await readFileBase64(file) };
}

/** Exactly {text, truncated}, the text not blank; else "invalid material extraction". */
export function checkExtractedMaterial(value: unknown): PreparedMaterial {
  if (!isRecord(value)) throw fail("invalid material extraction");
  const keys = Object.keys(value);
  const { text, truncated } = value;
  if (keys.length !== 2 || typeof text !== "string" || isBlank(text) || typeof truncated !== "boolean")
    throw fail("invalid material extraction");
  return { text, truncated };
}

function firstLineJson(body: string): Record<string, unknown> {
  const line = body.trim().split("\n", 1)[0] ?? "";
  if (line === "") return {};
  try {
    const parsed: unknown = JSON.parse(line);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

// The one place a failure's code is read out of a text: the service's refusal words it freely.
/* eslint-disable no-restricted-syntax */
function refusalCode(status: number, answer: Record<string, unknown>): string {
  const said = [answer.message, answer.error, answer.code].find((value) => typeof value === "string") as string | undefined;
  const text = said ?? "";
  if (status === 413 || text.includes("too_large")) return "sample_file_too_large";
  if (text.includes("no_extractable_text")) return "no_extractable_text";
  if (text.includes("unsupported_sample_file_type")) return "unsupported_sample_file_type";
  return "sample_file_read_failed";
}
/* eslint-enable no-restricted-syntax */

/** The file's text from the account service. */
export async function extractMaterialHosted(request: SampleFileRequest): Promise<PreparedMaterial> {
  const base = accountServiceBase();
  const user = getSignInAuth().currentUser;
  if (base === "" || !user) throw fail("sample_file_read_failed");
  let status: number;
  let body: string;
  try {
    const token = await user.getIdToken();
    const response = await fetch(`${base}/v1/extract-material`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(request),
    });
    status = response.status;
    body = await response.text();
  } catch {
    throw fail("sample_file_read_failed");
  }
  const answer = firstLineJson(body);
  if (status < 200 || status > 299) throw fail(refusalCode(status, answer));
  return checkExtractedMaterial(answer);
}

/**
 * Runs `body` while the progress messages of the core's job `jobId` go to `onProgress`; the subscription
 * ends with it, whatever its outcome.
 */
export async function withJobProgress<T>(jobId: string, onProgress: ProgressHandler, body: () => Promise<T>): Promise<T> {
  const unlisten = await listen<WorkerMessage>(GENERATION_EVENT, ({ payload }) => {
    if (payload?.jobId === jobId && payload.type === "progress" && payload.message) onProgress(payload.message);
  });
  try {
    return await body();
  } finally {
    await unlisten();
  }
}

/** The file's text from the core's worker, under the caller's job id. */
export async function extractMaterialLocal(jobId: string, request: SampleFileRequest): Promise<PreparedMaterial> {
  return checkExtractedMaterial(await invoke("extract_material_file", { request: { jobId, ...request } }));
}

/** Where a file's text is taken out. */
export interface MaterialRepository {
  /** The file's text, taken out under the caller's job id (the account service needs none). */
  extract(jobId: string, request: SampleFileRequest): Promise<PreparedMaterial>;
  /** The same, with its progress texts ("preparing_worker", "extracting_material") going to onProgress. */
  extractReporting(jobId: string, request: SampleFileRequest, onProgress: ProgressHandler): Promise<PreparedMaterial>;
  /** Runs `body` while the progress of the core's job `jobId` goes to onProgress; the service runs no such job. */
  followJob<T>(jobId: string, onProgress: ProgressHandler, body: () => Promise<T>): Promise<T>;
}

export const localMaterialRepository: MaterialRepository = {
  extract: extractMaterialLocal,
  extractReporting: (jobId, request, onProgress) => withJobProgress(jobId, onProgress, () => extractMaterialLocal(jobId, request)),
  followJob: withJobProgress,
};

export const hostedMaterialRepository: MaterialRepository = {
  extract: (_jobId, request) => extractMaterialHosted(request),
  async extractReporting(_jobId, request, onProgress) {
    onProgress("extracting_material");
    return extractMaterialHosted(request);
  },
  followJob: (_jobId, _onProgress, body) => body(),
};

/** Taking text out of files, local or hosted as app/ chose. */
export const materialRepository = dataAccess({ local: localMaterialRepository, hosted: hostedMaterialRepository });

/** The text of a PDF, DOCX or PPTX file, at most 50,000 code points; its progress texts go to onProgress. */
export async function extractMaterialFromFile(file: File, onProgress: ProgressHandler = () => {}): Promise<PreparedMaterial> {
  const request = await readSampleFile(file);
  return materialRepository.calls.extractReporting(`material:${crypto.randomUUID()}`, request, onProgress);
}

/** A material file's own failures, as the learning screens word them. */
export function materialFileTexts(t: Dictionary): Record<string, string> {
  return {
    sample_file_too_large: t.learnMaterialFileTooLarge,
    unsupported_sample_file_type: t.learnUnsupportedMaterialFile,
    no_extractable_text: t.learnNoExtractableMaterial,
    [PASSWORD_PROTECTED_FILE]: t.passwordProtectedFile,
  };
}

/**
 * The key of a PDF refused for its password in the tables of file failures. The worker refuses it as a file that
 * could not be read, with that reason ("sample_file_read_failed: the PDF is password-protected"); the learner is
 * told the reason, which they can act on.
 */
export const PASSWORD_PROTECTED_FILE = "sample_file_password_protected";
const PASSWORD_PROTECTED_REFUSAL = "sample_file_read_failed: the PDF is password-protected";

/** A file failure's entry in a screen's table (keyed by failure code, and PASSWORD_PROTECTED_FILE). */
export function fileFailureTextOf<T extends string>(failure: unknown, table: Readonly<Record<string, T>>): T | undefined {
  if (errorTextOf(failure) === PASSWORD_PROTECTED_REFUSAL && Object.hasOwn(table, PASSWORD_PROTECTED_FILE))
    return table[PASSWORD_PROTECTED_FILE];
  return screenTextOf(failure, table);
}
