import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { appStorage } from "../foundation/appStorage";
import { useGenerationActivity } from "../foundation/frame/generationActivity";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import * as signIn from "../foundation/sign-in/signInAuth";
import { AppError } from "../platform";
import { LEARNING_SESSION_KEY, setLearningServices, type HostedOrLocal } from "../foundation/learning-service/learningRepository";
import { learningResultText, type LearningResult } from "../foundation/learning-service/learningOutputs";
import { setGenerationStatusSource, useLearningStore } from "./learningStore";
import { LearningWorkspaceScreen } from "./LearningWorkspaceScreen";

// The workspace against a scripted account service: each learning call waits for the test to answer it (a
// payload or a failure), and the recorded bodies show what was asked. Other routes are a probe that shows
// where the screen went and with what state.

interface Call {
  input: Record<string, unknown>;
  settle(outcome: { payload?: unknown; error?: unknown }): void;
}

const ACCOUNT = "learner-1";
let calls: Call[];
let statusRequests: string[];
let workspaceStatus: { initialized: boolean; availableResponses: number };
let fake: FakeBridge;
const store = () => useLearningStore.getState();

const bundle = {
  results: [
    { outputType: "summary", title: "Cells", answer: "Cells divide.\n\n- mitosis\n- meiosis" },
    { outputType: "key_concepts", title: "Cells", concepts: [{ term: "Nucleus", explanation: "Holds DNA" }, { term: "Membrane", explanation: "Wraps it" }] },
    { outputType: "learning_path", title: "Cells", steps: [{ step: "Read", detail: "Chapter 1" }] },
  ],
};

const outline = (slides: number): LearningResult => ({
  outputType: "presentation_outline",
  title: "Deck",
  slides: Array.from({ length: slides }, (_, i) => ({ slideTitle: `S${i + 1}`, bullets: [`b${i + 1}`] })),
});

beforeEach(() => {
  calls = [];
  statusRequests = [];
  workspaceStatus = { initialized: false, availableResponses: 0 };
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid: ACCOUNT, displayName: "Dana", email: "dana@example.com" });
  useGenerationActivity.setState({ status: "idle" });
  setGenerationStatusSource(() => useGenerationActivity.getState().status);
  appStorage.removeItem(LEARNING_SESSION_KEY);
  setCloudMode(false);
  fake = installFakeBridge();
  fake.handle("cancel_job", () => null);
  let uuids = 0;
  setLearningServices({
    currentAccountId: () => ACCOUNT,
    requireAccountId: () => ACCOUNT,
    randomUUID: () => `uuid-${++uuids}`,
    runHostedOrLocalJob: async (_path, input) => {
      const body = (await input()) as { input: Record<string, unknown> };
      return new Promise<HostedOrLocal>((resolve, reject) =>
        calls.push({
          input: body.input,
          settle: ({ payload, error }) => (error !== undefined ? reject(error) : resolve({ hosted: true, payload })),
        }),
      );
    },
    requestJson: async <T,>(path: string) => {
      statusRequests.push(path);
      return workspaceStatus as T;
    },
  });
  store().handleAccountChange(ACCOUNT);
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  setLearningServices();
  setCloudMode(false);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

let where: { path: string; state: unknown } = { path: "", state: null };
function Probe() {
  const location = useLocation();
  where = { path: location.pathname + location.search, state: location.state };
  return null;
}

