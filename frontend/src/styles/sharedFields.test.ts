import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

// Text fields take their look from one rule in controls.css. An area's rule for a field states only how its
// field differs; a declaration repeated there with the shared value is a copy that drifts on the next change.

const SRC = path.resolve(import.meta.dirname, "..");

function filesUnder(dir: string, ext: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(ext))
    .map((entry) => path.join(entry.parentPath, entry.name));
}

type Rule = { selector: string; declarations: Set<string> };

const squash = (text: string) => text.replace(/\s+/g, " ").trim();

// Style rules at any depth (inside @media too); at-rule preludes are not selectors and are skipped.
function rulesOf(css: string): Rule[] {
  const rules: Rule[] = [];
  const preludes: string[] = [];
  let text = "";
  for (const ch of css.replace(/\/\*[\s\S]*?\*\//g, "")) {
    if (ch === "{") {
      preludes.push(squash(text));
      text = "";
    } else if (ch === "}") {
      const selector = preludes.pop() ?? "";
      if (!selector.startsWith("@")) {
        const declarations = text.split(/;(?![^(]*\))/).map(squash).filter(Boolean);
        rules.push({ selector, declarations: new Set(declarations) });
      }
      text = "";
    } else if (ch === ";" && text.trim().startsWith("@")) {
      text = "";
    } else {
      text += ch;
    }
  }
  return rules;
}

// The classes the screens put on their inputs, selects and text areas.
function fieldClasses(): Set<string> {
  const classes = new Set<string>();
  for (const file of filesUnder(SRC, ".tsx")) {
    const source = readFileSync(file, "utf8");
    for (const tag of source.matchAll(/<(?:input|select|textarea)\b[^<]*?className=(\{[^}]*\}|"[^"]*")/g))
      for (const literal of tag[1].matchAll(/"([^"]*)"/g)) for (const name of literal[1].split(/\s+/)) if (name) classes.add(name);
  }
  return classes;
}

// A selector names a field when the element it styles (its last compound) is one by tag or by class.
function namesField(selector: string, classes: Set<string>): boolean {
  return selector.split(",").some((one) => {
    const subject = one.trim().split(/\s*[\s>+~]\s*(?![^(]*\))/).pop() ?? "";
    if (/^(?:input|select|textarea)\b/.test(subject)) return true;
    return [...subject.matchAll(/\.([\w-]+)/g)].some((match) => classes.has(match[1]));
  });
}

const controls = rulesOf(readFileSync(path.join(SRC, "styles/controls.css"), "utf8"));
const shared = controls.find((rule) => rule.selector.startsWith(":where(") && /\btextarea\b/.test(rule.selector));

describe("the shared field look", () => {
  it("stands in controls.css for text fields, selects and text areas", () => {
    expect(shared?.declarations).toContain("box-shadow: inset 0 0 0 1px var(--line)");
  });

  it("is not restated by any area's rule for a field", () => {
    const classes = fieldClasses();
    // The scan finds the classes the screens use; without them the check below would pass on nothing.
    expect([...classes]).toEqual(expect.arrayContaining(["settings-input", "template-field", "recheck-note"]));
    const copies: string[] = [];
    for (const file of filesUnder(SRC, ".css")) {
      if (file.startsWith(path.join(SRC, "styles"))) continue;
      for (const rule of rulesOf(readFileSync(file, "utf8"))) {
        if (!namesField(rule.selector, classes)) continue;
        const repeated = [...rule.declarations].filter((declaration) => shared!.declarations.has(declaration));
        if (repeated.length) copies.push(`${path.relative(SRC, file)} ${rule.selector}: ${repeated.join("; ")}`);
      }
    }
    expect(copies).toEqual([]);
  });

  it("finds a copy where one stands", () => {
    const [rule] = rulesOf("@media (max-width: 720px) { .area .note-input { padding: 4px; font: inherit; } }");
    expect(namesField(rule.selector, new Set(["note-input"]))).toBe(true);
    expect(namesField(".area textarea:focus-visible", new Set())).toBe(true);
    expect(namesField(".note-input-label > span", new Set(["note-input"]))).toBe(false);
    expect([...rule.declarations].filter((d) => shared!.declarations.has(d))).toEqual(["font: inherit"]);
  });
});
