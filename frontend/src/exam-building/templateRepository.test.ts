// The template repository in local mode: the core's commands through the bridge's stand-in, the account of
// a real sign-in at the identity-service emulator.
import { signInWithEmailAndPassword, signOut } from "firebase/auth";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { findBuiltInTemplate } from "../foundation/exam/builtInTemplates";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { createTestAccount, TEST_PASSWORD, withTestIdentityService } from "../foundation/sign-in/testIdentityService";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { Json, TemplateList, UserTemplate } from "../platform";
import { definitionFromTemplateForm, type TemplateForm } from "./templateModel";
import {
  chooserTemplatesNow,
  createTemplate,
  findTemplate,
  loadSavedTemplates,
  loadTemplatesForChooser,
  removeTemplate,
  resetSavedTemplateCache,
  skippedTemplateCount,
  updateTemplate,
  usableSavedTemplates,
} from "./templateRepository";

let first: { uid: string; email: string };
let second: { uid: string; email: string };
let bridge: FakeBridge;

const form: TemplateForm = {
  name: "Mock A",
  difficulty: "mixed",
  requiresMaterial: false,
  contentLanguage: "en",
  sections: [{ title: "", type: "true_false", standardCount: 4, shortenedCount: 2, pointsPerQuestion: 2 }],
};
const definition = (change: Partial<ExamTemplate> = {}): ExamTemplate => ({ ...definitionFromTemplateForm(form, "new"), ...change });

const record = (id: string, name: string, change: Partial<ExamTemplate> = {}, accountId = first.uid): UserTemplate => ({
  id,
  account_id: accountId,
  name,
  definition_json: { ...definition(change), id, name } as unknown as Json,
  created_at: "2025-01-01 10:00:00",
  updated_at: "2025-01-01 10:00:00",
});

const savedIds = (language: "en" | "he" = "en") =>
  chooserTemplatesNow(language)
    .filter((template) => template.source === "user")
    .map((template) => template.id);
const listCalls = () => bridge.calls.filter((call) => call.command === "list_templates").length;

async function signInAs(account: { email: string }) {
  await signInWithEmailAndPassword(getSignInAuth(), account.email, TEST_PASSWORD);
}

withTestIdentityService();
beforeAll(async () => {
  second = await createTestAccount("templates-b");
  first = await createTestAccount("templates-a");
}, 90_000);

