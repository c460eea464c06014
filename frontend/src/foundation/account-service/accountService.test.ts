// @vitest-environment node
// The account-service clients over real HTTP against the scripted account service of the test kit, which
// checks every bearer token with the identity-service emulator the client signed in to.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService, ScriptReply } from "../../../../testkit/account-service/server.mjs";
import { freePort } from "../../../../testkit/identity/emulator.mjs";
import { setCloudMode } from "../mode";
import { usePreferenceStore } from "../preferenceStore";
import { loadAccountPrefs, saveAccountPrefs } from "../settings/settingsRepository";
import { getSignInAuth } from "../sign-in/signInAuth";
import { createTestAccount } from "../sign-in/testIdentityService";
import { CloudError, errorActionFor, isKnownErrorMessage } from "./cloudErrors";
import { StudyApiError, studyRequest } from "./cloudStudyClient";
import { HostedJobError, requestJson, requestStream, runHostedOrLocalJob, type HostedStreamResult } from "./hostedAiClient";
import { withTestAccountService } from "./testAccountService";

let service: AccountService;
let uid: string;

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  uid = (await createTestAccount("cloud")).uid;
}, 90_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
});

afterEach(() => {
  setCloudMode(false);
});

const STREAM = "/v1/ai/test-stream";
const HEBREW_PROGRESS = "בודקים את התשובה…";
const HEBREW_PAYLOAD = { text: "תשובה מלאה עם ניקוד: שָׁלוֹם" };

// The outcome of a call as data: its value, or the code (and balance) it failed with.
async function outcome<T>(call: Promise<T>): Promise<unknown> {
  try {
    return { value: await call };
  } catch (error) {
    if (error instanceof CloudError)
      return error.availableBalanceAgorot === undefined ? { code: error.code } : { code: error.code, balance: error.availableBalanceAgorot };
    if (error instanceof StudyApiError) return { status: error.status, code: error.code };
    return { other: String(error) };
  }
}

async function stream(reply: ScriptReply, signal?: AbortSignal) {
  service.script({ rules: [{ match: { path: STREAM }, reply }] });
  const progress: string[] = [];
  const result = await outcome(requestStream(STREAM, { ask: "שאלה" }, (m) => progress.push(m), signal));
  return { result, progress };
}

