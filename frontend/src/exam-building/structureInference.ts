// The structure of a sample exam (its sections, answer style and language), inferred by the AI from pasted
// text or from a PDF or DOCX file: through the account service when the hosted AI serves the account, else
// through the core's worker with the model server on this computer.
import { runHostedOrLocalJob } from "../foundation/account-service/hostedAiClient";
import {
  checkSampleFile,
  materialRepository,
  readSampleFile,
  type ProgressHandler,
  type SampleFileRequest,
} from "../foundation/material/materialFiles";
import { requireAccountId } from "../foundation/sign-in/signInAuth";
import { invoke, type Json } from "../platform";
import { capSampleText, validateInferredStructure, type InferredStructureShape } from "./templateModel";

const INFER_ROUTE = "/v1/infer-structure";
const materials = materialRepository.calls;

export interface SampleTextRequest {
  sampleText: string;
  truncated: boolean;
}

export type InferenceKind = "infer_structure" | "infer_structure_file";

/** Sent when a file's text is being taken out before the hosted inference. */
export const EXTRACTING_SAMPLE = "extracting_sample";

/**
 * The sample's structure, checked. A file goes to the hosted route as its text, taken out first (by the
 * service in hosted mode, by the core otherwise) and cut to the limit.
 */
export async function inferStructure(
  request: SampleTextRequest | SampleFileRequest,
  onProgress: ProgressHandler = () => {},
  kind: InferenceKind = "infer_structure",
): Promise<InferredStructureShape> {
  const jobId = `infer:${crypto.randomUUID()}`;
  // The file's extraction runs under this job id too; while it runs, its own messages say nothing useful.
  let extracting = false;
  const progress = (message: string) => {
    if (!extracting) onProgress(message);
  };

  const run = async () => {
    const body =
      kind === "infer_structure"
        ? (request as unknown as Json)
        : async (): Promise<Json> => {
            onProgress(EXTRACTING_SAMPLE);
            extracting = true;
            try {
              const file = request as SampleFileRequest;
              const material = await materials.extract(jobId, file);
              const capped = capSampleText(material.text);
              return { sampleText: capped.text, truncated: material.truncated || capped.truncated };
            } finally {
              extracting = false;
            }
          };
    const outcome = await runHostedOrLocalJob(INFER_ROUTE, body, onProgress);
    if (outcome.hosted) return validateInferredStructure(outcome.payload);
    const accountId = requireAccountId();
    const answer =
      kind === "infer_structure"
        ? await invoke("infer_structure", { request: { jobId, accountId, ...(request as SampleTextRequest) } })
        : await invoke("infer_structure_file", { request: { jobId, accountId, ...(request as SampleFileRequest) } });
    return validateInferredStructure(answer);
  };

  return materials.followJob(jobId, progress, run);
}

export function inferStructureFromText(text: string, onProgress?: ProgressHandler): Promise<InferredStructureShape> {
  const capped = capSampleText(text);
  return inferStructure({ sampleText: capped.text, truncated: capped.truncated }, onProgress);
}

/** PDF or DOCX only: a presentation holds no exam. */
export async function inferStructureFromFile(file: File, onProgress?: ProgressHandler): Promise<InferredStructureShape> {
  if (checkSampleFile(file) === "pptx") throw new Error("unsupported_sample_file_type");
  return inferStructure(await readSampleFile(file), onProgress, "infer_structure_file");
}
