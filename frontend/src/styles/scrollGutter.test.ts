import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { applySheetsAt } from "./sheetsAtWidth";

const SHEETS = ["./base.css", "./controls.css"].map((file) => readFileSync(new URL(file, import.meta.url), "utf8"));

function styleAt(width: number, selector: string): CSSStyleDeclaration {
  applySheetsAt(SHEETS, width);
  document.body.innerHTML = `
    <div id="root"><div class="desktop-app"><div class="screen">
      <main class="word-list" style="overflow: auto"><ul><li>word</li></ul></main>
      <aside class="side-panel" style="overflow-y: scroll"></aside>
    </div><div class="screen"><header class="app-header"></header><main class="plain"></main></div></div></div>`;
  const element = selector === "html" ? document.documentElement : document.querySelector(selector)!;
  return getComputedStyle(element);
}

function gutterAt(width: number, selector: string): string {
  return styleAt(width, selector).getPropertyValue("scrollbar-gutter") || "auto";
}

afterEach(() => {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});

describe("scroll gutter", () => {
  it.each([1280, 1001, 721])("keeps the scrollbar's room in every scrolling box at %ipx", (width) => {
    expect(gutterAt(width, ".word-list")).toBe("stable");
    expect(gutterAt(width, ".side-panel")).toBe("stable");
  });

  it.each([720, 390])("keeps no gutter in the compact layout at %ipx", (width) => {
    expect(gutterAt(width, ".word-list")).toBe("auto");
    expect(gutterAt(width, ".side-panel")).toBe("auto");
  });

  it.each([1024, 1280])("lets a screen's main region scroll inside the screen at %ipx", (width) => {
    const main = styleAt(width, "main.plain");
    expect([main.overflowY, main.minHeight, main.getPropertyValue("scrollbar-gutter")]).toEqual(["auto", "0px", "stable"]);
  });

  // These never scroll: a gutter there would only be an empty strip at the window's edge.
  it.each(["html", ".screen"])("reserves nothing on %s, which only clips", (selector) => {
    expect(gutterAt(1280, selector)).toBe("auto");
  });
});
