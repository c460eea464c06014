// The routes that read a learner's sample exam or study material: the structure of a sample, streamed as
// the hosted AI routes stream, and the text of an uploaded file. Their answers follow settings a test
// replaces; without them every sample has the same two sections and every file the same text.

const INFER_PATH = "/v1/infer-structure";
const EXTRACT_PATH = "/v1/extract-material";
const MAX_FILE_BYTES = 15_728_640;
const KINDS = ["pdf", "docx", "pptx"];

export const AUTHORING_DEFAULTS = {
  // The inferred structure; its `truncated` is the request's unless the setting says true.
  structure: {
    sections: [
      { title: "Vocabulary", type: "multiple_choice", count: 8 },
      { title: "Reading", type: "reading_comprehension", count: 4 },
    ],
    answerStyleNotes: null,
    detectedLanguage: "en",
    truncated: false,
  },
  progress: ["reading_sample", "inferring_sections"],
  // The text of every file; `Text of <name>` when absent.
  material: undefined,
  // An error code every extraction answers with instead (status 422).
  materialError: undefined,
};

export function createAuthoring() {
  let settings = { ...AUTHORING_DEFAULTS };

  function configure(next) {
    if (typeof next !== "object" || next === null || Array.isArray(next)) throw new Error("authoring settings are an object");
    const unknown = Object.keys(next).filter((key) => !(key in AUTHORING_DEFAULTS));
    if (unknown.length) throw new Error(`unknown authoring settings: ${unknown.join(", ")}`);
    settings = { ...AUTHORING_DEFAULTS, ...next };
  }

  function infer(body) {
    if (typeof body?.sampleText !== "string" || body.sampleText.trim() === "" || typeof body.truncated !== "boolean")
      return { status: 400, json: { code: "invalid_request" } };
    const payload = { ...settings.structure, truncated: settings.structure.truncated === true || body.truncated };
    return { lines: [...settings.progress.map((message) => ({ type: "progress", message })), { type: "result", payload }] };
  }

  function extract(body) {
    const { fileName, mimeType, bytes } = body ?? {};
    if (typeof fileName !== "string" || typeof mimeType !== "string" || typeof bytes !== "string")
      return { status: 400, json: { error: "invalid_request" } };
    const kind = fileName.includes(".") ? fileName.slice(fileName.lastIndexOf(".") + 1).toLowerCase() : "";
    if (!KINDS.includes(kind)) return { status: 415, json: { error: "unsupported_sample_file_type" } };
    if (Buffer.from(bytes, "base64").length > MAX_FILE_BYTES) return { status: 413, json: { error: "sample_file_too_large" } };
    if (settings.materialError !== undefined) return { status: 422, json: { error: settings.materialError } };
    return { status: 200, json: settings.material ?? { text: `Text of ${fileName}`, truncated: false } };
  }

  return {
    configure,
    reset: () => configure({}),
    /** The answer of an authoring route, or null for any other request. */
    handle(request) {
      if (request.method !== "POST") return null;
      if (request.path === INFER_PATH) return infer(request.json);
      if (request.path === EXTRACT_PATH) return extract(request.json);
      return null;
    },
  };
}