describe("a streamed answer", () => {
  const result = (value: Partial<HostedStreamResult>) => ({ value });
  it.each<[string, ScriptReply, unknown, string[]]>([
    [
      "split inside Hebrew characters, one byte at a time",
      { lines: [{ type: "progress", message: HEBREW_PROGRESS }, { type: "result", payload: HEBREW_PAYLOAD }], chunkBytes: 1, chunkDelayMs: 1 },
      result({ payload: HEBREW_PAYLOAD }),
      [HEBREW_PROGRESS],
    ],
    [
      "in pieces of three bytes, the last line without its line feed, lines ending in a carriage return",
      {
        lines: ['{"type":"progress","message":"שלב א"}\r', "", "   ", { type: "result", payload: HEBREW_PAYLOAD }],
        chunkBytes: 3,
        finalNewline: false,
      },
      result({ payload: HEBREW_PAYLOAD }),
      ["שלב א"],
    ],
    [
      "with an error line after the result line",
      { lines: [{ type: "result", payload: 1 }, { type: "error", code: "busy", availableBalanceAgorot: 120 }] },
      { code: "busy", balance: 120 },
      [],
    ],
    ["with an error line without a code", { lines: [{ type: "error" }] }, { code: "provider_failed" }, []],
    ["with progress lines only", { lines: [{ type: "progress" }, { type: "progress", message: "x" }] }, { code: "provider_failed" }, ["", "x"]],
    ["with a result line without payload", { lines: [{ type: "result" }] }, { code: "provider_failed" }, []],
    ["with a null payload", { lines: [{ type: "result", payload: null }] }, result({ payload: null }), []],
    [
      "with lines of other types, values without a type and a later result",
      { lines: [7, '"text"', [1], { type: "note" }, { type: "result", payload: 1 }, { type: "result", payload: 2 }] },
      result({ payload: 2 }),
      [],
    ],
    [
      "with a delivery id but no result hash",
      { lines: [{ type: "result", payload: 1, deliveryId: "d-1", resultHash: "" }] },
      result({ payload: 1 }),
      [],
    ],
    [
      "with a delivery, then a later result that carries none and no billing",
      {
        lines: [
          { type: "result", payload: 1, deliveryId: "d-1", resultHash: "h-1", parentJobId: "", learningBilling: { availableResponses: 2 } },
          { type: "result", payload: 2, learningBilling: null },
        ],
      },
      result({ payload: 2, delivery: { deliveryId: "d-1", resultHash: "h-1" }, learningBilling: { availableResponses: 2 } }),
      [],
    ],
    ["with a line that is not JSON", { lines: ['{"type":"progress"', { type: "result", payload: 1 }] }, { code: "provider_failed" }, []],
    ["with no body at all", { body: "" }, { code: "provider_failed" }, []],
    [
      "cut in the middle of a Hebrew character",
      // The progress line, then the result line up to the first of the two bytes of its letter.
      {
        lines: [{ type: "progress", message: "א" }, { type: "result", payload: "ב" }],
        chunkBytes: 5,
        cutAfterBytes: Buffer.byteLength('{"type":"progress","message":"א"}\n{"type":"result","payload":"') + 1,
      },
      { code: "provider_failed" },
      ["א"],
    ],
    [
      "refused with a code and a balance on the first of several lines",
      { status: 402, body: '{"code":"insufficient_credit","availableBalanceAgorot":120}\n{"code":"other"}' },
      { code: "insufficient_credit", balance: 120 },
      [],
    ],
    ["refused with a plain text", { status: 502, body: "Bad gateway" }, { code: "provider_failed" }, []],
    ["refused with an HTML page", { status: 500, body: "<html><body>oops</body></html>", contentType: "text/html" }, { code: "provider_failed" }, []],
  ])("%s", async (_name, reply, expected, progress) => {
    const seen = await stream(reply);
    expect(seen).toEqual({ result: expected, progress });
  });

  it("sends the body as JSON with the account's bearer token", async () => {
    await stream({ lines: [{ type: "result", payload: 1 }] });
    const [request] = service.requests();
    expect(request).toMatchObject({ method: "POST", path: STREAM, contentType: "application/json", body: { ask: "שאלה" }, uid });
    expect(request.authorization).toBe(`Bearer ${await getSignInAuth().currentUser!.getIdToken()}`);
  });

  it("is cancelled, not failed, when the caller aborts in the middle, and the service sees the client leave", async () => {
    const controller = new AbortController();
    service.script({
      rules: [{ match: { path: STREAM }, reply: { lines: [{ type: "progress", message: "one" }, { type: "result", payload: 1 }], holdAfterBytes: Buffer.byteLength('{"type":"progress","message":"one"}\n') } }],
    });
    const call = outcome(requestStream(STREAM, {}, () => controller.abort(), controller.signal));
    expect(await call).toEqual({ code: "cancelled" });
    await vi.waitFor(() => expect(service.requests()[0].aborted).toBe(true));
  });
});

