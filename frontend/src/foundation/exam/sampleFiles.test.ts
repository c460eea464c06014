// The file checks, the Base64 of a file, and material extraction through the core's worker (local mode,
// the bridge's stand-in answering the command and emitting the job's events).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { bytesToBase64, checkSampleFile, extractMaterialFromFile, readSampleFile, SAMPLE_FILE_MAX_BYTES } from "./sampleFiles";

const PDF = "application/pdf";
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const PPTX = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

const outcome = (run: () => unknown) => {
  try {
    return run();
  } catch (error) {
    return (error as Error).message;
  }
};

describe("checkSampleFile", () => {
  it.each<[string, string, number, string]>([
    ["exam.pdf", PDF, SAMPLE_FILE_MAX_BYTES, "pdf"],
    ["exam.pdf", PDF, SAMPLE_FILE_MAX_BYTES + 1, "sample_file_too_large"],
    ["exam.PDF", "", 10, "pdf"],
    ["notes.DOCX", "application/octet-stream", 10, "docx"],
    ["lesson.docx", DOCX, 10, "docx"],
    ["slides.pptx", PPTX, 10, "pptx"],
    ["exam.pdf", "text/plain", 10, "unsupported_sample_file_type"],
    ["exam.pdf", "application/x-pdf", 10, "unsupported_sample_file_type"],
    ["exam.docx", PDF, 10, "unsupported_sample_file_type"],
    ["notes.txt", "", 10, "unsupported_sample_file_type"],
    ["exam.pdf.txt", "", 10, "unsupported_sample_file_type"],
    ["pdf", "", 10, "unsupported_sample_file_type"],
    [".pdf", PDF, 10, "unsupported_sample_file_type"],
  ])("%s (%s, %i bytes): %s", (name, type, size, expected) => {
    expect(outcome(() => checkSampleFile({ name, type, size }))).toBe(expected);
  });
});

describe("bytesToBase64", () => {
  // Past one chunk of the conversion and into the next, with both padding lengths and none.
  it.each([0, 1, 2, 3, 32_768, 32_768 + 1, 32_768 + 2])("matches Node's Base64 for %i bytes", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + (i >> 8)) & 0xff);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("reads a file as its name, its type and its bytes", async () => {
    const bytes = Uint8Array.from([0, 255, 128, 37, 10]);
    const request = await readSampleFile(new File([bytes], "Part A.pdf", { type: PDF }));
    expect(request).toEqual({ fileName: "Part A.pdf", mimeType: PDF, bytes: Buffer.from(bytes).toString("base64") });
  });
});

describe("extractMaterialFromFile in local mode", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => bridge.uninstall());

  const file = (name: string, type: string) => new File(["%PDF-1.4 text"], name, { type });

  it("asks the core under a material job id, passes on only its own job's progress and ends the subscription", async () => {
    const seen: string[] = [];
    bridge.handle("extract_material_file", ({ request }) => {
      bridge.emit("ai-generation-job", { jobId: "material:other", type: "progress", message: "not mine" });
      bridge.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "preparing_worker" });
      bridge.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "" });
      return { text: "Photosynthesis turns light into sugar.", truncated: true };
    });
    const material = await extractMaterialFromFile(file("slides.pptx", PPTX), (message) => seen.push(message));
    expect(material).toEqual({ text: "Photosynthesis turns light into sugar.", truncated: true });
    expect(seen).toEqual(["preparing_worker"]);
    const call = bridge.calls.find((c) => c.command === "extract_material_file")!;
    const request = call.args.request as Record<string, unknown>;
    expect(Object.keys(request).sort()).toEqual(["bytes", "fileName", "jobId", "mimeType"]);
    expect(request.jobId).toMatch(/^material:[0-9a-f-]{36}$/);
    expect(bridge.subscriptions.size).toBe(0);
  });

  it.each<[string, unknown, string]>([
    ["an extra key", { text: "Cells", truncated: false, pages: 3 }, "invalid material extraction"],
    ["blank text", { text: "  \n", truncated: false }, "invalid material extraction"],
    ["no flag", { text: "Cells" }, "invalid material extraction"],
  ])("refuses an answer with %s", async (_name, answer, expected) => {
    bridge.handle("extract_material_file", () => answer as never);
    await expect(extractMaterialFromFile(file("notes.pdf", PDF))).rejects.toThrow(expected);
    expect(bridge.subscriptions.size).toBe(0);
  });

  it("passes the core's refusal on and refuses a file it would refuse without asking", async () => {
    bridge.handle("extract_material_file", () => {
      throw "no_extractable_text";
    });
    await expect(extractMaterialFromFile(file("scan.pdf", PDF))).rejects.toBe("no_extractable_text");
    const calls = bridge.calls.length;
    await expect(extractMaterialFromFile(file("notes.txt", "text/plain"))).rejects.toThrow("unsupported_sample_file_type");
    expect(bridge.calls.length).toBe(calls);
  });
});
