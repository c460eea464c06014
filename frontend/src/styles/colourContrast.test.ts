// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// Every text colour of every stylesheet, read against the surface it is drawn on, in both themes: the rule's
// own background where it sets one, else each surface a screen lays its content on. Translucent colours are
// laid over what lies beneath them first, as the window draws them.

type Rgba = [number, number, number, number];
type Tokens = Map<string, string>;
type Rule = { file: string; selector: string; declarations: Map<string, string> };

const SRC = path.resolve(fileURLToPath(new URL(".", import.meta.url)), "..");

function cssFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return cssFiles(full);
    return name.endsWith(".css") ? [full] : [];
  });
}

/** The innermost rules of a stylesheet, each with its selector and declarations (the last of a name wins). */
function rulesOf(css: string, file: string): Rule[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules: Rule[] = [];
  const stack: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "{") {
      stack.push(text.slice(start, i).trim());
      start = i + 1;
    } else if (c === "}") {
      const body = text.slice(start, i);
      const selector = stack.pop() ?? "";
      const declarations = new Map<string, string>();
      for (const part of body.split(";")) {
        const colon = part.indexOf(":");
        if (colon > 0 && !part.includes("{")) declarations.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
      }
      const inAnimation = stack.some((outer) => outer.startsWith("@keyframes"));
      if (declarations.size > 0 && !selector.startsWith("@") && !inAnimation) rules.push({ file: path.relative(SRC, file), selector, declarations });
      start = i + 1;
    }
  }
  return rules;
}

const TOKEN_SHEET = readFileSync(path.join(SRC, "styles", "tokens.css"), "utf8");
const TOKEN_RULES = rulesOf(TOKEN_SHEET, "tokens.css");

/** The tokens the learner sees inside the application in one theme. */
function themeTokens(theme: "light" | "dark"): Tokens {
  const layers =
    theme === "dark"
      ? [":root", 'html[data-theme="dark"]', ".desktop-app", 'html[data-theme="dark"] .desktop-app']
      : [":root", ".desktop-app"];
  const tokens: Tokens = new Map();
  for (const layer of layers)
    for (const rule of TOKEN_RULES.filter((r) => r.selector === layer))
      for (const [name, value] of rule.declarations) if (name.startsWith("--")) tokens.set(name, value);
  return tokens;
}

function hex(value: string): Rgba | null {
  const m = /^#([0-9a-f]{3,8})$/i.exec(value.trim());
  if (!m) return null;
  let digits = m[1];
  if (digits.length === 3 || digits.length === 4) digits = [...digits].map((d) => d + d).join("");
  if (digits.length !== 6 && digits.length !== 8) return null;
  const n = (i: number) => parseInt(digits.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), digits.length === 8 ? n(6) / 255 : 1];
}

/** Top-level comma-separated arguments of a function's text. */
function splitArgs(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "(") depth++;
    else if (text[i] === ")") depth--;
    else if (text[i] === "," && depth === 0) {
      out.push(text.slice(from, i).trim());
      from = i + 1;
    }
  }
  out.push(text.slice(from).trim());
  return out;
}

/**
 * The colours a value paints: one for a plain colour, every stop of a gradient. Null when the value names
 * no colour this check can know (inherit, currentColor, an image, a property set elsewhere).
 */
function coloursOf(raw: string, tokens: Tokens, local: Map<string, string>, depth = 0): Rgba[] | null {
  const value = raw.replace(/\s*!important$/, "").replace(/\s+padding-box$/, "").trim();
  if (depth > 12) return null;
  if (value === "transparent") return [[0, 0, 0, 0]];
  const plain = hex(value);
  if (plain) return [plain];
  const variable = /^var\((--[\w-]+)(?:,\s*(.+))?\)$/.exec(value);
  if (variable) {
    const found = local.get(variable[1]) ?? tokens.get(variable[1]) ?? variable[2];
    return found === undefined ? null : coloursOf(found, tokens, local, depth + 1);
  }
  const mix = /^color-mix\(in srgb,\s*(.+)\)$/.exec(value);
  if (mix) {
    const [a, b] = splitArgs(mix[1]).map((part) => {
      const pct = /\s(\d+(?:\.\d+)?)%$/.exec(part);
      return { colour: pct ? part.slice(0, pct.index).trim() : part, share: pct ? Number(pct[1]) / 100 : null };
    });
    const ca = coloursOf(a.colour, tokens, local, depth + 1)?.[0];
    const cb = coloursOf(b.colour, tokens, local, depth + 1)?.[0];
    if (!ca || !cb) return null;
    const p = a.share ?? (b.share === null ? 0.5 : 1 - b.share);
    const alpha = ca[3] * p + cb[3] * (1 - p);
    if (alpha === 0) return [[0, 0, 0, 0]];
    const channel = (i: number) => (ca[i] * ca[3] * p + cb[i] * cb[3] * (1 - p)) / alpha;
    return [[channel(0), channel(1), channel(2), alpha]];
  }
  const gradient = /^(?:repeating-)?(?:linear|radial)-gradient\((.+)\)$/.exec(value);
  if (gradient) {
    const stops = splitArgs(gradient[1])
      .map((part) => part.replace(/\s+\d+(?:\.\d+)?%(\s+\d+(?:\.\d+)?%)?$/, ""))
      .map((part) => coloursOf(part, tokens, local, depth + 1));
    const known = stops.filter((s): s is Rgba[] => s !== null).flat();
    return known.length > 0 ? known : null;
  }
  // A list of backgrounds (the scene): the painted colours of each layer.
  const layers = splitArgs(value);
  if (layers.length > 1) {
    const known = layers.map((layer) => coloursOf(layer, tokens, local, depth + 1));
    return known.every((k) => k !== null) ? known.flat() : null;
  }
  return null;
}