function renderScreen() {
  return render(
    <MemoryRouter initialEntries={["/learn"]}>
      <Routes>
        <Route path="/learn" element={<LearningWorkspaceScreen />} />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const composer = () => screen.getByRole("textbox", { name: "What do you want to learn today?" }) as HTMLTextAreaElement;
const followUpInput = () => screen.getByPlaceholderText("Ask a follow-up or request a different format.") as HTMLInputElement;

async function answerCall(n: number, outcome: Parameters<Call["settle"]>[0]) {
  await waitFor(() => expect(calls.length).toBeGreaterThanOrEqual(n));
  await act(async () => calls[n - 1].settle(outcome));
}

// Asks "What are cells?" and lets the bundle come back.
async function askCells() {
  renderScreen();
  fireEvent.change(composer(), { target: { value: "What are cells?" } });
  fireEvent.click(button("Generate answer"));
  await answerCall(1, { payload: bundle });
  await screen.findByRole("heading", { level: 1, name: "Cells" });
}

// Shows an answer as if it had come back, without a request.
function showAnswer(answer: LearningResult, extra: Partial<ReturnType<typeof store>> = {}) {
  act(() => useLearningStore.setState({ status: "ready", answer, topicQuestion: "Cells", answerLanguage: "en", ...extra }));
}

describe("asking and continuing", () => {
  it("asks, shows the running question, then the answer; follows up; and turns it into a cached output at once", async () => {
    renderScreen();
    expect(button("Generate answer").disabled).toBe(true);
    fireEvent.change(composer(), { target: { value: "What are cells?" } });
    fireEvent.click(screen.getByRole("button", { name: "Short" }));
    fireEvent.click(button("Generate answer"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("What are cells?");
    expect(screen.getByRole("status").textContent).toBe("Preparing your answer…");
    await answerCall(1, { payload: bundle });
    expect(calls[0].input).toEqual({ question: "What are cells?", answerLanguage: "en", depth: "short", outputType: "study_bundle" });

    const body = document.querySelector(".learning-answer-body")!;
    expect([...body.querySelectorAll("p, li")].map((e) => e.textContent)).toEqual(["Cells divide.", "mitosis", "meiosis"]);
    const rail = document.querySelector(".learning-result-rail")!;
    expect([...rail.querySelectorAll(".learning-transform-actions:first-of-type button")].map((b) => b.textContent)).toEqual([
      "SummaryInstant",
      "Key conceptsInstant",
      "Learning pathInstant",
    ]);
    expect(button("SummaryInstant").getAttribute("aria-pressed")).toBe("true");

    fireEvent.change(followUpInput(), { target: { value: "  And plants? " } });
    fireEvent.click(button("Send follow-up"));
    expect(followUpInput).toThrow();
    expect(document.querySelector(".learning-trail-pending")!.textContent).toBe("And plants?");
    await answerCall(2, { payload: { answer: "Plants have walls." } });
    expect(calls[1].input).toMatchObject({
      question: "What are cells?",
      followUp: { instruction: "And plants?", continuedAnswer: learningResultText(bundle.results[0] as LearningResult, "en") },
    });
    const segment = document.querySelector(".learning-trail-segment")!;
    expect([segment.querySelector("h2")!.textContent, segment.querySelector("p")!.textContent]).toEqual(["And plants?", "Plants have walls."]);

    fireEvent.click(button("Key conceptsInstant"));
    expect([...document.querySelectorAll(".learning-structured-list dt")].map((e) => e.textContent)).toEqual(["Nucleus", "Membrane"]);
    expect(calls).toHaveLength(2);
  });

  it.each<[string, { shiftKey?: boolean; isComposing?: boolean }, number]>([
    ["Enter sends", {}, 1],
    ["Shift+Enter starts a new line", { shiftKey: true }, 0],
    ["Enter inside a composition stays in it", { isComposing: true }, 0],
  ])("in the composer, %s", async (_, keys, sent) => {
    renderScreen();
    fireEvent.change(composer(), { target: { value: "Cells?" } });
    fireEvent.keyDown(composer(), { key: "Enter", ...keys });
    await act(async () => {});
    expect(calls).toHaveLength(sent);
  });

  it("keeps a failed follow-up's prompt and retries exactly it", async () => {
    await askCells();
    fireEvent.click(button("Show one worked example"));
    await answerCall(2, { error: new Error("learning follow-up returned invalid answer") });
    expect(screen.getByRole("alert").textContent).toBe("Could not continue: learning follow-up returned invalid answer");
    expect(followUpInput().value).toBe("Show one worked example");
    fireEvent.click(button("Retry follow-up"));
    await waitFor(() => expect(calls).toHaveLength(3));
    expect(calls[2].input.followUp).toMatchObject({ instruction: "Show one worked example applying this topic step by step." });
  });

  it("while an exam generates, blocks sending and every action that needs the worker, but not a new topic or copying", async () => {
    await askCells();
    act(() => useGenerationActivity.setState({ status: "running" }));
    const wait = "An exam is generating — sending unlocks when it finishes.";
    expect(screen.getAllByRole("status").map((s) => s.textContent)).toContain(wait);
    const disabled = (name: string) => button(name).disabled;
    expect(
      ["Explain it more simply", "Key conceptsInstant", "Flashcards", "Multi-section exam", "Download PDF", "Create presentation", "Add material", "Send follow-up"].map(disabled),
    ).toEqual([true, true, true, true, true, true, true, true]);
    expect(followUpInput().disabled).toBe(true);
    expect([disabled("New topic"), disabled("Copy")]).toEqual([false, false]);

    fireEvent.click(button("New topic"));
    fireEvent.change(composer(), { target: { value: "Atoms" } });
    expect(button("Generate answer").disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toBe(wait);
  });
});

describe("failures", () => {
  const stalled = "The model server started its answer and then stopped sending: nothing came for 5 minutes.";
  it.each<[string, unknown, "en" | "he", string, string | null, string[]]>([
    ["a text of the page's own", "learning request returned invalid answer", "en",
      "Could not generate the answer: learning request returned invalid answer", null, ["Retry", "Back to question"]],
    ["a fault of the worker", "worker job timed out", "en",
      "The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened.", "worker job timed out", ["Copy", "Retry", "Back to question"]],
    ["a local AI failure, in the interface's language", `model_server_stalled: ${stalled}`, "he",
      "שרת המודל התחיל לענות ואז הפסיק לשלוח. בדקו שהוא עדיין פועל (הפעילו אותו מחדש אם הוא תקוע), ונסו שוב.", stalled, ["העתקה", "ניסיון נוסף", "חזרה לשאלה"]],
    ["a hosted sign-in failure", new Error("Sign in again to use Nolvex cloud."), "en", "Sign in again to use Nolvex cloud.", null, ["Sign in", "Retry", "Back to question"]],
    ["a known code", "provider_not_configured", "en", "No AI provider is set up. Open Settings, then try again.", null, ["Open Billing", "Retry", "Back to question"]],
  ])("%s shows the notice with its actions; retry asks again and back returns to the question", async (_, error, language, heading, detail, actions) => {
    renderScreen();
    fireEvent.change(composer(), { target: { value: "Cells?" } });
    fireEvent.click(button("Generate answer"));
    await answerCall(1, { error });
    act(() => usePreferenceStore.setState({ language }));
    const notice = screen.getByRole("alert");
    expect(within(notice).getByRole("heading", { level: 1 }).textContent).toBe(heading);
    expect(notice.querySelector("details code")?.textContent ?? null).toBe(detail);
    expect(within(notice).getAllByRole("button").map((b) => b.textContent)).toEqual(actions);
    act(() => usePreferenceStore.setState({ language: "en" }));
    fireEvent.click(button("Retry"));
    await answerCall(2, { error: "cancelled" });
    fireEvent.click(button("Back to question"));
    expect(composer().value).toBe("Cells?");
  });

  it("a first question that needs a response pack keeps the composer with the prompt; Not now leaves the question there", async () => {
    renderScreen();
    fireEvent.change(composer(), { target: { value: "Cells?" } });
    fireEvent.click(button("Generate answer"));
    await answerCall(1, { error: new AppError("learning_allowance_required", "Continue with 2 more AI responses for ₪0.50?") });
    const prompt = screen.getByRole("alert");
    expect(prompt.querySelector("p")!.textContent).toBe("Continue with 2 more AI responses for ₪0.50?");
    expect(document.activeElement).toBe(button("Continue"));
    expect(composer().value).toBe("Cells?");
    fireEvent.click(button("Not now"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect([composer().value, document.activeElement]).toEqual(["Cells?", composer()]);
  });
});

describe("the rail", () => {
  it("copies the answer and says so until 1,400 ms after the last copy", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderScreen();
    showAnswer(bundle.results[0] as LearningResult);
    vi.useFakeTimers();
    await act(async () => fireEvent.click(button("Copy")));
    expect(writeText).toHaveBeenCalledWith("Cells\n\nCells divide.\n\n- mitosis\n- meiosis");
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(button("Copied")));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("button", { name: "Copied" })).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(400));
    expect(screen.queryByRole("button", { name: "Copy" })).not.toBeNull();
  });

  it.each<[string, Partial<ReturnType<typeof store>>, number]>([
    ["a cached outline of 12 slides", { outputCache: { presentation_outline: outline(12) } }, 10],
    ["no outline at a short length", { depth: "short" }, 3],
    ["the shown outline of 4 slides", { answer: outline(4) }, 4],
  ])("proposes the slide count of %s", (_, extra, count) => {
    renderScreen();
    showAnswer(bundle.results[0] as LearningResult, extra);
    fireEvent.click(button("Create presentation"));
    const dialog = screen.getByRole("dialog", { name: "Slides" });
    expect([(within(dialog).getByRole("slider") as HTMLInputElement).value, document.activeElement]).toEqual([String(count), dialog]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the presentation export straight away when the outline of that length is there, else asks for it", async () => {
    renderScreen();
    showAnswer(bundle.results[0] as LearningResult, { outputCache: { presentation_outline: outline(4) } });
    fireEvent.click(button("Create presentation"));
    fireEvent.change(screen.getByRole("slider"), { target: { value: "4" } });
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Create presentation" })));
    expect(calls).toEqual([]);
    expect([...document.querySelectorAll(".learning-export-slide h3")].map((h) => h.textContent)).toEqual(["S1", "S2", "S3", "S4"]);

    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Create presentation"));
    fireEvent.change(screen.getByRole("slider"), { target: { value: "2" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Create presentation" }));
    await answerCall(1, { payload: outline(2) });
    // The shown answer is still the summary: the outline is made from it.
    expect(calls[0].input.transform).toEqual({
      sourceType: "summary",
      sourceText: learningResultText(bundle.results[0] as LearningResult, "en"),
      targetType: "presentation_outline",
      slideCount: 2,
    });
    await waitFor(() => expect(document.querySelectorAll(".learning-export-slide")).toHaveLength(2));
  });

  it("exports a summary as a PDF of its text without the title line", async () => {
    await askCells();
    fireEvent.click(button("Download PDF"));
    const page = document.querySelector(".learning-export-page")!;
    const lines = (p: Element) => [...p.querySelectorAll(".learning-export-line")].map((line) => line.textContent);
    expect([page.querySelector("h3")!.textContent, [...page.querySelectorAll("p")].map(lines)]).toEqual([
      "Cells",
      [["Cells divide.", "", "- mitosis", "- meiosis"]],
    ]);
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("cells.pdf");
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["Flashcards", "/exam/flashcards", {}],
    ["Multi-section exam", "/exam/new/builder", { templateId: "generic-multi-section-exam" }],
  ])("%s goes to practice with the answer's text and the key terms as topic", async (name, path, extra) => {
    await askCells();
    fireEvent.click(button(name));
    expect(where).toEqual({
      path,
      state: {
        accountId: ACCOUNT,
        initialMaterialText: learningResultText(bundle.results[0] as LearningResult, "en"),
        topic: "Nucleus, Membrane",
        ...extra,
      },
    });
  });
});

describe("material", () => {
  async function pasteMaterial(text: string) {
    fireEvent.click(button("Paste text"));
    fireEvent.change(screen.getByRole("textbox", { name: "Pasted material" }), { target: { value: text } });
    fireEvent.click(button("Material + AI knowledge"));
    fireEvent.click(button("Continue"));
  }

  it("attached in the composer goes with the question and offers no regeneration", async () => {
    renderScreen();
    fireEvent.click(button("Paste notes"));
    await pasteMaterial("  Mitochondria make energy. ");
    expect(document.querySelector(".learning-material-indicator")!.textContent).toBe("Pasted materialMaterial + AI knowledgeClear");
    fireEvent.change(composer(), { target: { value: "Cells?" } });
    fireEvent.click(button("Generate answer"));
    await answerCall(1, { payload: bundle });
    expect(calls[0].input.material).toEqual({ text: "  Mitochondria make energy. ", groundingMode: "material_plus_knowledge" });
    expect(screen.queryByRole("button", { name: "Regenerate with added material" })).toBeNull();
  });

  it("attached from the answer offers a regeneration with it, which sends the earlier answer and ends the offer", async () => {
    await askCells();
    fireEvent.click(button("Add material"));
    await pasteMaterial("Plants");
    fireEvent.click(button("Regenerate with added material"));
    expect(document.querySelector(".learning-work-progress")!.textContent).toBe("Regenerating with your material…");
    await answerCall(2, { payload: { outputType: "summary", title: "Cells", answer: "New", additions: ["Plants too"] } });
    expect(calls[1].input).toMatchObject({ previousAnswer: learningResultText(bundle.results[0] as LearningResult, "en"), outputType: "summary" });
    expect(document.querySelector(".learning-updated-note")!.textContent).toBe("Updated from added materialPlants too");
    expect(screen.queryByRole("button", { name: "Regenerate with added material" })).toBeNull();
  });

  it.each([
    ["Continue in the composer", "What do you want to learn today?", "Paste notes", "Continue"],
    ["Cancel in the composer", "Upload", "Upload", "Cancel"],
    ["Continue from an answer", "Regenerate with added material", "Add material", "Continue"],
    ["Cancel from an answer", "Add material", "Add material", "Cancel"],
  ])("%s on the material panel puts the focus on %j", async (_, focused, opener, close) => {
    if (opener === "Add material") await askCells();
    else renderScreen();
    fireEvent.click(button(opener));
    fireEvent.click(button("Paste text"));
    fireEvent.change(screen.getByRole("textbox", { name: "Pasted material" }), { target: { value: "Plants" } });
    fireEvent.click(button(close));
    await waitFor(() => expect(document.querySelector(".learning-material-panel")).toBeNull());
    const active = document.activeElement as HTMLElement;
    expect(active.getAttribute("aria-label") ?? active.textContent).toBe(focused);
  });

  it("warns when pasted material is cut to 50,000 characters", () => {
    renderScreen();
    fireEvent.click(button("Paste notes"));
    fireEvent.change(screen.getByRole("textbox", { name: "Pasted material" }), { target: { value: "x".repeat(50_001) } });
    expect(document.querySelector(".learning-material-warning")).not.toBeNull();
  });

  it.each<[string, string]>([
    ["sample_file_too_large", "The material file must be 15 MB or smaller."],
    ["unsupported_sample_file_type", "Choose a PDF, Word, or PowerPoint file."],
    ["no_extractable_text", "No extractable text — scanned documents are not supported."],
    ["sample_file_read_failed: disk", "The material file could not be read."],
    [
      "sample_file_read_failed: the PDF is password-protected",
      "This PDF is protected with a password. Save it without the password and choose it again.",
    ],
  ])("shows the core's %s as a material message and stays open", async (failure, message) => {
    fake.handle("extract_material_file", () => {
      throw failure;
    });
    renderScreen();
    fireEvent.click(button("Upload"));
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(["%PDF"], "notes.pdf", { type: "application/pdf" })] } });
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(button("Continue").disabled).toBe(true);
  });

  it("reads an uploaded file into the material under its name", async () => {
    fake.handle("extract_material_file", () => ({ text: "Chlorophyll", truncated: true }));
    await askCells();
    fireEvent.click(button("Add material"));
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(["%PDF"], "biology.pdf", { type: "application/pdf" })] } });
    await screen.findByText("biology.pdf");
    expect(document.querySelector(".learning-material-warning")).not.toBeNull();
    fireEvent.click(button("Continue"));
    expect(store().material).toEqual({ label: "biology.pdf", text: "Chlorophyll", truncated: true, groundingMode: "material_only" });
  });
  it("empties the inputs on a mode switch and keeps Continue disabled until the shown mode has material", async () => {
    fake.handle("extract_material_file", () => ({ text: "Chlorophyll", truncated: false }));
    renderScreen();
    fireEvent.click(button("Upload"));
    expect(button("Continue").disabled).toBe(true);
    const choose = () =>
      fireEvent.change(document.querySelector<HTMLInputElement>('input[type="file"]')!, {
        target: { files: [new File(["%PDF"], "biology.pdf", { type: "application/pdf" })] },
      });
    choose();
    await screen.findByText("biology.pdf");
    fireEvent.click(button("Paste text"));
    expect(button("Continue").disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Pasted material" }), { target: { value: "Leaves" } });
    expect(button("Continue").disabled).toBe(false);
    fireEvent.click(button("Upload file"));
    expect([screen.queryByText("biology.pdf"), button("Continue").disabled]).toEqual([null, true]);
    choose();
    await screen.findByText("biology.pdf");
    fireEvent.click(button("Continue"));
    expect(store().material).toEqual({ label: "biology.pdf", text: "Chlorophyll", truncated: false, groundingMode: "material_only" });
  });
});

