// @vitest-environment node
// Samples and material in hosted mode, over real HTTP against the account service of the test kit, which
// checks every bearer token with the identity-service emulator the client signed in to.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { extractMaterialFromFile, extractMaterialHosted } from "../foundation/material/materialFiles";
import { setCloudMode } from "../foundation/mode";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { EXTRACTING_SAMPLE, inferStructureFromFile, inferStructureFromText } from "./structureInference";

let service: AccountService;

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  await createTestAccount("hosted-samples");
  setCloudMode(true);
}, 90_000);

afterAll(() => {
  setCloudMode(false);
});

const pdf = (name = "sample.pdf") => new File([Buffer.from("%PDF-1.4 Part A")], name, { type: "application/pdf" });
const request = { fileName: "notes.pdf", mimeType: "application/pdf", bytes: Buffer.from("%PDF").toString("base64") };
const failure = (call: Promise<unknown>) => call.then(() => "no failure", (error: Error) => error.message);

describe("extractMaterialHosted", () => {
  it("sends the file with the bearer token and answers its text", async () => {
    service.authoring({ material: { text: "Cells divide.", truncated: true } });
    expect(await extractMaterialHosted(request)).toEqual({ text: "Cells divide.", truncated: true });
    const [sent] = service.requests();
    expect([sent.method, sent.path, sent.body, sent.authorization?.startsWith("Bearer ")]).toEqual(["POST", "/v1/extract-material", request, true]);
  });

  it.each<[string, { status?: number; json?: unknown; body?: string; contentType?: string }, string]>([
    ["413 without a body", { status: 413, body: "" }, "sample_file_too_large"],
    ["a too_large code", { status: 400, json: { code: "payload_too_large" } }, "sample_file_too_large"],
    ["no text in the file", { status: 422, json: { error: "no_extractable_text" } }, "no_extractable_text"],
    ["an unsupported file", { status: 415, json: { message: "unsupported_sample_file_type: .txt" } }, "unsupported_sample_file_type"],
    ["a gateway page", { status: 502, body: "<html>Bad gateway</html>", contentType: "text/html" }, "sample_file_read_failed"],
    ["an extra key", { json: { text: "Cells", truncated: false, pages: 3 } }, "invalid material extraction"],
    ["a blank text", { json: { text: " ", truncated: false } }, "invalid material extraction"],
  ])("maps %s", async (_name, reply, expected) => {
    service.script({ rules: [{ match: { path: "/v1/extract-material" }, reply }] });
    expect(await failure(extractMaterialHosted(request))).toBe(expected);
  });

  it("fails to read without an account service, and extracts a file with its progress note", async () => {
    vi.stubEnv("AUTH_SERVICE_URL", "");
    expect(await failure(extractMaterialHosted(request))).toBe("sample_file_read_failed");
    vi.stubEnv("AUTH_SERVICE_URL", service.origin);
    const seen: string[] = [];
    expect(await extractMaterialFromFile(pdf("notes.pdf"), (m) => seen.push(m))).toEqual({ text: "Text of notes.pdf", truncated: false });
    expect(seen).toEqual(["extracting_material"]);
  });
});

describe("structure inference in hosted mode", () => {
  it("sends pasted text cut to 50,000 code points, with its progress", async () => {
    const seen: string[] = [];
    const text = "😀".repeat(60_000);
    const structure = await inferStructureFromText(text, (m) => seen.push(m));
    expect(structure).toEqual({
      sections: [
        { title: "Vocabulary", type: "multiple_choice", count: 8 },
        { title: "Reading", type: "reading_comprehension", count: 4 },
      ],
      detectedLanguage: "en",
      truncated: true,
    });
    expect(seen).toEqual(["reading_sample", "inferring_sections"]);
    const [sent] = service.requests();
    const body = sent.body as { sampleText: string; truncated: boolean };
    expect([sent.path, Array.from(body.sampleText).length, body.truncated]).toEqual(["/v1/infer-structure", 50_000, true]);
  });

  it("takes a file's text out first and infers from it, carrying the extraction's cut", async () => {
    service.authoring({ material: { text: "Part A: choose the answer.", truncated: true } });
    const seen: string[] = [];
    const structure = await inferStructureFromFile(pdf(), (m) => seen.push(m));
    expect(structure.truncated).toBe(true);
    expect(seen[0]).toBe(EXTRACTING_SAMPLE);
    expect(service.requests().map((r) => [r.path, r.path === "/v1/infer-structure" ? r.body : null])).toEqual([
      ["/v1/extract-material", null],
      ["/v1/infer-structure", { sampleText: "Part A: choose the answer.", truncated: true }],
    ]);
  });

  it("refuses a structure of the wrong shape, and a presentation before any request", async () => {
    service.authoring({ structure: { sections: [{ title: "Gaps", type: "sentence_completion", count: 3 }], detectedLanguage: "en", truncated: false } });
    expect(await failure(inferStructureFromText("Part A"))).toBe("invalid inferred structure");
    const slides = new File(["x"], "deck.pptx", { type: "" });
    expect(await failure(inferStructureFromFile(slides))).toBe("unsupported_sample_file_type");
    expect(service.requests().length).toBe(1);
  });
});
