// Pricing and generating from the builder, in local mode: the core's commands answered behind the bridge's
// stand-in (a generation job held open until the test lets it end), the account of a real sign-in at the
// identity-service emulator.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createUserWithEmailAndPassword } from "firebase/auth";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { dictionary } from "../foundation/dictionary";
import { findBuiltInTemplate } from "../foundation/exam/builtInTemplates";
import { applyLengthMode } from "../foundation/exam/examTemplate";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, startTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import type { ExamSkeleton } from "../foundation/exam/examDocument";
import { draftFromSkeleton } from "../foundation/exam/testDrafts";
import type { Json } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { configuredSkeleton, generationRequest, progressView, type BuilderConfiguration } from "./builderGeneration";
import { ExamBuilderScreen } from "./ExamBuilderScreen";
import { useGenerationStore } from "./generationStore";

const t = dictionary.en;
let identity: TestIdentityService;
let uid: string;
let bridge: FakeBridge;
let location: { pathname: string; search: string; state: unknown };
let finishJob: ((answer: unknown) => void) | null;
let failJob: ((error: unknown) => void) | null;

const TEMPLATE = findBuiltInTemplate("generic-mixed-practice") as ExamTemplate;

function Probe() {
  const here = useLocation();
  location = { pathname: here.pathname, search: here.search, state: here.state };
  return null;
}

function open() {
  return render(
    <MemoryRouter initialEntries={[{ pathname: "/exam/new/builder", state: { accountId: uid, templateId: TEMPLATE.id, topic: "Cells" } }]}>
      <Routes>
        <Route path="/exam/new/builder" element={<ExamBuilderScreen />} />
        <Route path="*" element={null} />
      </Routes>
      <Probe />
    </MemoryRouter>,
  );
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const jobId = () => (bridge.calls.find((call) => call.command === "generate_exam")?.args.request as { jobId: string }).jobId;

async function openReview() {
  await waitFor(() => expect(button(t.reviewCost).disabled).toBe(false));
  fireEvent.click(button(t.reviewCost));
  await screen.findByRole("heading", { name: t.costReviewHeading });
}

beforeAll(async () => {
  identity = await startTestIdentityService();
  uid = (await createUserWithEmailAndPassword(getSignInAuth(), freshEmail("builder-generation"), "a long password")).user.uid;
}, 90_000);
afterAll(() => identity?.stop(), 60_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
  useGenerationStore.getState().clear();
  finishJob = failJob = null;
  bridge = installFakeBridge();
  bridge.handle("get_provider_settings", () => ({ active: "ollama", providers: { ollama: { base_url: "http://127.0.0.1:11434/v1", model: "m" } } }));
  bridge.handle("get_account_prefs", () => ({ englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false }));
  bridge.handle("list_templates", () => ({ templates: [], skipped_count: 0 }));
  // The job stays open until the test ends it; the stand-in passes a promise on as the answer.
  const heldJob = () =>
    new Promise((resolve, reject) => {
      finishJob = resolve;
      failJob = reject;
    });
  bridge.handle("generate_exam", heldJob as unknown as () => Json);
  bridge.handle("cancel_job", () => {
    failJob?.("cancelled");
    return null;
  });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  useGenerationStore.getState().clear();
});

describe("the request the builder sends", () => {
  it.each([
    ["generating_section_2_of_4", "Generating section 2 of 4...", 50],
    ["preparing_worker", t.preparingWorkerLabel, 8],
    ["confirming_billing", t.confirmingBilling, 8],
    ["", t.generatingExamPill, 8],
    ["Writing the passage", "Writing the passage", 8],
  ])("shows the progress %j as %j with %s percent of the bar", (text, label, percent) => {
    expect(progressView(text, t)).toEqual({ label, percent });
  });

  it("prices an adaptive exam with words without their assignment, and bills its first block under the whole exam with it", () => {
    const examTemplate = applyLengthMode(TEMPLATE, "standard");
    const sections = examTemplate.sections.map(() => ({ itemCount: 3 }));
    const config = {
      accountId: uid, template: TEMPLATE, examTemplate, routeTemplateId: TEMPLATE.id, language: "en", providerId: "nolvex",
      lengthMode: "standard", difficulty: "hard", adaptiveChoice: "section", adaptiveMode: "section",
      plan: { mode: "section", blocks: sections.map((s, i) => ({ sectionIndex: i, questionCount: s.itemCount })) },
      focus: "Cells", materialText: "", materialSource: "Pasted material", groundingMode: "material_only", materialPresent: false,
      extracting: false, chosenWords: ["cell", "wall"], excludedWords: [], fillMode: "repeat", fillWords: null, wordLimit: 10,
      runningHere: false, validate: () => true,
    } as BuilderConfiguration;

    const priced = configuredSkeleton(config);
    expect(priced.adaptivePlan).toEqual(config.plan);
    expect(priced.vocabularyWords).toEqual(["cell", "wall"]);
    expect(priced.vocabularyAssignment).toBeUndefined();

    const { skeleton, adaptive } = generationRequest(config);
    expect(adaptive?.billingSkeleton.vocabularyAssignment?.length).toBe(examTemplate.sections.length);
    expect(adaptive?.shell.questions).toEqual([]);
    expect(adaptive?.blockSectionIndex).toBe(0);
    expect(skeleton.sections).toHaveLength(1);
    expect(skeleton.id).toBe(`${priced.id}:block0`);
    expect(skeleton.difficultyTarget).toBe(75);
  });
});

