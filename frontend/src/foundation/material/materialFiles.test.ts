import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { setCloudMode } from "../mode";
import { capSampleText, checkExtractedMaterial, checkSampleFile, extractMaterialFromFile, MAX_SAMPLE_FILE_BYTES } from "./materialFiles";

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
  const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  it.each<[string, number, string, string]>([
    ["notes.PDF", 10, "", "pdf"],
    ["notes.pdf", 10, "application/octet-stream", "pdf"],
    ["essay.docx", 10, DOCX, "docx"],
    ["deck.pptx", MAX_SAMPLE_FILE_BYTES, "", "pptx"],
    ["notes.pdf", 10, "text/plain", "unsupported_sample_file_type"],
    ["essay.docx", 10, "application/pdf", "unsupported_sample_file_type"],
    ["notes.txt", 10, "", "unsupported_sample_file_type"],
    ["pdf", 10, "application/pdf", "unsupported_sample_file_type"],
    ["big.pdf", MAX_SAMPLE_FILE_BYTES + 1, "application/pdf", "sample_file_too_large"],
  ])("%s of %i bytes typed %j: %s", (name, size, type, outcome) => {
    let got: string;
    try {
      got = checkSampleFile({ name, size, type });
    } catch (error) {
      got = (error as Error).message;
    }
    expect(got).toBe(outcome);
  });

  it.each<[string, unknown]>([
    ["an extra key", { text: "a", truncated: false, pages: 3 }],
    ["blank text", { text: "  ", truncated: false }],
    ["no flag", { text: "a" }],
    ["a list", ["a", false]],
  ])("refuses an extraction with %s", (_, value) => {
    expect(() => checkExtractedMaterial(value)).toThrow("invalid material extraction");
  });
});

describe("extractMaterialFromFile on this computer", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    setCloudMode(false);
    fake = installFakeBridge();
  });
  afterEach(() => fake.uninstall());

  it("sends the file to the core in Base64, passes its own progress on and checks the answer", async () => {
    fake.handle("extract_material_file", ({ request }) => {
      fake.emit("ai-generation-job", { jobId: "material:someone-else", type: "progress", message: "x" });
      fake.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "preparing_worker" });
      return { text: "Photosynthesis", truncated: false };
    });
    const progress: string[] = [];
    const file = new File(["%PDF-1.4"], "notes.pdf", { type: "application/pdf" });
    expect(await extractMaterialFromFile(file, (m) => progress.push(m))).toEqual({ text: "Photosynthesis", truncated: false });
    const { request } = fake.calls.find((c) => c.command === "extract_material_file")!.args as {
      request: Record<string, string>;
    };
    expect(request.jobId).toMatch(/^material:[0-9a-f-]{36}$/);
    expect([request.fileName, request.mimeType, request.bytes, "accountId" in request]).toEqual([
      "notes.pdf",
      "application/pdf",
      btoa("%PDF-1.4"),
      false,
    ]);
    expect(progress).toEqual(["preparing_worker"]);
    expect(fake.subscriptions.size).toBe(0);
  });

  it("refuses a file of the wrong kind before calling the core", async () => {
    await expect(extractMaterialFromFile(new File(["x"], "notes.txt"))).rejects.toThrow("unsupported_sample_file_type");
    expect(fake.calls).toEqual([]);
  });
});