describe("the account", () => {
  it("closes the export and the material panel when the account changes", async () => {
    await askCells();
    fireEvent.click(button("Download PDF"));
    expect(document.querySelector(".learning-export-preview")).not.toBeNull();
    act(() => {
      store().handleAccountChange("learner-2");
      useAuthStore.getState().applyUser({ uid: "learner-2", displayName: "Noa", email: "noa@example.com" });
    });
    expect(document.querySelector(".learning-export-preview")).toBeNull();
    expect(composer().value).toBe("");
  });

  it("states the price of a new workspace with the hosted provider, and the responses left once there is an answer", async () => {
    setCloudMode(true);
    vi.stubEnv("AUTH_SERVICE_URL", "https://api.nolvex.example");
    renderScreen();
    expect(await screen.findByText("Initial response + 1 follow-up · ₪0.50")).not.toBeNull();
    expect(statusRequests).toContain("/v1/learning-workspace-status");
    showAnswer(bundle.results[0] as LearningResult, { remainingResponses: 3 });
    expect(document.querySelector(".learning-billing-remaining")!.textContent).toBe("3 included AI responses remaining");
  });

  it("asks the hosted service nothing about metering while a model server on this computer answers", async () => {
    fake.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
    vi.spyOn(signIn, "requireAccountId").mockReturnValue(ACCOUNT);
    renderScreen();
    await waitFor(() => expect(fake.calls.map((c) => c.command)).toContain("get_provider_settings"));
    await act(async () => {});
    expect([statusRequests, screen.queryByText("Initial response + 1 follow-up · ₪0.50")]).toEqual([[], null]);
  });

  it("with the hosted choice in a build without the hosted service, states no price, asks nothing and leads to Billing", async () => {
    vi.stubEnv("AUTH_SERVICE_URL", "");
    fake.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    vi.spyOn(signIn, "requireAccountId").mockReturnValue(ACCOUNT);
    renderScreen();
    expect(await screen.findByText("No AI provider is set up. Open Settings, then try again.")).not.toBeNull();
    fireEvent.change(composer(), { target: { value: "What are cells?" } });
    expect(button("Generate answer").disabled).toBe(true);
    fireEvent.keyDown(composer(), { key: "Enter" });
    await act(async () => {});
    expect([statusRequests, calls, screen.queryByText("Initial response + 1 follow-up · ₪0.50")]).toEqual([[], [], null]);
    fireEvent.click(button("Open Billing"));
    expect(where.path).toBe("/settings?tab=billing");
  });
});