function over(top: Rgba, beneath: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + beneath[i] * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(text: Rgba, surface: Rgba): number {
  const solid = over(surface, [0, 0, 0, 1]);
  const ink = over(text, solid);
  const [hi, lo] = [luminance(ink), luminance(solid)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Large text (24px and up, or 18.66px and up in bold) needs 3:1, the rest 4.5:1. */
function isLarge(rule: Rule): boolean {
  const size = rule.declarations.get("font-size") ?? "";
  const px = /(\d+(?:\.\d+)?)px/.exec(size);
  const rem = /(\d+(?:\.\d+)?)rem/.exec(size);
  const pixels = px ? Number(px[1]) : rem ? Number(rem[1]) * 16 : 0;
  const weight = Number(rule.declarations.get("font-weight") ?? 400);
  return pixels >= 24 || (pixels >= 18.66 && weight >= 700);
}

const RULES = cssFiles(SRC).flatMap((file) => rulesOf(readFileSync(file, "utf8"), file));
// Painted colour, not a surface: decoration the learner does not read text from.
const DECORATION = /-(?:bar|fill|track|thumb|plane|scan|sheet|dot|line|spinner|bubble)\b|::-webkit-scrollbar|::selection|::placeholder/;

/** The selectors of a rule, one by one; a leading :is() list stands for each of its members. */
function selectorsOf(selectorList: string): string[] {
  return splitArgs(selectorList)
    .filter((s) => s !== "")
    .flatMap((selector) => {
      const list = /^((?:html\[data-theme="\w+"\]\s+)?):is\(([^()]*)\)(.*)$/.exec(selector);
      return list ? splitArgs(list[2]).map((member) => `${list[1]}${member}${list[3]}`) : [selector];
    });
}

// Tokens made to be read on one surface: where the stylesheets show no background around them, they are
// read on that one.
const DRAWN_ON: Record<string, string> = {
  "--accent-surface-strong": "var(--accent-surface)",
  "--accent-surface-muted": "var(--accent-surface)",
  "--button-text": "var(--button)",
  "--accent-cta-text": "var(--accent-cta)",
  "--warning-text": "var(--warning)",
};
// The tokens of text laid on the page's own surfaces.
const PAGE_TEXT = /^var\(--(?:text|muted|ink|accent|accent-strong|danger|warning)\)$/;
const THEMED = /^html\[data-theme="(light|dark)"\]\s*/;

type Painted = { value: string; local: Map<string, string> };
type Element = { file: string; color?: Painted; background?: Painted; outline?: Painted; large: boolean };

/**
 * What each selector ends up with in one theme: the cascade's last word for its text colour, background and
 * outline, a rule for the theme (html[data-theme=...]) outweighing the plain one.
 */
function cascade(theme: "light" | "dark"): Map<string, Element> {
  const elements = new Map<string, Element>();
  const ordered = [...RULES.map((rule) => ({ rule, themed: false }))];
  for (const { rule } of [...ordered]) if (selectorsOf(rule.selector).some((s) => THEMED.test(s))) ordered.push({ rule, themed: true });
  for (const { rule, themed } of ordered) {
    const local = new Map([...rule.declarations].filter(([name]) => name.startsWith("--")));
    const paint = (name: string) => {
      const value = rule.declarations.get(name);
      return value === undefined ? undefined : { value, local };
    };
    for (const written of selectorsOf(rule.selector)) {
      const match = THEMED.exec(written);
      if (themed !== (match !== null) || (match && match[1] !== theme)) continue;
      const selector = written.replace(THEMED, "");
      const was = elements.get(selector) ?? { file: rule.file, large: false };
      elements.set(selector, {
        file: was.color && !rule.declarations.has("color") ? was.file : rule.file,
        color: paint("color") ?? was.color,
        background: paint("background") ?? paint("background-color") ?? was.background,
        outline: paint("outline") ?? paint("outline-color") ?? was.outline,
        large: rule.declarations.has("font-size") ? isLarge(rule) : was.large,
      });
    }
  }
  return elements;
}

function compoundsOf(selector: string): string[] {
  return selector.replace(/\s*([>+~])\s*/g, " $1").trim().split(/\s+/);
}
const joined = (compounds: string[]) => compounds.join(" ").replace(/ ([>+~])/g, " $1 ");

/**
 * The background that an element of `selector` is drawn on: its own, else its plain state's (its states and
 * pseudo-classes left off), else the nearest ancestor's in the selector that paints one; a translucent one
 * laid over what lies under that. Null when the stylesheets do not say.
 */
function groundOf(selector: string, elements: Map<string, Element>, tokens: Tokens, page: Rgba, own = true): Rgba[] | null {
  const compounds = compoundsOf(selector);
  let first = own;
  while (compounds.length > 0) {
    const last = compounds[compounds.length - 1].replace(/^[>+~]/, "");
    const plain = last.replace(/::?[\w-]+(\((?:[^()]|\([^()]*\))*\))?/g, "");
    for (const candidate of new Set(first ? [last, plain] : [last, plain])) {
      if (candidate === "") continue;
      const background = elements.get(joined([...compounds.slice(0, -1), candidate]))?.background;
      const colours = background ? coloursOf(background.value, tokens, background.local) : null;
      if (!colours || colours.every((c) => c[3] === 0)) continue;
      if (colours.every((c) => c[3] === 1)) return colours;
      const beneath = compounds.length > 1 ? groundOf(joined(compounds.slice(0, -1)), elements, tokens, page, false) : null;
      return colours.flatMap((c) => (beneath ?? [page]).map((b) => over(c, b)));
    }
    first = false;
    compounds.pop();
  }
  return null;
}

function findings(theme: "light" | "dark"): string[] {
  const tokens = themeTokens(theme);
  const elements = cascade(theme);
  const solid = (name: string) => coloursOf(`var(${name})`, tokens, new Map())![0];
  const page = solid("--bg");
  // The surfaces content sits on where nothing around it paints a background.
  const surfaces = ["--bg", "--surface", "--surface-soft", "--surface-float"].map((name) => ({ name, colour: over(solid(name), page) }));
  const out: string[] = [];
  for (const [selector, element] of elements) {
    if (DECORATION.test(selector)) continue;
    const where = `${element.file} ${selector}`;
    const painted = groundOf(selector, elements, tokens, page);
    const textValue = element.color?.value;
    const drawnOn = DRAWN_ON[/^var\((--[\w-]+)\)$/.exec(textValue ?? "")?.[1] ?? ""];
    const ground = painted ?? (drawnOn ? coloursOf(drawnOn, tokens, new Map())!.map((c) => over(c, page)) : null);
    const grounds = ground ? ground.map((colour, i) => ({ name: `its background (${i + 1})`, colour })) : surfaces;
    const text = element.color ? coloursOf(element.color.value, tokens, element.color.local) : null;
    // Text of a colour of its own, with nothing in the stylesheets saying what it is drawn on, is left to the
    // window tests.
    if (text && text[0][3] > 0 && (ground !== null || PAGE_TEXT.test(textValue ?? ""))) {
      const need = element.large ? 3 : 4.5;
      for (const { name, colour } of grounds) {
        const ratio = contrast(text[0], colour);
        if (ratio < need) out.push(`${where}: ${textValue} on ${name} is ${ratio.toFixed(2)}:1 (needs ${need}:1)`);
      }
    }
    // A focus outline must stand out from the page around the control by 3:1.
    const outlineColour = element.outline ? /(var\(--[\w-]+\)|#[0-9a-f]{3,8})/i.exec(element.outline.value)?.[1] : undefined;
    const colour = outlineColour ? coloursOf(outlineColour, tokens, element.outline!.local) : null;
    if (colour)
      for (const { name, colour: beneath } of surfaces) {
        const ratio = contrast(colour[0], beneath);
        if (ratio < 3) out.push(`${where}: outline ${outlineColour} on ${name} is ${ratio.toFixed(2)}:1 (needs 3:1)`);
      }
  }
  return out;
}

describe("colour contrast of the stylesheets", () => {
  it("reads every colour form the stylesheets use", () => {
    const tokens = themeTokens("dark");
    expect(coloursOf("var(--surface)", tokens, new Map())).toEqual([[255, 255, 255, 14 / 255]]);
    expect(coloursOf("color-mix(in srgb, #ffffff 25%, transparent)", tokens, new Map())).toEqual([[255, 255, 255, 0.25]]);
    expect(coloursOf("linear-gradient(135deg, #d4e6b2, #c1d593 66%)", tokens, new Map())).toHaveLength(2);
    // Translucent text is laid over its ground first: the light surface on the light accent is nearly invisible.
    expect(contrast(hex("#ffffff0e")!, hex("#c6d9a8")!)).toBeLessThan(1.1);
    expect(contrast(hex("#000000")!, hex("#ffffff")!)).toBeCloseTo(21, 5);
  });

  it.each(["light", "dark"] as const)("every text and outline reaches its ratio in the %s theme", (theme) => {
    expect(findings(theme)).toEqual([]);
  });
});
