import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { SaveExportFileResult } from "../platform";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { ExportDialog } from "./ExportDialog";
import { pdfExportDraft, presentationExportDocument, type ExportDocumentDraft } from "./learningExport";

// The export dialog in local mode: rendering and saving answered by the bridge's stand-in, each held until
// the test lets it go, so every phase can be looked at.

let fake: FakeBridge;
let renders: Array<{ args: Record<string, unknown>; settle(outcome: unknown, failure?: boolean): void }>;
let saveOutcome: () => SaveExportFileResult;
let saved: SaveExportFileResult[];

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  setCloudMode(false);
  renders = [];
  saved = [];
  saveOutcome = () => ({ cancelled: false, path: "/home/learner/cells.pdf" });
  fake = installFakeBridge();
  fake.handle("cancel_job", () => null);
  const bridge = fake.bridge;
  const answer = bridge.invoke;
  // The render answers when the test says so.
  bridge.invoke = (command, args) => {
    if (command !== "render_export") return answer(command, args);
    fake.calls.push({ command, args });
    return new Promise((resolve, reject) =>
      renders.push({ args, settle: (outcome, failure) => (failure ? reject(outcome) : resolve(outcome)) }),
    );
  };
  fake.handle("save_export_file", () => saveOutcome());
});

afterEach(() => {
  cleanup();
  fake.uninstall();
});

const summary = pdfExportDraft({ outputType: "summary", title: "Cell Division: Mitosis & Meiosis!", answer: "Cells divide." }, "en");

function show(request: ExportDocumentDraft, props: { workerBusy?: boolean; generationRunning?: boolean } = {}) {
  const closed: string[] = [];
  const view = render(
    <ExportDialog
      request={request}
      generationRunning={props.generationRunning ?? false}
      workerBusy={props.workerBusy ?? false}
      onCancel={() => closed.push("cancel")}
      onSaved={(result) => {
        saved.push(result);
        closed.push("saved");
      }}
    />,
  );
  return { ...view, closed };
}

const primary = () => document.querySelector<HTMLButtonElement>(".learning-export-settings button.primary")!;
const fileInput = () => screen.getByRole("textbox") as HTMLInputElement;
const saveCalls = () => fake.calls.filter((c) => c.command === "save_export_file").map((c) => c.args);

describe("a PDF export", () => {
  it("types its file name left to right, whatever the title's language", () => {
    usePreferenceStore.setState({ language: "he" });
    show(pdfExportDraft({ outputType: "summary", title: "המהפכה הצרפתית", answer: "בשנת 1789." }, "he"));
    expect([fileInput().value, fileInput().dir]).toEqual(["המהפכה-הצרפתית.pdf", "ltr"]);
  });

  it("renders, then saves under the typed name with the format's extension, through its phases", async () => {
    const { closed } = show(summary);
    expect(fileInput().value).toBe("cell-division-mitosis-meiosis.pdf");
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Cell Division: Mitosis & Meiosis!");
    fireEvent.change(fileInput(), { target: { value: "  Notes.PDF " } });
    fireEvent.click(primary());
    expect([primary().textContent, primary().disabled, fileInput().disabled]).toEqual(["Rendering…", true, true]);

    await waitFor(() => expect(renders).toHaveLength(1));
    const { request } = renders[0].args as { request: { jobId: string; input: unknown } };
    expect(request.jobId).toMatch(/^render-export-[0-9a-f-]{36}$/);
    expect(request.input).toEqual({ format: "pdf", title: summary.title, rtl: false, sections: [{ blocks: ["Cells divide."] }] });
    await act(async () => renders[0].settle({ bytes: "JVBERg==", suggestedName: "server.pdf" }));

    await waitFor(() => expect(closed).toEqual(["saved"]));
    expect(saveCalls()).toEqual([{ request: { format: "pdf", suggestedName: "Notes.pdf", bytes: "JVBERg==" } }]);
    expect(saved).toEqual([{ cancelled: false, path: "/home/learner/cells.pdf" }]);
  });

  it("stays open and idle, with no error, when the learner cancels the save dialog", async () => {
    saveOutcome = () => ({ cancelled: true, path: null });
    const { closed } = show(summary);
    fireEvent.click(primary());
    await waitFor(() => expect(renders).toHaveLength(1));
    await act(async () => renders[0].settle({ bytes: "JVBERg==", suggestedName: "x.pdf" }));
    await waitFor(() => expect(primary().textContent).toBe("Create PDF"));
    expect([closed, primary().disabled, screen.queryByRole("alert")]).toEqual([[], false, null]);
  });

  it.each<[string, "en" | "he", unknown, string, string | null]>([
    ["a core text, with its prefix", "en", "export bytes are not valid base64", "Could not export: export bytes are not valid base64", null],
    ["a job cancelled on this computer, with nothing said of charges", "en", "cancelled", "This was cancelled.", null],
    ["a fault of the worker in Hebrew, with its text in the details", "he", "worker job timed out",
      "משימת ה־AI נכשלה בגלל שגיאה פנימית. נסו שוב; אם היא נכשלת שוב, הפרטים הטכניים מתארים מה קרה.", "worker job timed out"],
  ])("shows %s and lets Create be pressed again", async (_, language, failure, text, detail) => {
    usePreferenceStore.setState({ language });
    show(summary);
    fireEvent.click(primary());
    await waitFor(() => expect(renders).toHaveLength(1));
    await act(async () => renders[0].settle(failure, true));
    await waitFor(() => expect(screen.getByRole("alert").querySelector("p")!.textContent).toBe(text));
    expect(screen.getByRole("alert").querySelector("details code")?.textContent ?? null).toBe(detail);
    expect([primary().disabled, fileInput().value, saveCalls()]).toEqual([false, "cell-division-mitosis-meiosis.pdf", []]);
  });

  it("cancels a running render when it closes, and drops the late file", async () => {
    const view = show(summary);
    fireEvent.click(primary());
    await waitFor(() => expect(renders).toHaveLength(1));
    const { jobId } = (renders[0].args as { request: { jobId: string } }).request;
    view.unmount();
    await waitFor(() => expect(fake.calls.at(-1)).toEqual({ command: "cancel_job", args: { request: { jobId } } }));
    await act(async () => renders[0].settle({ bytes: "JVBERg==", suggestedName: "x.pdf" }));
    expect(saveCalls()).toEqual([]);
  });

  it.each<[string, ExportDocumentDraft, { workerBusy?: boolean; generationRunning?: boolean }, string, string | null]>([
    ["the workspace is busy", summary, { workerBusy: true }, "cell.pdf", "Working on it…"],
    ["an exam is generating", summary, { workerBusy: true, generationRunning: true }, "cell.pdf", "An exam is generating — sending unlocks when it finishes."],
    ["the file name is blank", summary, {}, "   ", null],
    ["there is nothing to export", { ...summary, sections: [] }, {}, "cell.pdf", null],
  ])("cannot create while %s", (_, request, props, name, status) => {
    show(request, props);
    fireEvent.change(fileInput(), { target: { value: name } });
    expect(primary().disabled).toBe(true);
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(status);
  });
});

