// The learning workspace's page-wide store: the current topic, its answer and the outputs made from it, the
// follow-up trail, the running request, and the metering of the session's AI responses. One request runs at
// a time; an outcome that arrives after the learner moved on is dropped.

import { create } from "zustand";
import { errorCodeBehind } from "../foundation/account-service/cloudErrors";
import { errorTextOf, type LearningTransformInput } from "../platform";
import {
  buyResponsePack,
  cancelLearningRequest,
  fetchWorkspaceStatus,
  isLearningBusy,
  learningSessionAccount,
  learningSessionId,
  newUuid,
  requestLearning,
  startLearningSession,
  type LearningBilling,
} from "../foundation/learning-service/learningRepository";
import { learningResultText, type AnswerLanguage, type LearningDepth, type LearningResult } from "../foundation/learning-service/learningOutputs";

export type LearningStatus = "idle" | "running" | "ready" | "failed";

export interface LearningMaterialRef {
  label: string;
  text: string;
  truncated: boolean;
  groundingMode: "material_only" | "material_plus_knowledge";
}

export interface PendingWork {
  kind: "ask" | "regenerate" | "transform" | "follow_up";
  label: string;
}

export interface FollowUpRequest {
  prompt: string;
  instruction: string;
}

export interface RequestMode {
  previousAnswer?: string;
  followUp?: FollowUpRequest;
  transform?: LearningTransformInput;
  pending: PendingWork;
}

export interface TrailEntry {
  prompt: string;
  answer: string;
}

export interface LearningState {
  question: string;
  topicQuestion: string;
  answerLanguage: AnswerLanguage | null;
  depth: LearningDepth;
  status: LearningStatus;
  error: string;
  answer: LearningResult | null;
  outputCache: Record<string, LearningResult>;
  material: LearningMaterialRef | null;
  trail: TrailEntry[];
  pending: PendingWork | null;
  followUpError: string;
  activeJobId: string | null;
  requestMode: RequestMode | null;
  pendingQuestion: string | null;
  sessionId: string;
  remainingResponses: number | null;
  billingPrompt: boolean;
  billingPurchasePending: boolean;
  /**
   * The purchase the open pack prompt stands for: kept from the first try until one succeeds or the prompt
   * closes, so a retried purchase is the same purchase and is charged once.
   */
  purchaseId: string | null;

  setQuestion(text: string): void;
  setAnswerLanguage(language: AnswerLanguage): void;
  setDepth(depth: LearningDepth): void;
  initializeLanguage(language: AnswerLanguage): void;
  setMaterial(material: LearningMaterialRef | null): void;
  removeMaterial(): void;
  startRequest(
    previousAnswer?: string,
    followUp?: FollowUpRequest,
    transform?: LearningTransformInput,
    pending?: PendingWork,
  ): Promise<boolean>;
  askFollowUp(prompt: string, instruction: string): Promise<boolean>;
  transformResult(targetType: string, sourceText: string, label?: string, slideCount?: number): Promise<boolean>;
  retryRequest(): Promise<boolean>;
  regenerateWithMaterial(label?: string): Promise<boolean>;
  approveLearningPack(): Promise<boolean>;
  dismissBillingPrompt(): void;
  refreshBilling(): Promise<void>;
  newTopic(): void;
  backToComposer(): void;
  /** A full reset for the account now signed in (null: nobody); without an argument, read from sign-in. */
  handleAccountChange(accountId?: string | null): void;
}

// Where the exam generation's status comes from (the composition root connects the generation store);
// a running generation makes the workspace wait.
let generationStatus: () => string = () => "idle";
export function setGenerationStatusSource(source: () => string): void {
  generationStatus = source;
}

// Numbers every start and every change that makes a running request's outcome stale.
let learningRequestCounter = 0;

function initialSession(): string {
  try {
    return learningSessionId();
  } catch {
    return "";
  }
}