describe("generating from the builder", () => {
  it("reviews a local provider's cost, follows the job's progress and hands the draft to the review", async () => {
    open();
    await openReview();
    expect(screen.getByText(t.noGenerationCharge)).toBeTruthy();
    expect(document.querySelector("#topic-focus")).toBeNull();

    fireEvent.click(button(t.generateExam));
    await screen.findByText(t.generatingExamPill, { selector: "h2" });
    await waitFor(() => expect(finishJob).not.toBeNull());
    bridge.emit("ai-generation-job", { jobId: jobId(), type: "progress", message: "generating_section_1_of_2" });
    await screen.findByRole("heading", { name: "Generating section 1 of 2..." });
    expect((document.querySelector(".exam-progress-fill") as HTMLElement).style.width).toBe("50%");
    expect(within(screen.getByRole("group", { name: t.difficulty })).getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);

    const request = bridge.calls.find((call) => call.command === "generate_exam")?.args.request as { skeleton: ExamSkeleton };
    const draft = draftFromSkeleton(request.skeleton);
    finishJob?.(draft);
    await waitFor(() => expect(location.pathname).toBe("/exam/new/review"));
    expect(location.state).toMatchObject({ accountId: uid, draft: { id: draft.id, topic: "Cells" }, lengthMode: "standard" });
    expect(useGenerationStore.getState().status).toBe("idle");
  });

  it("closes the review when the configuration changes, and a cancel returns to the inputs with the run's report", async () => {
    open();
    await openReview();
    fireEvent.click(within(screen.getByRole("group", { name: t.difficulty })).getByRole("button", { name: "Hard" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: t.costReviewHeading })).toBeNull());
    expect(document.querySelector("#topic-focus")).not.toBeNull();

    await openReview();
    fireEvent.click(button(t.generateExam));
    await waitFor(() => expect(finishJob).not.toBeNull());
    fireEvent.click(await screen.findByRole("button", { name: t.cancelGeneration }));
    await screen.findByText(t.generationCancelled);
    expect(bridge.calls.filter((call) => call.command === "cancel_job")).toHaveLength(1);
    expect(button(t.retryGeneration).disabled).toBe(false);

    fireEvent.click(button(t.backToConfiguration));
    await waitFor(() => expect(useGenerationStore.getState().status).toBe("idle"));
    expect(document.querySelector("#topic-focus")).not.toBeNull();
    expect(button(t.reviewCost)).toBeTruthy();
  });

  it("with the hosted source in a build without the hosted service, the review says no source is set up and leads to Settings", async () => {
    bridge.handle("get_provider_settings", () => ({ active: "nolvex", providers: {} }));
    open();
    await openReview();
    const review = document.querySelector(".builder-cost-review") as HTMLElement;
    expect(within(review).getByText("No AI provider is set up. Open Settings, then try again.")).toBeTruthy();
    expect(within(review).queryByText(t.noGenerationCharge)).toBeNull();
    expect(button(t.generateExam).disabled).toBe(true);
    fireEvent.click(button(t.generateExam));
    expect(bridge.calls.filter((call) => call.command === "generate_exam")).toEqual([]);
    fireEvent.click(within(review).getByRole("button", { name: t.openBilling }));
    await waitFor(() => expect(location.pathname + location.search).toBe("/settings?tab=billing"));
  });

  it("reports a failure without its prefix when no provider is set up", async () => {
    open();
    await openReview();
    fireEvent.click(button(t.generateExam));
    await waitFor(() => expect(failJob).not.toBeNull());
    failJob?.("provider_not_configured");
    const alert = await screen.findByText((_, element) => element?.closest(".generation-failure .task-error") !== null && element?.tagName === "P");
    expect(alert.textContent?.startsWith(t.generationFailedPrefix)).toBe(false);
    expect(button(t.retryGeneration)).toBeTruthy();
  });
});
