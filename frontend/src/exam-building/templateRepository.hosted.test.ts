// @vitest-environment node
// The template repository in hosted mode, over real HTTP against the scripted account service of the test
// kit, which checks every bearer token with the identity-service emulator the client signed in to.
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";
import type { AccountService } from "../../../testkit/account-service/server.mjs";
import { StudyApiError } from "../foundation/account-service/cloudStudyClient";
import { withTestAccountService } from "../foundation/account-service/testAccountService";
import { setCloudMode } from "../foundation/mode";
import { createTestAccount } from "../foundation/sign-in/testIdentityService";
import { definitionFromTemplateForm } from "./templateModel";
import {
  chooserTemplatesNow,
  createTemplate,
  loadTemplatesForChooser,
  removeTemplate,
  resetSavedTemplateCache,
  updateTemplate,
} from "./templateRepository";

let service: AccountService;
let uid: string;

const definition = definitionFromTemplateForm(
  {
    name: "Mock A",
    difficulty: "mixed",
    requiresMaterial: false,
    contentLanguage: "he",
    sections: [{ title: "", type: "open_response", standardCount: 2, shortenedCount: 1, pointsPerQuestion: 4 }],
  },
  "new",
);

withTestAccountService((started) => (service = started));

beforeAll(async () => {
  uid = (await createTestAccount("hosted-templates")).uid;
  setCloudMode(true);
}, 90_000);

afterAll(() => {
  setCloudMode(false);
});

beforeEach(() => {
  resetSavedTemplateCache();
});

const failure = (call: Promise<unknown>) =>
  call.then(
    () => "no failure",
    (error) => (error instanceof StudyApiError ? [error.status, error.code] : String(error)),
  );

it("creates, renames, lists and deletes a template through the study routes", async () => {
  const created = await createTemplate("  Mock A ", definition);
  expect([created.name, created.account_id, created.definition_json]).toEqual([
    "Mock A",
    uid,
    { ...definition, id: created.id, name: "Mock A" },
  ]);
  const renamed = await updateTemplate(created.id, "Mock B", { ...definition, id: created.id });
  expect([renamed.id, renamed.name]).toEqual([created.id, "Mock B"]);

  resetSavedTemplateCache();
  const listed = await loadTemplatesForChooser("he");
  expect(listed.templates.filter((t) => t.source === "user").map((t) => [t.id, t.name])).toEqual([[created.id, "Mock B"]]);

  await removeTemplate(created.id);
  expect(chooserTemplatesNow("he").some((t) => t.id === created.id)).toBe(false);
  expect(service.requests().map((r) => [r.method, r.path, r.body])).toEqual([
    ["POST", "/v1/study/templates", { name: "  Mock A ", definition_json: definition }],
    ["POST", "/v1/study/templates", { id: created.id, name: "Mock B", definition_json: { ...definition, id: created.id } }],
    ["GET", "/v1/study/templates", ""],
    ["POST", `/v1/study/templates/${created.id}/delete`, {}],
  ]);
});

it.each<[string, () => Promise<unknown>, unknown, string]>([
  ["a name in capitals that the account already has", () => createTemplate("MOCK A", definition), [409, "duplicate"], "/v1/study/templates"],
  ["a name of spaces", () => createTemplate("   ", definition), [400, "empty"], "/v1/study/templates"],
  ["an id the account does not have", () => updateTemplate("t-missing", "Other", definition), [404, "template_not_found"], "/v1/study/templates"],
  ["deleting an id with a slash", () => removeTemplate("a/b"), [404, "template_not_found"], "/v1/study/templates/a%2Fb/delete"],
])("passes the service's code on: %s", async (_name, call, expected, path) => {
  await createTemplate("Mock A", definition);
  expect(await failure(call())).toEqual(expected);
  expect(service.requests().at(-1)?.path).toBe(path);
});

it("counts stored rows the service could not read as skipped", async () => {
  const row = { id: "t-1", account_id: uid, name: "Mock A", definition_json: JSON.stringify({ ...definition, id: "t-1" }), created_at: "2025-01-01 10:00:00", updated_at: "2025-01-01 10:00:00" };
  service.setTemplateRows(uid, [row, { ...row, id: "t-2", name: "Broken", definition_json: "{not json" }]);
  const listed = await loadTemplatesForChooser("en");
  expect([listed.skippedCount, listed.templates.filter((t) => t.source === "user").map((t) => t.id)]).toEqual([1, ["t-1"]]);
});
