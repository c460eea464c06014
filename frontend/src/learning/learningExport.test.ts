import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { setCloudMode } from "../foundation/mode";
import {
  cancelRenderExport,
  chartScale,
  exportDocumentOf,
  exportErrorFromBody,
  exportFileName,
  fileNameFromContentDisposition,
  finalExportFileName,
  pdfExportDraft,
  presentationExportDocument,
  renderExport,
} from "./learningExport";
import type { LearningChart, LearningResult } from "../foundation/learning-service/learningOutputs";

describe("file names", () => {
  it.each([
    ["Cell Division: Mitosis & Meiosis!", "pdf", "cell-division-mitosis-meiosis.pdf"],
    ["?!…", "pdf", "learning-export.pdf"],
    ["   ", "pptx", "learning-export.pptx"],
    ["  חלוקת תאים: מיטוזה  ", "pptx", "חלוקת-תאים-מיטוזה.pptx"],
    ["Ελληνικά 101 -- intro", "pdf", "ελληνικά-101-intro.pdf"],
  ] as const)("the title %j as %s is %s", (title, format, name) => {
    expect(exportFileName(title, format)).toBe(name);
  });

  it.each([
    ["Notes.PDF", "pptx", "Notes.pptx"],
    ["  my deck  ", "pptx", "my deck.pptx"],
    ["report.pptx.pdf", "pdf", "report.pptx.pdf"],
    ["slides.Pptx", "pdf", "slides.pdf"],
    [" .pdf ", "pdf", "learning-export.pdf"],
    ["notes.txt", "pdf", "notes.txt.pdf"],
  ] as const)("the typed name %j saved as %s is %s", (name, format, saved) => {
    expect(finalExportFileName(name, format)).toBe(saved);
  });

  it.each<[string, string | null, string]>([
    ["no header", null, "fallback.pdf"],
    ["a percent-encoded Hebrew name beside a quoted one", `attachment; filename="plain.pdf"; filename*=UTF-8''%D7%AA%D7%90%D7%99%D7%9D.pdf`, "תאים.pdf"],
    ["the extended form in any case with spaces", `attachment; FILENAME* = utf-8''a%20b.pdf ; x=1`, "a b.pdf"],
    ["an undecodable extended name falls back to the quoted one", `attachment; filename*=UTF-8''%E0%A4%A.pdf; filename="ok.pdf"`, "ok.pdf"],
    ["a quoted name with escaped quotes", `attachment; filename="say \\"hi\\".pdf"`, 'say "hi".pdf'],
    ["a bare name", "attachment; filename= deck.pptx ; size=3", "deck.pptx"],
    ["no file name at all", "inline", "fallback.pdf"],
  ])("%s", (_, header, name) => {
    expect(fileNameFromContentDisposition(header, "fallback.pdf")).toBe(name);
  });
});

