// Test support. jsdom runs the real cascade but never matches a media feature, so a width gets the
// stylesheets as a window that wide would see them: matching width queries opened up, every other
// conditional block left out (the web view styles its scrollbars itself, so it skips `@supports not`).

function widthMatches(query: string, width: number): boolean {
  return query.split(/\s+and\s+/).every((part) => {
    const feature = /^\((?:(max|min)-width:\s*|width\s*(<=|>=)\s*)(\d+)px\)$/.exec(part.trim());
    if (!feature) return false;
    const limit = Number(feature[3]);
    return feature[1] === "max" || feature[2] === "<=" ? width <= limit : width >= limit;
  });
}

function sheetAt(css: string, width: number): string {
  const probe = document.createElement("style");
  probe.textContent = css;
  document.head.append(probe);
  const text = [...probe.sheet!.cssRules]
    .map((rule) => {
      if (rule instanceof CSSStyleRule) return rule.cssText;
      if (rule instanceof CSSMediaRule && widthMatches(rule.media.mediaText, width))
        return [...rule.cssRules].map((inner) => inner.cssText).join("\n");
      return "";
    })
    .join("\n");
  probe.remove();
  return text;
}

/** Replaces the document's styles with `sheets` as a window `width` pixels wide applies them. */
export function applySheetsAt(sheets: readonly string[], width: number): void {
  document.head.innerHTML = "";
  for (const css of sheets) {
    const style = document.createElement("style");
    style.textContent = sheetAt(css, width);
    document.head.append(style);
  }
}