beforeEach(async () => {
  await signInAs(first);
  resetSavedTemplateCache();
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

// A list answer that waits until the test lets it go.
function heldList(answer: TemplateList | UserTemplate[]) {
  let release = () => {};
  bridge.handle("list_templates", () => new Promise((resolve) => (release = () => resolve(answer))) as unknown as TemplateList);
  return () => release();
}

describe("the saved templates of the signed-in account", () => {
  it("read a bare list as one without skipped rows, and count skipped rows with the unusable ones", async () => {
    bridge.handle("list_templates", () => [record("t-1", "Mock A")] as unknown as TemplateList);
    expect(await loadSavedTemplates()).toEqual({ templates: [record("t-1", "Mock A")], skipped_count: 0 });
    expect(bridge.calls[0].args).toEqual({ accountId: first.uid });

    const mismatched = record("t-2", "Sums", { questionCount: 23, sectionItemCounts: [22], shortened: { ...definition().shortened, sectionItemCounts: [2] } });
    bridge.handle("list_templates", () => ({ templates: [record("t-1", "Mock A"), mismatched], skipped_count: 2 }));
    expect(await loadTemplatesForChooser("en")).toMatchObject({ skippedCount: 3 });
    expect(savedIds()).toEqual(["t-1"]);
  });

  it("share one request among callers, and start a fresh one after it ended", async () => {
    const release = heldList({ templates: [], skipped_count: 0 });
    const both = Promise.all([loadSavedTemplates(), loadSavedTemplates(), loadTemplatesForChooser("en")]);
    release();
    await both;
    expect(listCalls()).toBe(1);
    bridge.handle("list_templates", () => ({ templates: [], skipped_count: 0 }));
    await loadSavedTemplates();
    expect(listCalls()).toBe(2);
  });

  it("do not cache a list that was read before a save, and list the saved one without a request", async () => {
    const release = heldList({ templates: [], skipped_count: 0 });
    const loading = loadSavedTemplates();
    bridge.handle("save_template", (args) => ({ ...record("t-9", args.payload.name.trim()), definition_json: args.payload.definition_json }));
    const saved = await createTemplate("  Mock A ", definition());
    release();
    await loading;
    expect(saved.id).toBe("t-9");
    expect(savedIds()).toEqual(["t-9"]);
    expect(bridge.calls.find((call) => call.command === "save_template")?.args).toEqual({
      accountId: first.uid,
      payload: { name: "  Mock A ", definition_json: definition() },
    });
  });

  it("replace an updated template in the cache and drop a deleted one", async () => {
    bridge.handle("list_templates", () => ({ templates: [record("t-1", "Mock A"), record("t-2", "Mock B")], skipped_count: 0 }));
    await loadSavedTemplates();
    bridge.handle("save_template", (args) => record(args.payload.id!, args.payload.name));
    await updateTemplate("t-1", "Mock C", definition({ id: "t-1" }));
    expect(bridge.calls.at(-1)?.args).toEqual({ accountId: first.uid, payload: { id: "t-1", name: "Mock C", definition_json: definition({ id: "t-1" }) } });
    expect(chooserTemplatesNow("en").filter((t) => t.source === "user").map((t) => t.name)).toEqual(["Mock C", "Mock B"]);

    bridge.handle("delete_template", () => null);
    await removeTemplate("t-2");
    expect(bridge.calls.at(-1)).toEqual({ command: "delete_template", args: { accountId: first.uid, templateId: "t-2" } });
    expect(savedIds()).toEqual(["t-1"]);
  });

  it("keep the cache as it was after a failed load, and pass the failure on", async () => {
    bridge.handle("list_templates", () => ({ templates: [record("t-1", "Mock A")], skipped_count: 1 }));
    await loadSavedTemplates();
    bridge.handle("list_templates", () => {
      throw "database is locked";
    });
    await expect(loadTemplatesForChooser("en")).rejects.toMatchObject({ message: "database is locked" });
    expect([savedIds(), skippedTemplateCount()]).toEqual([["t-1"], 1]);
  });

  it("show another account's cache to nobody, and keep a late answer for another account out of the cache", async () => {
    bridge.handle("list_templates", () => ({ templates: [record("t-1", "Mock A")], skipped_count: 1 }));
    await loadSavedTemplates();
    await signInAs(second);
    expect([savedIds(), skippedTemplateCount()]).toEqual([[], 0]);

    bridge.handle("save_template", () => record("t-late", "Late", {}, first.uid));
    await createTemplate("Late", definition());
    await signInAs(first);
    expect(savedIds()).toEqual(["t-1"]);
  });

  it("find a listed template, a hidden built-in one, or nothing; a failed load fails the search", async () => {
    bridge.handle("list_templates", () => ({ templates: [record("t-1", "Mock A")], skipped_count: 0 }));
    expect((await findTemplate("t-1", "en"))?.source).toBe("user");
    expect(await findTemplate("generic-mixed-practice", "he")).toEqual({ ...findBuiltInTemplate("generic-mixed-practice", "he"), source: "built-in" });
    expect(await findTemplate("nothing", "en")).toBeNull();
    bridge.handle("list_templates", () => {
      throw "database is locked";
    });
    await expect(findTemplate("math-practice", "en")).rejects.toMatchObject({ message: "database is locked" });
  });

  it("refuse every call while nobody is signed in", async () => {
    await signOut(getSignInAuth());
    await expect(loadSavedTemplates()).rejects.toThrow("account_id_required");
    await expect(createTemplate("Mock A", definition())).rejects.toThrow("account_id_required");
    expect(chooserTemplatesNow("en").every((template) => template.source === "built-in")).toBe(true);
    expect(bridge.calls).toEqual([]);
  });
});

describe("usable saved templates", () => {
  it("drop a built-in id silently, count unusable definitions, and take id and name from the record", () => {
    const broken = { ...record("t-3", "Broken"), definition_json: { sections: [] } };
    const { templates, refused } = usableSavedTemplates([
      record("math-practice", "Math"),
      record("generic-mixed-practice", "Mixed"),
      broken,
      { ...record("t-4", "Stored name", { difficulty: "hard" }), definition_json: { ...definition({ difficulty: "hard" }), id: "old", name: "Old" } as unknown as Json },
    ]);
    expect(refused).toBe(1);
    expect(templates.map((t) => [t.id, t.name, t.source, t.difficulty])).toEqual([
      ["generic-mixed-practice", "Mixed", "user", "mixed"],
      ["t-4", "Stored name", "user", "hard"],
    ]);
  });
});