describe("documents", () => {
  it("the PDF of a summary carries its text without the title line", () => {
    const answer: LearningResult = { outputType: "summary", title: "Cells", answer: "Cells divide.\n\n- mitosis\n- meiosis" };
    expect(pdfExportDraft(answer, "he")).toEqual({
      format: "pdf",
      title: "Cells",
      rtl: true,
      sections: [{ id: "result", blocks: ["Cells divide.\n\n- mitosis\n- meiosis"] }],
    });
  });

  it("sends a presentation with its slides, charts and style, keys in a fixed order and the draft's ids left out", () => {
    const outline: LearningResult = {
      outputType: "presentation_outline",
      title: "Deck",
      slides: [
        { slideTitle: "Intro", bullets: ["a"] },
        { slideTitle: "Data", bullets: [], chart: { type: "bar", title: "Hours", points: [{ label: "G1", value: 11 }] } },
      ],
    };
    const draft = presentationExportDocument(outline, false);
    expect(draft.sections.map((s) => s.id)).toEqual(["slide-0", "slide-1"]);
    expect(JSON.stringify(exportDocumentOf(draft, "warm"))).toBe(
      '{"format":"pptx","title":"Deck","rtl":false,"sections":[{"heading":"Intro","blocks":["a"]},' +
        '{"heading":"Data","blocks":[],"chart":{"type":"bar","title":"Hours","points":[{"label":"G1","value":11}]}}],"style":"warm"}',
    );
    // A PDF has no style.
    expect(JSON.stringify(exportDocumentOf(pdfExportDraft({ title: "T", answer: "x" }, "en"), "dark"))).toBe(
      '{"format":"pdf","title":"T","rtl":false,"sections":[{"blocks":["x"]}]}',
    );
  });

  it.each<[string, LearningChart, number]>([
    ["a comparison", { type: "compare", title: "c", leftLabel: "L", rightLabel: "R", points: [{ label: "a", left: 3, right: -6 }] }, 6],
    ["bars of zeros", { type: "bar", title: "b", points: [{ label: "a", value: 0 }] }, 1],
    ["small bars", { type: "bar", title: "b", points: [{ label: "a", value: 0.4 }, { label: "b", value: -0.2 }] }, 1],
    ["a flow", { type: "flow", title: "f", steps: ["x"] }, 1],
  ])("the scale of %s is %d", (_, chart, scale) => {
    expect(chartScale(chart)).toBe(scale);
  });

  it.each<[string, string]>([
    ['{"code":"forbidden"}\nmore', "forbidden"],
    ['{"code":"too_large"}', "too_large"],
    ['{"code":"quote_required"}', "provider_failed"],
    ["<html>502</html>", "provider_failed"],
    ["", "provider_failed"],
  ])("an error body %j is %s", (body, code) => {
    expect(exportErrorFromBody(body).code).toBe(code);
  });
});

describe("rendering and saving on this computer", () => {
  let fake: FakeBridge;
  const doc = exportDocumentOf(pdfExportDraft({ title: "Cells", answer: "Text" }, "en"), "classic");

  beforeEach(() => {
    setCloudMode(false);
    fake = installFakeBridge();
    fake.handle("cancel_job", () => null);
  });
  afterEach(() => fake.uninstall());

  it("hands the document to the core, passes on its job's progress only, and ends the subscription", async () => {
    fake.handle("render_export", ({ request }) => {
      fake.emit("ai-generation-job", { jobId: "other", type: "progress", message: "not mine" });
      fake.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "preparing_worker" });
      fake.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "" });
      fake.emit("ai-generation-job", { jobId: request.jobId, type: "result", payload: {} });
      return { bytes: "JVBERg==", suggestedName: "cells.pdf" };
    });
    const progress: string[] = [];
    await expect(renderExport(doc, "render-export-1", (m) => progress.push(m))).resolves.toEqual({
      bytes: "JVBERg==",
      suggestedName: "cells.pdf",
    });
    expect(progress).toEqual(["preparing_worker"]);
    expect(fake.calls.find((c) => c.command === "render_export")!.args).toEqual({ request: { jobId: "render-export-1", input: doc } });
    expect(fake.subscriptions.size).toBe(0);
  });

  it.each<[string, () => unknown, unknown]>([
    ["a rejection", () => {
      throw "worker job timed out";
    }, "worker job timed out"],
    ["an answer without bytes", () => ({ suggestedName: "x.pdf" }), "export rendering returned no result"],
  ])("fails on %s and still ends the subscription", async (_, answer, failure) => {
    fake.handle("render_export", answer as never);
    await expect(renderExport(doc, "render-export-2")).rejects.toMatchObject({ message: failure });
    expect(fake.subscriptions.size).toBe(0);
  });

  it("names the file after the title when the worker suggests none, and cancels through the core", async () => {
    fake.handle("render_export", () => ({ bytes: "JVBERg==", suggestedName: " " }));
    expect((await renderExport(doc, "render-export-3")).suggestedName).toBe("cells.pdf");
    await cancelRenderExport("render-export-3");
    expect(fake.calls.at(-1)).toEqual({ command: "cancel_job", args: { request: { jobId: "render-export-3" } } });
  });
});
