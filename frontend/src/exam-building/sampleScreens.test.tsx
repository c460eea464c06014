// The sample input and review screens on their routes, in local mode with a model server on this computer:
// the core's inference commands answered behind the bridge's stand-in, the account of a real sign-in at
// the identity-service emulator.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MAX_SAMPLE_FILE_BYTES } from "../foundation/material/materialFiles";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { InferredStructure } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { SampleInputScreen } from "./SampleInputScreen";
import { SampleReviewScreen } from "./SampleReviewScreen";

let identity: TestIdentityService;
let uid: string;
let bridge: FakeBridge;
let location: { pathname: string; state: unknown };
let inferred: InferredStructure;
let refusal: string | null;

const structure = (change: Partial<InferredStructure> = {}): InferredStructure => ({
  sections: [
    { title: "Part A", type: "multiple_choice", count: 6 },
    { title: "Essay", type: "open_response", count: 1 },
  ],
  answerStyleNotes: null,
  detectedLanguage: "en",
  truncated: false,
  ...change,
});

function Probe() {
  const here = useLocation();
  location = { pathname: here.pathname, state: here.state };
  return null;
}

function open(pathname: string, state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname, state }]}>
      <Routes>
        <Route path="/exam/new/sample" element={<SampleInputScreen />} />
        <Route path="/exam/new/sample/review" element={<SampleReviewScreen />} />
        <Route path="*" element={null} />
      </Routes>
      <Probe />
    </MemoryRouter>,
  );
}

const requestOf = (command: string) => bridge.calls.find((call) => call.command === command)?.args.request as Record<string, unknown>;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const pick = (file: File) => fireEvent.change(document.querySelector(".sample-file-input")!, { target: { files: [file] } });
const pdf = (name = "sample.pdf", type = "application/pdf", size = 0) => new File([new Uint8Array(size || 12)], name, { type });

beforeAll(async () => {
  identity = await startTestIdentityService();
  uid = (await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("sample-screens"), "a long password")).user.uid;
}, 90_000);
afterAll(() => identity?.stop(), 60_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
  inferred = structure();
  refusal = null;
  bridge = installFakeBridge();
  bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
  const answer = (request: { jobId: string }) => {
    bridge.emit("ai-generation-job", { jobId: request.jobId, type: "progress", message: "preparing_worker" });
    if (refusal !== null) throw refusal;
    return inferred;
  };
  bridge.handle("infer_structure", ({ request }) => answer(request));
  bridge.handle("infer_structure_file", ({ request }) => answer(request));
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
});

describe("the sample input screen", () => {
  it("sends pasted text cut to 50,000 characters and opens the review with it", async () => {
    open("/exam/new/sample");
    const text = `Part A\n${"x".repeat(60_000)}`;
    fireEvent.change(screen.getByLabelText("Sample exam text"), { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "Infer structure" }));
    await waitFor(() => expect(location.pathname).toBe("/exam/new/sample/review"));
    const request = requestOf("infer_structure");
    expect([request.accountId, (request.sampleText as string).length, request.truncated, String(request.jobId).startsWith("infer:")]).toEqual([
      uid,
      50_000,
      true,
      true,
    ]);
    expect(location.state).toEqual({ accountId: uid, inferred: { ...structure(), answerStyleNotes: undefined }, sampleMaterial: text.slice(0, 50_000) });
    expect(bridge.subscriptions.size).toBe(0);
  });

  it.each<[string, string]>([
    ["sample_temp_write_failed: No space left on device", "The sample file could not be read."],
    ["sample_file_too_large", "The sample file must be 15 MB or smaller."],
    ["sample_file_read_failed: the PDF is password-protected", "This PDF is protected with a password. Save it without the password and choose it again."],
    ["worker job timed out", "Structure inference failed: The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened."],
    [
      "model_not_found: The model server answered with HTTP status 404: model \"m\" not found",
      "Structure inference failed: The model server does not have the chosen model, or has not loaded it. Load or download the model in the server, or choose another one in Settings.",
    ],
  ])("shows the failure %s and keeps the file for another try", async (reason, shown) => {
    refusal = reason;
    open("/exam/new/sample");
    fireEvent.click(screen.getByRole("button", { name: "Upload file" }));
    pick(pdf("EXAM.PDF", ""));
    fireEvent.click(screen.getByRole("button", { name: "Infer structure" }));
    await waitFor(() => expect(alertText()).toBe(shown));
    expect([screen.getByTitle("EXAM.PDF").textContent, (screen.getByRole("button", { name: "Infer structure" }) as HTMLButtonElement).disabled]).toEqual([
      "EXAM.PDF",
      false,
    ]);
    expect(requestOf("infer_structure_file")).toMatchObject({ accountId: uid, fileName: "EXAM.PDF", mimeType: "" });
    // A model server's own words, or the worker's, stay at hand, folded away.
    const detail = document.querySelector(".task-error-details code")?.textContent ?? null;
    expect(detail).toBe(reason.startsWith("model_") ? reason.slice(reason.indexOf(": ") + 2) : reason.startsWith("worker") ? reason : null);
  });

  it("with the hosted choice in a build without the hosted service, says no source is set up and infers nothing", async () => {
    bridge.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    open("/exam/new/sample");
    fireEvent.change(screen.getByLabelText("Sample exam text"), { target: { value: "Part A" } });
    await screen.findByText("No AI provider is set up. Open Settings, then try again.");
    const infer = screen.getByRole("button", { name: "Infer structure" }) as HTMLButtonElement;
    expect([infer.disabled, screen.queryByRole("button", { name: "Open Billing" }) !== null]).toEqual([true, true]);
    fireEvent.click(infer);
    expect(bridge.calls.some((call) => call.command.startsWith("infer"))).toBe(false);
  });

  it("refuses a file when it is chosen, asks for a sample first, and keeps the text across a switch", async () => {
    open("/exam/new/sample");
    fireEvent.click(screen.getByRole("button", { name: "Infer structure" }));
    expect(alertText()).toBe("Paste sample exam text first.");
    fireEvent.change(screen.getByLabelText("Sample exam text"), { target: { value: "Part A" } });
    fireEvent.click(screen.getByRole("button", { name: "Upload file" }));
    expect(alertText()).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Infer structure" }));
    expect(alertText()).toBe("Choose a PDF or DOCX file.");
    pick(pdf("exam.pdf", "application/pdf", MAX_SAMPLE_FILE_BYTES + 1));
    expect(alertText()).toBe("The sample file must be 15 MB or smaller.");
    pick(pdf("exam.pdf", "text/plain"));
    expect(alertText()).toBe("Choose a PDF or DOCX file.");
    pick(pdf("Mock exam 2024.pdf", "application/pdf", 1_572_864));
    expect(alertText()).toBeNull();
    expect(document.querySelector(".sample-file-selected")?.textContent).toBe("Selected fileMock exam 2024.pdf1.5 MB");

    fireEvent.click(screen.getByRole("button", { name: "Paste text" }));
    expect((screen.getByLabelText("Sample exam text") as HTMLTextAreaElement).value).toBe("Part A");
    expect(bridge.calls.some((call) => call.command.startsWith("infer"))).toBe(false);
  });
});