describe("a presentation export", () => {
  const draft = presentationExportDocument(
    {
      outputType: "presentation_outline",
      title: "חלוקת תאים",
      slides: [
        { slideTitle: "שלבים", bullets: ["פרופאזה"], chart: { type: "flow", title: "סדר", steps: ["א", "ב"] } },
        {
          slideTitle: "השוואה",
          bullets: ["מספר תאים"],
          chart: { type: "compare", title: "תאים", leftLabel: "מיטוזה", rightLabel: "מיוזה", points: [{ label: "תוצאה", left: 3, right: -6 }] },
        },
        { slideTitle: "אפסים", bullets: [], chart: { type: "bar", title: "ריק", points: [{ label: "x", value: 0 }] } },
      ],
    },
    true,
  );

  it("previews one slide per section in the chosen style, lays charts out beside the bullets, and sends the style", async () => {
    show(draft);
    const deck = document.querySelector(".learning-export-deck")!;
    expect([deck.className, deck.getAttribute("dir"), document.querySelector("main")!.getAttribute("dir")]).toEqual([
      "learning-export-deck learning-export-style-classic",
      "rtl",
      "rtl",
    ]);
    const slides = [...document.querySelectorAll(".learning-export-slide")];
    expect(slides.map((s) => [s.className, s.querySelector(".learning-export-slide-index")!.textContent])).toEqual([
      ["learning-export-slide", "1 / 3"],
      ["learning-export-slide learning-export-slide-charted", "2 / 3"],
      ["learning-export-slide learning-export-slide-charted", "3 / 3"],
    ]);
    const widths = [...document.querySelectorAll<HTMLElement>(".learning-chart-fill")].map((f) => f.style.width);
    expect(widths).toEqual(["50%", "100%", "0%"]);

    fireEvent.click(screen.getByRole("radio", { name: "Warm cream" }));
    expect(deck.className).toBe("learning-export-deck learning-export-style-warm");
    expect(primary().textContent).toBe("Download presentation");
    fireEvent.click(primary());
    await waitFor(() => expect(renders).toHaveLength(1));
    const input = (renders[0].args as { request: { input: { style: string; sections: unknown[] } } }).request.input;
    expect([input.style, input.sections[0]]).toEqual([
      "warm",
      { heading: "שלבים", blocks: ["פרופאזה"], chart: { type: "flow", title: "סדר", steps: ["א", "ב"] } },
    ]);
  });
});