describe("a JSON request", () => {
  it.each<[string, ScriptReply, unknown]>([
    ["answered with JSON", { json: { records: [] } }, { value: { records: [] } }],
    ["answered 2xx with a body that is not JSON", { body: "<html></html>", contentType: "text/html" }, { code: "offline" }],
    ["refused with an HTML page", { status: 500, body: "<html><body>oops</body></html>", contentType: "text/html" }, { code: "unavailable" }],
    ["refused with a code", { status: 409, body: '{"code":"busy"}\n<html>' }, { code: "busy" }],
    ["refused with a first line that is a list", { status: 409, body: '["busy"]' }, { code: "unavailable" }],
    ["refused with a balance that is not a whole number", { status: 402, json: { code: "x", availableBalanceAgorot: "120" } }, { code: "x" }],
  ])("%s", async (_name, reply, expected) => {
    service.script({ rules: [{ match: { path: "/v1/x" }, reply }] });
    expect(await outcome(requestJson("/v1/x"))).toEqual(expected);
  });

  it("GETs without a body and POSTs with one", async () => {
    service.script({ rules: [{ reply: { json: 1 } }] });
    await requestJson("/v1/x");
    await requestJson("/v1/y", undefined, { a: "ב" });
    expect(service.requests().map((r) => [r.method, r.path, r.contentType, r.body])).toEqual([
      ["GET", "/v1/x", null, ""],
      ["POST", "/v1/y", "application/json", { a: "ב" }],
    ]);
  });

  it("is cancelled when aborted while the service delays", async () => {
    service.script({ rules: [{ reply: { delayMs: 5000, json: 1 } }] });
    const controller = new AbortController();
    const call = outcome(requestJson("/v1/slow", controller.signal));
    await vi.waitFor(() => expect(service.requests()).toHaveLength(1));
    controller.abort();
    expect(await call).toEqual({ code: "cancelled" });
  });

  it("removes one trailing slash of the base URL, and only one", async () => {
    service.script({ rules: [{ reply: { json: 1 } }] });
    vi.stubEnv("AUTH_SERVICE_URL", `${service.origin}/`);
    await requestJson("/v1/a");
    vi.stubEnv("AUTH_SERVICE_URL", `${service.origin}//`);
    await requestJson("/v1/a");
    expect(service.requests().map((r) => r.path)).toEqual(["/v1/a", "//v1/a"]);
  });

  it("fails at once without an account service, and as offline when nothing answers", async () => {
    vi.stubEnv("AUTH_SERVICE_URL", "");
    expect(await outcome(requestJson("/v1/a"))).toEqual({ code: "unavailable" });
    expect(await outcome(requestStream("/v1/a", {}))).toEqual({ code: "unavailable" });
    vi.stubEnv("AUTH_SERVICE_URL", `http://127.0.0.1:${await freePort()}`);
    expect(await outcome(requestJson("/v1/a"))).toEqual({ code: "offline" });
    expect(await outcome(requestStream("/v1/a", {}))).toEqual({ code: "offline" });
    expect(service.requests()).toEqual([]);
  });

  it("is refused by the service with a token the identity service never issued", async () => {
    const res = await fetch(`${service.origin}/v1/study/settings/profile`, { headers: { authorization: "Bearer forged" } });
    expect([res.status, await res.json()]).toEqual([401, { error: "unauthorized", code: "unauthorized" }]);
  });
});

describe("a study-data request", () => {
  const PATH = "/v1/study/attempts/a-1";
  it.each<[string, ScriptReply, unknown]>([
    ["answered 204 with no body", { status: 204 }, { value: null }],
    ["answered with white space only", { body: " \n " }, { value: null }],
    ["answered with several lines", { body: ' {"a":1}\n{"b":2}' }, { value: { a: 1 } }],
    ["refused with an error code", { status: 404, body: '{"error":"attempt_not_found"}\nmore' }, { status: 404, code: "attempt_not_found" }],
    ["refused with an HTML page", { status: 500, body: "<html><body>Bad gateway</body></html>", contentType: "text/html" }, { status: 500, code: "unavailable" }],
    ["refused with an error that is not a text", { status: 409, json: { error: 5 } }, { status: 409, code: "unavailable" }],
    // Not "nothing": a reader would take it for no stored data and fall back to defaults.
    ["answered 200 with a body that cannot be read", { body: "<html>", contentType: "text/html" }, { status: 200, code: "unavailable" }],
  ])("%s", async (_name, reply, expected) => {
    service.script({ rules: [{ match: { path: PATH }, reply }] });
    expect(await outcome(studyRequest(PATH))).toEqual(expected);
  });

  it("sends a null body as JSON, and no body and no content type without one", async () => {
    service.script({ rules: [{ reply: { status: 204 } }] });
    await studyRequest(PATH, { method: "POST", body: null });
    await studyRequest(PATH, { method: "DELETE" });
    expect(service.requests().map((r) => [r.method, r.contentType, r.body, r.uid])).toEqual([
      ["POST", "application/json", null, uid],
      ["DELETE", null, "", uid],
    ]);
  });

  it("fails with its own statuses when aborted, offline or without a service", async () => {
    service.script({ rules: [{ reply: { delayMs: 5000, status: 204 } }] });
    const controller = new AbortController();
    const aborted = outcome(studyRequest(PATH, { signal: controller.signal }));
    await vi.waitFor(() => expect(service.requests()).toHaveLength(1));
    controller.abort();
    expect(await aborted).toEqual({ status: 499, code: "aborted" });

    vi.stubEnv("AUTH_SERVICE_URL", `http://127.0.0.1:${await freePort()}`);
    expect(await outcome(studyRequest(PATH))).toEqual({ status: 503, code: "offline" });
    vi.stubEnv("AUTH_SERVICE_URL", "");
    expect(await outcome(studyRequest(PATH))).toEqual({ status: 503, code: "unavailable" });
  });
});