describe("the sample review screen", () => {
  const review = (change: Partial<InferredStructure> = {}, sampleMaterial?: string) => ({
    accountId: uid,
    inferred: structure(change),
    ...(sampleMaterial === undefined ? {} : { sampleMaterial }),
  });

  it("shows the sections and the cut warning, and uses the pasted text as material", () => {
    open("/exam/new/sample/review", review({ truncated: true, answerStyleNotes: "Full sentences." }, "Part A text"));
    const rows = [...document.querySelectorAll(".sample-section-row")].map((row) => row.textContent);
    expect(rows).toEqual(["1Part AMultiple choice6 items", "2EssayOpen response1 item"]);
    expect(document.querySelector(".sample-section-heading .status-badge")?.textContent).toBe("7 questions");
    expect(screen.getByText("Full sentences.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("This document is long.");
    expect(screen.getByRole("note").textContent).toContain("a cloud provider may infer the structure more reliably");

    fireEvent.click(screen.getByRole("button", { name: "Use as structure + material" }));
    const state = location.state as Record<string, unknown>;
    expect(location.pathname).toBe("/exam/new/builder");
    expect([state.accountId, state.difficulty, state.initialMaterialText, state.initialMaterialTruncated]).toEqual([uid, "mixed", "Part A text", true]);
    expect((state.ephemeralTemplate as { id: string }).id).toMatch(/^sample-structure-ephemeral:/);
  });

  it("builds a Hebrew one-use template once Hebrew is chosen, and offers no material road for a file", () => {
    open("/exam/new/sample/review", review());
    expect(screen.queryByRole("button", { name: "Use as structure + material" })).toBeNull();
    expect(screen.getByRole("note").textContent).toBe("✓No extraction warnings.");
    const languages = screen.getByRole("group", { name: "Content language" });
    fireEvent.click(within(languages).getByRole("button", { name: "עברית" }));
    expect(within(languages).getByRole("button", { name: "עברית" }).getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector(".sample-language-control > span")?.textContent).toBe("English");

    fireEvent.click(screen.getByRole("button", { name: "Use once" }));
    const template = (location.state as { ephemeralTemplate: { name: string; contentLanguage: string; sections: string[] } }).ephemeralTemplate;
    expect([template.name, template.contentLanguage, template.sections]).toEqual(["תבנית מבוססת דוגמה", "he", ["Part A", "Essay"]]);
  });

  it("saves the structure through the template editor", () => {
    open("/exam/new/sample/review", review());
    fireEvent.click(screen.getByRole("button", { name: "Save as template" }));
    expect(location).toMatchObject({ pathname: "/exam/new/template/edit", state: { accountId: uid, mode: "create" } });
    const draft = (location.state as { initialDraft: { name: string; sections: unknown[] } }).initialDraft;
    expect([draft.name, draft.sections]).toEqual([
      "Sample-based template",
      [
        { title: "Part A", type: "multiple_choice", standardCount: 6, shortenedCount: 3, pointsPerQuestion: 2 },
        { title: "Essay", type: "open_response", standardCount: 1, shortenedCount: 1, pointsPerQuestion: 4 },
      ],
    ]);
  });

  it.each<[string, unknown]>([
    ["no state", undefined],
    ["another account's state", { accountId: "someone-else", inferred: structure() }],
    ["a structure that is not one", { accountId: "", inferred: { sections: [] } }],
  ])("goes back to the sample input with %s", async (_name, state) => {
    open("/exam/new/sample/review", state);
    await waitFor(() => expect(location.pathname).toBe("/exam/new/sample"));
  });
});
