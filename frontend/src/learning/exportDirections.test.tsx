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

function tool(argv: string[], timeout = 60_000): string {
  const run = spawnSync(argv[0], argv.slice(1), { encoding: "latin1", timeout, maxBuffer: 64 << 20 });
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
 * The ink of each text line of a PDF's first page, top to bottom: the line boxes of poppler's text layout, and
 * the page rasterised at one pixel per point, looked at inside each box's band (a bullet's dot included).
 */
function pdfLineInk(path: string): Array<{ left: number; right: number; width: number }> {
  const layout = tool(["pdftotext", "-f", "1", "-l", "1", "-bbox-layout", path, "-"]);
  const bands = [...layout.matchAll(/<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">/g)]
    .map((m) => ({ top: Number(m[2]), bottom: Number(m[4]) }))
    .sort((a, b) => a.top - b.top)
    // A bullet may be a line of its own beside its text: boxes that share their height are one line.
    .reduce<Array<{ top: number; bottom: number }>>((merged, band) => {
      const last = merged.at(-1);
      if (last && band.top < last.bottom - 2) last.bottom = Math.max(last.bottom, band.bottom);
      else merged.push({ ...band });
      return merged;
    }, []);
  const image = join(folder, "page");
  tool(["pdftoppm", "-f", "1", "-l", "1", "-r", "72", "-gray", "-singlefile", path, image]);
  const pgm = readFileSync(`${image}.pgm`);
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 40).toString("latin1"))!;
  const [width, offset] = [Number(header[1]), header[0].length];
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
    return { left, right, width };
  });
}

/** The side each line stands at: the edge of the text area that its ink is nearer to. */
function sides(lines: Array<{ left: number; right: number }>, start: number, end: number): Direction[] {
  return lines.map(({ left, right }) => (end - right < left - start ? "rtl" : "ltr"));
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
    // The title, then the lines, between the page's 62 pt margins.
    const ink = pdfLineInk(rendered(draft, "notes.pdf"));
    expect(sides(ink, 62, ink[0].width - 62)).toEqual(["rtl", ...preview]);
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

  // An office suite starting on a busy machine takes its time.
  it("is the same when LibreOffice lays out the presentation", { timeout: 330_000 }, () => {
    const draft: ExportDocumentDraft = { format: "pptx", title: TITLE, rtl: true, sections: [{ id: "slide-0", heading: TITLE, blocks: lines }] };
    const pptx = rendered(draft, "office.pptx");
    tool(["soffice", `-env:UserInstallation=file://${folder}/office-profile`, "--headless", "--convert-to", "pdf", "--outdir", folder, pptx], 300_000);
    // The heading, the bullets, the slide number: the bullets' side within the body's own edges.
    const bullets = pdfLineInk(join(folder, "office.pdf")).slice(1, 1 + lines.length);
    const start = Math.min(...bullets.map((b) => b.left));
    const end = Math.max(...bullets.map((b) => b.right));
    expect(sides(bullets, start, end)).toEqual(want);
  });
});
