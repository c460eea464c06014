// @vitest-environment node
// Hosted rendering over real HTTP against the scripted account service, which checks every bearer token with
// the identity-service emulator the client signed in to.
import { signOut } from "firebase/auth";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService, ScriptReply } from "../../../testkit/account-service/server.mjs";
import { CloudError } from "../foundation/account-service/cloudErrors";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { setCloudMode } from "../foundation/mode";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { cancelRenderExport, exportDocumentOf, presentationExportDocument, renderExport } from "./learningExport";

let service: AccountService;

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  await createTestAccount("export");
}, 90_000);

beforeEach(() => {
  setCloudMode(true);
});

afterEach(() => {
  setCloudMode(false);
});

const ROUTE = "/v1/render-export";
const deck = exportDocumentOf(
  presentationExportDocument(
    { outputType: "presentation_outline", title: "חלוקת תאים", slides: [{ slideTitle: "מבוא", bullets: ["תא"] }] },
    true,
  ),
  "dark",
);
// Every byte value, so a text round trip anywhere would show.
const FILE = Buffer.from(Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7) % 256));

async function outcome(reply: ScriptReply): Promise<unknown> {
  service.script({ rules: [{ match: { method: "POST", path: ROUTE }, reply }] });
  try {
    return { value: await renderExport(deck, "render-export-h") };
  } catch (error) {
    return error instanceof CloudError ? { code: error.code } : { other: String(error) };
  }
}

describe("rendering through the account service", () => {
  it("posts the document with the bearer token and answers the file in Base64 under the service's name", async () => {
    const progress: string[] = [];
    service.script({
      rules: [
        {
          match: { path: ROUTE },
          reply: { base64: FILE.toString("base64"), headers: { "Content-Disposition": "attachment; filename*=UTF-8''%D7%AA%D7%90%D7%99%D7%9D.pptx" } },
        },
      ],
    });
    const file = await renderExport(deck, "render-export-h", (m) => progress.push(m));
    expect(file).toEqual({ bytes: FILE.toString("base64"), suggestedName: "תאים.pptx" });
    expect(progress).toEqual(["rendering"]);
    const [request] = service.requests();
    expect([request.method, request.contentType, request.authorization?.startsWith("Bearer "), request.body]).toEqual([
      "POST",
      "application/json",
      true,
      deck,
    ]);
  });

  it.each<[string, ScriptReply, unknown]>([
    ["no file name: the title's", { base64: "UEs=" }, { value: { bytes: "UEs=", suggestedName: "חלוקת-תאים.pptx" } }],
    ["an empty file", { base64: "" }, { code: "provider_failed" }],
    ["a known code", { status: 429, json: { code: "rate_limited" } }, { code: "rate_limited" }],
    ["a code of another route", { status: 402, json: { code: "insufficient_credit" } }, { code: "provider_failed" }],
    ["an HTML error page", { status: 502, body: "<html>Bad gateway</html>", contentType: "text/html" }, { code: "provider_failed" }],
  ])("%s", async (_, reply, expected) => {
    expect(await outcome(reply)).toEqual(expected);
  });

  it("is cancelled by its job id while the service is still working", async () => {
    service.script({ rules: [{ match: { path: ROUTE }, reply: { delayMs: 30_000, base64: "UEs=" } }] });
    const rendering = renderExport(deck, "render-export-slow").catch((e: CloudError) => e.code);
    await vi.waitFor(() => expect(service.requests()).toHaveLength(1));
    await cancelRenderExport("render-export-slow");
    expect(await rendering).toBe("cancelled");
  });

  it("refuses without a signed-in learner, before any request", async () => {
    const auth = getSignInAuth();
    const user = auth.currentUser!;
    await signOut(auth);
    try {
      expect(await outcome({ base64: "UEs=" })).toEqual({ code: "unauthorized" });
      expect(service.requests()).toEqual([]);
    } finally {
      await auth.updateCurrentUser(user);
    }
  });
});
