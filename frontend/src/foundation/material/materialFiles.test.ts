// The cut of pasted text, the file checks, the Base64 of a file, and material extraction through the core's
// worker (local mode, the bridge's stand-in answering the command and emitting the job's events).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { setCloudMode } from "../mode";
import { bytesToBase64, capSampleText, checkSampleFile, extractMaterialFromFile, MAX_SAMPLE_FILE_BYTES, readSampleFile } from "./materialFiles";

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

describe("capSampleText", () => {
  it.each([
    ["50,000 emoji are kept whole", "😀".repeat(50_000), 50_000, false],
    ["50,001 emoji lose the last", "😀".repeat(50_001), 50_000, true],
    ["short text stays", "abc", 3, false],
  ])("%s", (_, text, codePoints, truncated) => {
    const capped = capSampleText(text);
    expect([[...capped.text].length, capped.truncated]).toEqual([codePoints, truncated]);
    expect(text.startsWith(capped.text)).toBe(true);
  });
});

describe("checkSampleFile", () => {
  it.each<[string, string, number, string]>([
    ["exam.pdf", PDF, MAX_SAMPLE_FILE_BYTES, "pdf"],
    ["deck.pptx", "", MAX_SAMPLE_FILE_BYTES, "pptx"],
    ["exam.pdf", PDF, MAX_SAMPLE_FILE_BYTES + 1, "sample_file_too_large"],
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
  // Past one chunk of the conversion and into the next, with both padding lengths and none; and over several.
  it.each([0, 1, 2, 3, 32_768, 32_768 + 1, 32_768 + 2, 100_001])("matches Node's Base64 for %i bytes", (length) => {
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
    setCloudMode(false);
    bridge = installFakeBridge();
  });
  afterEach(() => bridge.uninstall());

  const file = (name: string, type: string) => new File(["%PDF-1.4 text"], name, { type });

  it("sends the file under a material job id, passes on only its own job's progress and ends the subscription", async () => {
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
    expect(call.args.request).toEqual({
      jobId: expect.stringMatching(/^material:[0-9a-f-]{36}$/),
      fileName: "slides.pptx",
      mimeType: PPTX,
      bytes: btoa("%PDF-1.4 text"),
    });
    expect(bridge.subscriptions.size).toBe(0);
  });

  it.each<[string, unknown]>([
    ["an extra key", { text: "Cells", truncated: false, pages: 3 }],
    ["blank text", { text: "  \n", truncated: false }],
    // Blank as the core reads white space, which the language's own trim does not.
    ["text of other white space", { text: "\u0085\u3000", truncated: false }],
    ["no flag", { text: "Cells" }],
    ["a list", ["Cells", false]],
  ])("refuses an answer with %s", async (_name, answer) => {
    bridge.handle("extract_material_file", () => answer as never);
    await expect(extractMaterialFromFile(file("notes.pdf", PDF))).rejects.toThrow("invalid material extraction");
    expect(bridge.subscriptions.size).toBe(0);
  });

  it("passes the core's refusal on and refuses a file it would refuse without asking", async () => {
    bridge.handle("extract_material_file", () => {
      throw "no_extractable_text";
    });
    await expect(extractMaterialFromFile(file("scan.pdf", PDF))).rejects.toMatchObject({ message: "no_extractable_text" });
    const calls = bridge.calls.length;
    await expect(extractMaterialFromFile(file("notes.txt", "text/plain"))).rejects.toThrow("unsupported_sample_file_type");
    expect(bridge.calls.length).toBe(calls);
  });
});