describe("study preferences in hosted mode", () => {
  beforeEach(() => setCloudMode(true));

  it("are the defaults before any are stored, then what was saved", async () => {
    expect(await loadAccountPrefs(uid)).toEqual({ englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false });
    const prefs = { englishFocus: true, gradeScale: [50, 60.5, 70, 80, 90], showGradeDescriptions: true };
    await saveAccountPrefs(uid, prefs);
    expect(service.requests().at(-1)).toMatchObject({ method: "POST", body: { prefs } });
    expect(await loadAccountPrefs(uid)).toEqual(prefs);
  });

  it("fail to load on an unreadable success, and the stored preferences stay as they were", async () => {
    const stored = { englishFocus: true, gradeScale: [60, 70, 80, 90, 99], showGradeDescriptions: true };
    service.profiles.set(uid, stored);
    service.script({ rules: [{ match: { path: "/v1/study/settings/profile" }, times: 1, reply: { body: "<html>maintenance</html>" } }] });
    expect(await outcome(loadAccountPrefs(uid))).toEqual({ status: 200, code: "unavailable" });
    expect(await loadAccountPrefs(uid)).toEqual(stored);
  });
});

describe("a hosted job", () => {
  beforeEach(() => setCloudMode(true));

  it("answers the payload and the learning billing of the stream, building the body only now", async () => {
    service.script({ rules: [{ match: { path: STREAM }, reply: { lines: [{ type: "result", payload: { q: 1 }, learningBilling: { availableResponses: 3 } }] } }] });
    const body = vi.fn(async () => ({ built: true }));
    expect(await runHostedOrLocalJob(STREAM, body)).toEqual({ hosted: true, payload: { q: 1 }, learningBilling: { availableResponses: 3 } });
    expect([body.mock.calls.length, service.requests()[0].body]).toEqual([1, { built: true }]);
  });

  it("fails with the message in the interface language, the code and balance beside it", async () => {
    usePreferenceStore.setState({ language: "he" });
    service.script({ rules: [{ match: { path: STREAM }, reply: { lines: [{ type: "error", code: "insufficient_credit", availableBalanceAgorot: 40 }] } }] });
    const error = await runHostedOrLocalJob(STREAM, {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostedJobError);
    const { message, code, availableBalanceAgorot } = error as HostedJobError;
    expect({ message, code, availableBalanceAgorot }).toEqual({ message: "אין מספיק יתרה. אפשר לקנות עוד בחיוב.", code: "insufficient_credit", availableBalanceAgorot: 40 });
    // Its text is the message: it is known, and no longer leads to billing.
    expect([isKnownErrorMessage(error), errorActionFor(error)]).toEqual([true, undefined]);
  });

  it("gives the code cancelled when aborted", async () => {
    service.script({ rules: [{ match: { path: STREAM }, reply: { delayMs: 5000, lines: [] } }] });
    const controller = new AbortController();
    const call = runHostedOrLocalJob(STREAM, {}, undefined, controller.signal).catch((e: unknown) => e);
    await vi.waitFor(() => expect(service.requests()).toHaveLength(1));
    controller.abort();
    expect((await call as HostedJobError).code).toBe("cancelled");
  });
});

describe("signed out", () => {
  it("fails before anything is sent", async () => {
    await getSignInAuth().signOut();
    expect(await outcome(requestJson("/v1/a"))).toEqual({ code: "unauthorized" });
    expect(await outcome(requestStream("/v1/a", {}))).toEqual({ code: "unauthorized" });
    expect(await outcome(studyRequest("/v1/study/a"))).toEqual({ status: 401, code: "unauthorized" });
    vi.stubEnv("AUTH_SERVICE_URL", "");
    expect(await outcome(studyRequest("/v1/study/a"))).toEqual({ status: 401, code: "unauthorized" });
    expect(service.requests()).toEqual([]);
  });
});
