// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { readExamDraft } from "./examDocument";
import { validateExamDraft } from "./examModel";

// The drafts the page's check and the core's draft check must judge alike.
// The core's suite runs the same table (testdata/drafts) through its check;
// where the sides part on purpose, a case says why.

type PatchOp = { op: "add" | "remove" | "replace"; path: string; value?: unknown };
type PageVerdict = "ok" | "unreadable" | string[];
interface DraftCase {
  name: string;
  draft?: unknown;
  patch?: PatchOp[];
  page: PageVerdict;
  core: string;
  differs?: string;
}

const folder = fileURLToPath(new URL("../../../../testdata/drafts/", import.meta.url));
const base: unknown = JSON.parse(readFileSync(folder + "base.json", "utf8"));
const cases: DraftCase[] = JSON.parse(readFileSync(folder + "cases.json", "utf8"));

// The add, remove and replace operations of JSON Patch, as the core applies them.
function applyPatch(document: unknown, ops: PatchOp[]): unknown {
  const root = { value: structuredClone(document) };
  for (const { op, path, value } of ops) {
    const tokens = path
      .split("/")
      .slice(1)
      .map((token) => token.replaceAll("~1", "/").replaceAll("~0", "~"));
    let parent: unknown = root;
    let key = "value";
    for (const token of tokens) {
      parent = (parent as Record<string, unknown>)[key];
      key = token;
      if (typeof parent !== "object" || parent === null) throw new Error(`${path}: no such parent`);
    }
    if (Array.isArray(parent)) {
      const index = key === "-" && op === "add" ? parent.length : Number(key);
      if (!Number.isInteger(index) || index < 0 || index > parent.length - (op === "add" ? 0 : 1))
        throw new Error(`${path}: no such element`);
      if (op === "add") parent.splice(index, 0, value);
      else if (op === "remove") parent.splice(index, 1);
      else parent[index] = value;
    } else {
      const object = parent as Record<string, unknown>;
      if (op !== "add" && !Object.hasOwn(object, key)) throw new Error(`${path}: no such member`);
      if (op === "remove") delete object[key];
      else object[key] = value;
    }
  }
  return root.value;
}

function pageVerdict(value: unknown): PageVerdict {
  const read = readExamDraft(value);
  if (!read.ok) return "unreadable";
  const codes = validateExamDraft(read.value).map((problem) => problem.code);
  return codes.length === 0 ? "ok" : codes;
}

describe("the drafts shared with the core's check", () => {
  it("has cases with distinct names", () => {
    expect(cases.length).toBeGreaterThan(0);
    expect(new Set(cases.map((c) => c.name)).size).toBe(cases.length);
  });

  it.each(cases.map((c) => [c.name, c] as const))("%s", (_, c) => {
    const draft = "draft" in c ? c.draft : applyPatch(base, c.patch ?? []);
    expect(pageVerdict(draft)).toEqual(c.page);
    const partOnPurpose = c.differs !== undefined;
    expect((c.page === "ok") !== (c.core === "ok")).toBe(partOnPurpose);
  });

  it("applies the patches as the core does", () => {
    const doc = { a: [1, 2], b: { "c/d": 1, "e~f": 2 } };
    expect(
      applyPatch(doc, [
        { op: "add", path: "/a/-", value: 3 },
        { op: "add", path: "/a/0", value: 0 },
        { op: "remove", path: "/b/c~1d" },
        { op: "replace", path: "/b/e~0f", value: null },
      ]),
    ).toEqual({ a: [0, 1, 2, 3], b: { "e~f": null } });
    expect(doc).toEqual({ a: [1, 2], b: { "c/d": 1, "e~f": 2 } });
    expect(() => applyPatch(doc, [{ op: "replace", path: "/z", value: 1 }])).toThrow();
    expect(() => applyPatch(doc, [{ op: "remove", path: "/a/2" }])).toThrow();
  });
});