export const useLearningStore = create<LearningState>()((set, get) => {
  // Material changes, a new topic and an account change all drop the running request and its outputs.
  const dropRunning = () => {
    learningRequestCounter += 1;
    const { status, activeJobId } = get();
    const running = status === "running";
    if (running && activeJobId) cancelLearningRequest(activeJobId).catch(() => {});
    return running;
  };

  const onBilling = (billing: LearningBilling) => set({ remainingResponses: billing.availableResponses });

  const startRequest: LearningState["startRequest"] = async (previousAnswer, followUp, transform, pendingOverride) => {
    const state = get();
    const q = state.question.trim();
    const topic = state.topicQuestion.trim();
    const sent = followUp ? topic || q : q || topic;
    const lang = state.answerLanguage;
    if (sent === "" || lang === null || isLearningBusy(state, generationStatus())) return false;
    let continuedAnswer = "";
    if (followUp) {
      const last = state.trail[state.trail.length - 1];
      if (last) continuedAnswer = last.answer;
      else if (state.answer) continuedAnswer = learningResultText(state.answer, lang);
      else return false;
    }

    learningRequestCounter += 1;
    const n = learningRequestCounter;
    const jobId = `learning-${newUuid()}`;
    const requestId = newUuid();
    const sessionId = state.sessionId;
    const kind: PendingWork["kind"] = followUp
      ? "follow_up"
      : transform
        ? "transform"
        : previousAnswer !== undefined
          ? "regenerate"
          : "ask";
    const pending = pendingOverride ?? { kind, label: followUp?.prompt ?? "" };
    const requestMode: RequestMode = { previousAnswer, followUp, transform, pending };
    const pendingQuestion = followUp ? followUp.prompt : kind === "ask" ? sent : null;
    set({
      status: "running",
      error: "",
      followUpError: "",
      pending,
      activeJobId: jobId,
      requestMode,
      pendingQuestion,
      billingPrompt: false,
      ...(kind === "ask" || kind === "regenerate" ? { outputCache: {}, trail: [] } : {}),
      ...(kind === "ask" ? { topicQuestion: sent, answer: null } : {}),
    });
    const material = state.material
      ? { text: state.material.text, groundingMode: state.material.groundingMode }
      : undefined;
    const ids = { sessionId, requestId, onBilling };
    const current = () => n === learningRequestCounter;

    try {
      if (followUp) {
        const result = await requestLearning({
          question: sent,
          answerLanguage: lang,
          material,
          followUp: { instruction: followUp.instruction, continuedAnswer },
          jobId,
          ids,
          depth: state.depth,
        });
        if (!result || typeof result !== "object" || !("answer" in result))
          throw new Error("learning follow-up returned invalid answer");
        if (!current()) return true;
        set((s) => ({
          status: "ready",
          trail: [...s.trail, { prompt: followUp.prompt, answer: String((result as { answer: unknown }).answer) }],
          pending: null,
          activeJobId: null,
          requestMode: null,
          pendingQuestion: null,
          question: "",
        }));
        return true;
      }

      const outputType = transform ? undefined : previousAnswer !== undefined ? state.answer?.outputType : "study_bundle";
      const result = await requestLearning({
        question: sent,
        answerLanguage: lang,
        material,
        previousAnswer,
        outputType,
        transform,
        jobId,
        ids,
        depth: state.depth,
      });
      const bundle =
        result && typeof result === "object" && "results" in result && Array.isArray((result as { results: unknown }).results)
          ? ((result as { results: LearningResult[] }).results)
          : null;
      const shown = (bundle ? bundle[0] : result) as LearningResult | undefined;
      if (!shown || typeof shown !== "object" || typeof shown.title !== "string")
        throw new Error("learning request returned invalid answer");
      if (!current()) return true;
      let outputCache: Record<string, LearningResult>;
      if (bundle) {
        outputCache = {};
        for (const r of bundle) if (r && typeof r.outputType === "string") outputCache[r.outputType] = r;
      } else {
        outputCache = { ...(transform ? get().outputCache : {}) };
        if (shown.outputType) outputCache[shown.outputType] = shown;
      }
      set({
        status: "ready",
        answer: shown,
        outputCache,
        pending: null,
        activeJobId: null,
        requestMode: null,
        pendingQuestion: null,
        question: "",
      });
      return true;
    } catch (error) {
      if (!current()) return true;
      if (errorCodeBehind(error) === "learning_allowance_required") {
        set((s) => ({
          status: s.answer ? "ready" : "idle",
          error: "",
          activeJobId: null,
          billingPrompt: true,
          billingPurchasePending: false,
        }));
        return true;
      }
      const m = errorTextOf(error);
      if (followUp) {
        set((s) => ({
          status: "ready",
          question: s.pendingQuestion ?? s.question,
          pending: null,
          followUpError: m,
          activeJobId: null,
        }));
      } else {
        set({ status: "failed", error: m, pending: null, activeJobId: null });
      }
      return true;
    }
  };

  const reset = () => ({
    question: "",
    topicQuestion: "",
    status: "idle" as const,
    error: "",
    answer: null,
    material: null,
    outputCache: {},
    trail: [],
    pending: null,
    followUpError: "",
    activeJobId: null,
    requestMode: null,
    pendingQuestion: null,
    remainingResponses: null,
    billingPrompt: false,
    billingPurchasePending: false,
    purchaseId: null,
  });

  return {
    question: "",
    topicQuestion: "",
    answerLanguage: null,
    depth: "standard",
    status: "idle",
    error: "",
    answer: null,
    outputCache: {},
    material: null,
    trail: [],
    pending: null,
    followUpError: "",
    activeJobId: null,
    requestMode: null,
    pendingQuestion: null,
    sessionId: initialSession(),
    remainingResponses: null,
    billingPrompt: false,
    billingPurchasePending: false,
    purchaseId: null,

    setQuestion(text) {
      const { answer, topicQuestion, question } = get();
      if (answer && topicQuestion === "" && question.trim() !== "" && text !== question) {
        set({ topicQuestion: question, question: text });
      } else {
        set({ question: text });
      }
    },
    setAnswerLanguage: (answerLanguage) => set({ answerLanguage }),
    setDepth: (depth) => set({ depth }),
    initializeLanguage(language) {
      if (get().answerLanguage === null) set({ answerLanguage: language });
    },

    setMaterial(material) {
      const wasRunning = dropRunning();
      set((s) => ({
        ...(wasRunning ? { status: s.answer ? ("ready" as const) : ("idle" as const) } : {}),
        outputCache: {},
        trail: [],
        pending: null,
        followUpError: "",
        activeJobId: null,
        requestMode: null,
        pendingQuestion: null,
        billingPrompt: false,
        purchaseId: null,
        material,
      }));
    },
    removeMaterial() {
      get().setMaterial(null);
    },

    startRequest,
    askFollowUp: (prompt, instruction) => startRequest(undefined, { prompt, instruction }),

    async transformResult(targetType, sourceText, label = "", slideCount) {
      const state = get();
      if (!state.answer || isLearningBusy(state, generationStatus())) return false;
      const cached = state.outputCache[targetType];
      if (
        cached &&
        (targetType !== "presentation_outline" || slideCount === undefined || cached.slides?.length === slideCount)
      ) {
        set({ status: "ready", error: "", answer: cached, requestMode: null });
        return true;
      }
      const transform: LearningTransformInput = {
        sourceType: state.answer.outputType ?? "free_answer",
        sourceText,
        targetType,
        ...(targetType === "presentation_outline" && slideCount !== undefined ? { slideCount } : {}),
      };
      return startRequest(undefined, undefined, transform, { kind: "transform", label });
    },

    async retryRequest() {
      const mode = get().requestMode;
      if (!mode) return false;
      return startRequest(mode.previousAnswer, undefined, mode.transform, mode.pending);
    },

    async regenerateWithMaterial(label = "") {
      const { answer, answerLanguage, material } = get();
      if (!answer || answerLanguage === null || !material) return false;
      return startRequest(learningResultText(answer, answerLanguage), undefined, undefined, { kind: "regenerate", label });
    },

    async approveLearningPack() {
      const state = get();
      if (!state.billingPrompt || !state.requestMode || state.billingPurchasePending) return false;
      const counter = learningRequestCounter;
      const purchaseId = state.purchaseId ?? newUuid();
      set({ billingPurchasePending: true, error: "", purchaseId });
      let bought: LearningBilling;
      try {
        bought = await buyResponsePack(state.sessionId, purchaseId);
      } catch (error) {
        if (counter === learningRequestCounter) set({ billingPurchasePending: false, error: errorTextOf(error) });
        else set({ billingPurchasePending: false });
        return false;
      }
      set({ remainingResponses: bought.availableResponses, billingPrompt: false, billingPurchasePending: false, purchaseId: null });
      const mode = get().requestMode;
      if (!mode) return false;
      if (mode.followUp) return startRequest(undefined, mode.followUp, mode.transform, mode.pending);
      return startRequest(mode.previousAnswer, undefined, mode.transform, mode.pending);
    },

    dismissBillingPrompt() {
      set((s) => ({
        billingPrompt: false,
        billingPurchasePending: false,
        purchaseId: null,
        status: s.requestMode?.followUp || s.answer ? "ready" : "idle",
        error: "",
        pending: null,
        activeJobId: null,
        requestMode: null,
        question: s.pendingQuestion ?? s.question,
        pendingQuestion: null,
      }));
    },

    async refreshBilling() {
      const session = get().sessionId;
      try {
        const status = await fetchWorkspaceStatus(session);
        if (get().sessionId === session) set({ remainingResponses: status.initialized ? status.availableResponses : null });
      } catch {
        // The count stays as it was.
      }
    },

    newTopic() {
      dropRunning();
      set({ ...reset(), sessionId: startLearningSession() });
    },

    backToComposer: () => set({ status: "idle", error: "", requestMode: null }),

    handleAccountChange(accountId) {
      dropRunning();
      const account = accountId === undefined ? learningSessionAccount() : (accountId ?? "anonymous");
      set({ ...reset(), answerLanguage: null, depth: "standard", sessionId: learningSessionId(account) });
    },
  };
});
