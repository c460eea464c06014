import { cleanup, render } from "@testing-library/react";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { lineDirection } from "../foundation/text";
import { testDevTool } from "../platform/devToolBridge";
import { ExportDialog } from "./ExportDialog";
import { exportDocumentOf, type ExportDocumentDraft } from "./learningExport";

// One Hebrew document, line by line: the direction the preview shows each line in, where the real worker
// (through the core, as the developer tool runs it) puts the line on the rendered PDF page, and how it writes
// the line into the presentation. The three agree.

type Direction = "ltr" | "rtl";

const LINES: Array<[string, Direction]> = [
  ["רעיונות הנאורות: Rousseau ו-Voltaire", "rtl"],
  ["Rousseau ו-Voltaire כתבו על חירות", "rtl"],
  ["The Social Contract (1762)", "ltr"],
  ["- רעיונות הנאורות: Rousseau ו-Voltaire", "rtl"],
  ["- Locke, Hume", "ltr"],
  ["120–150 מילים", "rtl"],
  ["1789", "rtl"],
];
const TITLE = "תקופת הנאורות";

const folder = mkdtempSync(join(tmpdir(), "nolvex-directions-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
afterEach(cleanup);

function tool(argv: string[]): string {
  const run = spawnSync(argv[0], argv.slice(1), { encoding: "latin1", timeout: 60_000, maxBuffer: 64 << 20 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`${argv.join(" ")} ended with ${run.status}: ${run.stderr}`);
  return run.stdout;
}

/** The file the worker renders for the draft, through the core's `render_export`. */
function rendered(draft: ExportDocumentDraft, name: string): string {
  const run = spawnSync(testDevTool(), ["--db", join(folder, "nolvex.sqlite3"), "invoke", "render_export", "-"], {
    input: JSON.stringify({ request: { jobId: `render-export-${name}`, input: exportDocumentOf(draft, "classic") } }),
    encoding: "utf8",
    timeout: 60_000,
  });
  if (run.error) throw run.error;
  expect(run.status, run.stdout + run.stderr).toBe(0);
  const path = join(folder, name);
  writeFileSync(path, Buffer.from((JSON.parse(run.stdout.trim()) as { bytes: string }).bytes, "base64"));
  return path;
}

function showPreview(draft: ExportDocumentDraft): HTMLElement {
  usePreferenceStore.setState({ language: "he" });
  return render(<ExportDialog request={draft} generationRunning={false} workerBusy={false} onCancel={() => {}} onSaved={() => {}} />)
    .container;
}

/**
 * Which margin each text line of the PDF's first page stands at, top to bottom, as drawn: the line boxes of
 * poppler's text layout, and the ink of the page rasterised at one pixel per point inside each box's band
 * (a bullet's dot included).
 */
function pdfLineSides(path: string): Direction[] {
  const layout = tool(["pdftotext", "-f", "1", "-l", "1", "-bbox-layout", path, "-"]);
  const bands = [...layout.matchAll(/<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">/g)]
    .map((m) => ({ top: Number(m[2]), bottom: Number(m[4]) }))
    .sort((a, b) => a.top - b.top);
  const image = join(folder, "page");
  tool(["pdftoppm", "-f", "1", "-l", "1", "-r", "72", "-gray", "-singlefile", path, image]);
  const pgm = readFileSync(`${image}.pgm`);
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 40).toString("latin1"))!;
  const [width, offset] = [Number(header[1]), header[0].length];
  const margin = 62;
  return bands.map(({ top, bottom }) => {
    let left = width;
    let right = -1;
    for (let y = Math.floor(top); y <= Math.ceil(bottom); y++) {
      for (let x = 0; x < width; x++) {
        if (pgm[offset + y * width + x] < 160) {
          left = Math.min(left, x);
          right = Math.max(right, x);
        }
      }
    }
    return width - margin - right < left - margin ? "rtl" : "ltr";
  });
}

/** Each paragraph of the slide's text boxes: its text and its `rtl` and `algn` marks. */
function slideParagraphs(path: string): Array<{ text: string; rtl: string | null; algn: string | null }> {
  const xml = Buffer.from(tool(["unzip", "-p", path, "ppt/slides/slide1.xml"]), "latin1").toString("utf8");
  const doc = new DOMParser().parseFromString(xml, "application/xml");
  return [...doc.getElementsByTagName("a:p")].map((p) => {
    const props = p.getElementsByTagName("a:pPr")[0];
    return {
      text: [...p.getElementsByTagName("a:t")].map((t) => t.textContent).join(""),
      rtl: props?.getAttribute("rtl") ?? null,
      algn: props?.getAttribute("algn") ?? null,
    };
  });
}

describe("a line's direction in the preview and both exports", () => {
  const lines = LINES.map(([line]) => line);
  const want = LINES.map(([, direction]) => direction);

  it("follows one rule", () => {
    expect(lines.map((line) => lineDirection(line, "rtl"))).toEqual(want);
    expect(lineDirection("The Social Contract (1762)", "ltr")).toBe("ltr");
    expect(lineDirection("1789", "ltr")).toBe("ltr");
    expect(lineDirection("Rousseau ו-Voltaire", "ltr")).toBe("ltr");
  });

  it("is the same in the PDF preview and on the rendered page", () => {
    const draft: ExportDocumentDraft = { format: "pdf", title: TITLE, rtl: true, sections: [{ id: "result", blocks: [lines.join("\n")] }] };
    const preview = [...showPreview(draft).querySelectorAll(".learning-export-page .learning-export-line")].map((line) =>
      line.getAttribute("dir"),
    );
    expect(preview).toEqual(want);
    // The title, then the lines.
    expect(pdfLineSides(rendered(draft, "notes.pdf"))).toEqual(["rtl", ...preview]);
  });

  it("is the same in the presentation preview and in the slide's XML", () => {
    const draft: ExportDocumentDraft = { format: "pptx", title: TITLE, rtl: true, sections: [{ id: "slide-0", heading: TITLE, blocks: lines }] };
    const preview = [...showPreview(draft).querySelectorAll(".learning-export-slide-body li")].map((li) => li.getAttribute("dir"));
    expect(preview).toEqual(want);
    const paragraphs = slideParagraphs(rendered(draft, "notes.pptx"));
    const written = lines.map((line) => {
      const shown = line.startsWith("- ") ? line.slice(2) : line;
      const p = paragraphs.find((candidate) => candidate.text === shown);
      expect(p, `no paragraph reads ${shown}: ${JSON.stringify(paragraphs)}`).toBeDefined();
      expect(p!.algn).toBe(p!.rtl === "1" ? "r" : "l");
      return p!.rtl === "1" ? "rtl" : "ltr";
    });
    expect(written).toEqual(preview);
  });
});
