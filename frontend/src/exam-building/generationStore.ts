// The one exam generation of the signed-in account, page-wide: it keeps running while the learner moves
// between screens, settles the charge of a hosted run, and keeps the finished draft until the builder claims
// it. Only a record of an unsettled quote outlives the page, so the next start can still settle it.

import { create } from "zustand";
import { appStorage, type KeyValueStorage } from "../foundation/appStorage";
import { CloudError } from "../foundation/account-service/cloudErrors";
import type { ExamDraft, ExamSkeleton } from "../foundation/exam/examDocument";
import { mergeBlockDraft } from "../foundation/exam/adaptivePlanning";
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { errorTextOf } from "../platform";
import { ADAPTIVE_NOT_SUPPORTED, cancelRunningGeneration, generateExam, type GenerationResult } from "./examGeneration";
import {
  fetchDeliveryStatus,
  isFinalState,
  requestGenerationCancellation,
  type DeliveryStatus,
} from "../foundation/account-service/generationDelivery";

export const BILLING_RECOVERY_KEY = "nolvex.generation-billing-recovery";

/** Waits between the attempts of a settlement; the first attempt is made at once. */
export const SETTLEMENT_RETRY_DELAYS_MS: readonly number[] = [200, 500, 1_000];
export const BILLING_RECONCILIATION_FAILED = "billing_reconciliation_failed";
export const CONFIRMING_BILLING = "confirming_billing";

/** Failures that end a run at once: nothing was reserved, so nothing is settled. */
const IMMEDIATE_FAILURES = new Set([
  "busy",
  "rate_limited",
  "quote_required",
  "quote_expired",
  "quote_mismatch",
  "requote_required",
  "unauthorized",
  "forbidden",
  "too_large",
  "offline",
  ADAPTIVE_NOT_SUPPORTED,
]);

export type GenerationStatus = "idle" | "running" | "ready" | "failed" | "cancelled";
export type AdaptiveMode = "off" | "section";

export interface GenerationData {
  status: GenerationStatus;
  accountId: string;
  templateId: string;
  topic: string;
  lengthMode: LengthMode;
  difficulty: string;
  materialText: string;
  materialInstructions: string;
  groundingMode: string;
  materialSource: string;
  vocabularyWords: string[];
  adaptiveMode: AdaptiveMode;
  template: ExamTemplate | null;
  /** A progress text of the run, "confirming_billing" while its charge settles, "cancelled" after a cancel. */
  progressMessage: string;
  error: string;
  availableBalanceAgorot: number | null;
  actualChargeAgorot: number | null;
  releasedAmountAgorot: number | null;
  /** The status that ended the settlement: "settled", "released" or "quoted". */
  billingState: string | null;
  billingReference: { quoteId: string } | null;
  draft: ExamDraft | null;
}

/** The first block of an adaptive exam, and the exam it belongs to. */
export interface AdaptiveStart {
  /** The exam's skeleton with its plan, no questions and no problems yet. */
  shell: ExamDraft;
  /** The whole exam's skeleton: priced by the quote and sent as the parent. */
  billingSkeleton: ExamSkeleton;
  blockSectionIndex: number;
}

/** What the builder hands on to the review screen. */
export interface ClaimedGeneration {
  draft: ExamDraft;
  lengthMode: LengthMode;
  accountId: string;
  template: ExamTemplate | null;
  actualChargeAgorot: number | null;
  releasedAmountAgorot: number | null;
  availableBalanceAgorot: number | null;
}

export interface GenerationActions {
  /** Resolves when the run, and any settlement it starts, has ended. */
  startGeneration(
    accountId: string,
    skeleton: ExamSkeleton,
    lengthMode: LengthMode,
    template: ExamTemplate | null,
    materialText?: string,
    adaptive?: AdaptiveStart,
    adaptiveMode?: AdaptiveMode,
    quote?: { quoteId: string },
  ): Promise<void>;
  cancelGeneration(): Promise<void>;
  confirmBilling(force?: boolean): Promise<void>;
  claimDraft(accountId: string): ClaimedGeneration | undefined;
  handleAccountChange(accountId: string | null): void;
  clear(): void;
}

export type GenerationState = GenerationData & GenerationActions;

export interface GenerationServices {
  generateExam: typeof generateExam;
  fetchDeliveryStatus: typeof fetchDeliveryStatus;
  requestGenerationCancellation: typeof requestGenerationCancellation;
  cancelRunningGeneration: typeof cancelRunningGeneration;
  storage: KeyValueStorage;
  wait(ms: number): Promise<void>;
}

export interface BillingRecoveryRecord {
  accountId: string;
  quoteId: string;
}

/** The record, when it is one: both fields non-empty texts. */
export function readBillingRecoveryRecord(storage: KeyValueStorage): BillingRecoveryRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(BILLING_RECOVERY_KEY) ?? "null");
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { accountId, quoteId } = value as Record<string, unknown>;
  if (typeof accountId !== "string" || accountId === "" || typeof quoteId !== "string" || quoteId === "") return null;
  return { accountId, quoteId };
}

function initialData(): GenerationData {
  return {
    status: "idle",
    accountId: "",
    templateId: "",
    topic: "",
    lengthMode: "standard",
    difficulty: "mixed",
    materialText: "",
    materialInstructions: "",
    groundingMode: "material_only",
    materialSource: "Pasted material",
    vocabularyWords: [],
    adaptiveMode: "off",
    template: null,
    progressMessage: "",
    error: "",
    availableBalanceAgorot: null,
    actualChargeAgorot: null,
    releasedAmountAgorot: null,
    billingState: null,
    billingReference: null,
    draft: null,
  };
}

type Outcome = "ready" | "failed" | "cancelled";

interface Settlement {
  accountId: string;
  run: number;
  /** A cancel while the settlement waits turns it into "cancelled" in place. */
  outcome: Outcome;
  error?: string;
  confirm(): Promise<DeliveryStatus>;
  cancel(): Promise<DeliveryStatus>;
}

function isCancellation(failure: unknown): boolean {
  return (failure instanceof CloudError && failure.code === "cancelled") || errorTextOf(failure) === "cancelled";
}

function accepts(outcome: Outcome, status: DeliveryStatus | undefined): status is DeliveryStatus {
  if (!status) return false;
  // Only a charge the service confirms makes a delivered draft usable; a failed or cancelled run is over
  // once nothing more than the quote exists.
  return isFinalState(status.state) || (status.state === "quoted" && outcome !== "ready");
}

function billingFields(status: DeliveryStatus): Partial<GenerationData> {
  return {
    availableBalanceAgorot: status.finalBalanceAgorot ?? null,
    actualChargeAgorot: status.actualChargeAgorot ?? (status.state === "quoted" ? 0 : null),
    releasedAmountAgorot: status.releasedAmountAgorot ?? null,
    billingState: status.state,
    billingReference: null,
  };
}

const realWait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function defaultGenerationServices(): GenerationServices {
  return {
    generateExam,
    fetchDeliveryStatus,
    requestGenerationCancellation,
    cancelRunningGeneration,
    storage: appStorage,
    wait: realWait,
  };
}

/** A store of its own: the page has one (`useGenerationStore`); tests make more, as a restarted page would. */
export function createGenerationStore(services: GenerationServices = defaultGenerationServices()) {
  const { storage } = services;
  let runCounter = 0;
  let pending: Settlement | null = null;
  let passInFlight: { settlement: Settlement; done: Promise<void> } | null = null;
  let cancelRequested = false;

  const writeRecord = (accountId: string, quoteId: string) =>
    storage.setItem(BILLING_RECOVERY_KEY, JSON.stringify({ accountId, quoteId }));
  const removeRecord = () => storage.removeItem(BILLING_RECOVERY_KEY);
  const removeRecordOf = (quoteId: string) => {
    if (readBillingRecoveryRecord(storage)?.quoteId === quoteId) removeRecord();
  };

  return create<GenerationState>()((set, get) => {
    const quoteStatus = (quoteId: string, accountId: string) => () => services.fetchDeliveryStatus({ quoteId }, accountId);
    const quoteCancellation = (quoteId: string, accountId: string) => () =>
      services.requestGenerationCancellation({ quoteId }, accountId);

    /**
     * The settlement of a failed quoted run. A run that is still "pending" (a stream cut after the
     * reservation) or "pending_delivery" (a delivery this page refused) would stay so until cancelled, so
     * it is cancelled: the reservation is released or settled by the service's rules, and the builder is
     * never left locked.
     */
    const failedRunStatus = (quoteId: string, accountId: string, billing: unknown) => async () => {
      const known = billing as DeliveryStatus | undefined;
      let status = known && isFinalState(known.state) ? known : await services.fetchDeliveryStatus({ quoteId }, accountId);
      if (status.state === "pending" || status.state === "pending_delivery")
        status = await services.requestGenerationCancellation({ quoteId }, accountId);
      if (isFinalState(status.state) || status.state === "quoted") return status;
      throw new CloudError("unavailable");
    };

    const finish = (settlement: Settlement, status: DeliveryStatus) => {
      pending = null;
      removeRecord();
      const billing = billingFields(status);
      if (settlement.outcome === "ready") {
        const draft = get().draft;
        set({
          ...billing,
          status: "ready",
          progressMessage: "",
          materialText: "",
          draft: draft && draft.fundedAiParentJobId !== undefined ? { ...draft, fundedAiSettledBlockIndex: 0 } : draft,
        });
      } else if (settlement.outcome === "cancelled") {
        set({ ...billing, status: "cancelled", progressMessage: "cancelled", error: "", draft: null });
      } else {
        set({ ...billing, status: "failed", progressMessage: "", error: settlement.error ?? "", draft: null });
      }
    };

    const runPass = async (settlement: Settlement) => {
      set({ progressMessage: CONFIRMING_BILLING, error: "" });
      for (let attempt = 0; attempt <= SETTLEMENT_RETRY_DELAYS_MS.length; attempt++) {
        if (attempt > 0) await services.wait(SETTLEMENT_RETRY_DELAYS_MS[attempt - 1]);
        if (pending !== settlement) return;
        let status: DeliveryStatus | undefined;
        try {
          status = settlement.outcome === "cancelled" ? await settlement.cancel() : await settlement.confirm();
        } catch {
          status = undefined;
        }
        if (pending !== settlement || settlement.run !== runCounter || get().accountId !== settlement.accountId) return;
        if (accepts(settlement.outcome, status)) {
          finish(settlement, status);
          return;
        }
      }
      if (pending === settlement)
        set({ status: "running", progressMessage: CONFIRMING_BILLING, error: BILLING_RECONCILIATION_FAILED });
    };

    const confirmBilling = async (force = true): Promise<void> => {
      const settlement = pending;
      if (!settlement) return;
      // Unforced calls share the pass of this settlement; a pass of a replaced one stops at its next check.
      if (!force && passInFlight?.settlement === settlement) return passInFlight.done;
      const pass = { settlement, done: runPass(settlement) };
      passInFlight = pass;
      try {
        await pass.done;
      } finally {
        if (passInFlight === pass) passInFlight = null;
      }
    };

    const settle = (settlement: Settlement, quoteId?: string) => {
      pending = settlement;
      if (quoteId !== undefined) writeRecord(settlement.accountId, quoteId);
      return confirmBilling(false);
    };

    const delivered = async (run: number, accountId: string, result: GenerationResult, adaptive?: AdaptiveStart, quoteId?: string) => {
      let draft = adaptive ? mergeBlockDraft(adaptive.shell, result.draft, adaptive.blockSectionIndex) : result.draft;
      if (result.parentJobId !== undefined) draft = { ...draft, fundedAiParentJobId: result.parentJobId };
      const cancel =
        result.cancel ??
        (quoteId !== undefined
          ? quoteCancellation(quoteId, accountId)
          : () => Promise.reject(new CloudError("unavailable")));
      if (cancelRequested && quoteId !== undefined) {
        set({ draft: null, progressMessage: CONFIRMING_BILLING });
        await settle({ accountId, run, outcome: "cancelled", confirm: quoteStatus(quoteId, accountId), cancel }, quoteId);
      } else if (result.acknowledge) {
        set({ draft, progressMessage: CONFIRMING_BILLING });
        await settle({ accountId, run, outcome: "ready", confirm: result.acknowledge, cancel }, quoteId);
      } else {
        set({ status: "ready", progressMessage: "", materialText: "", draft });
      }
    };

    const failed = async (run: number, accountId: string, failure: unknown, quoteId?: string) => {
      if (cancelRequested && (pending || get().status === "cancelled")) return;
      const message = errorTextOf(failure);
      const cloud = failure instanceof CloudError ? failure : undefined;
      const balance = cloud?.availableBalanceAgorot ?? null;
      if (cloud && IMMEDIATE_FAILURES.has(cloud.code)) {
        if (quoteId !== undefined) removeRecordOf(quoteId);
        set({ status: "failed", progressMessage: "", error: message, availableBalanceAgorot: balance, draft: null });
        return;
      }
      if (quoteId !== undefined) {
        const cancelled = cancelRequested || isCancellation(failure);
        set({ status: "running", progressMessage: CONFIRMING_BILLING, error: "" });
        await settle(
          {
            accountId,
            run,
            outcome: cancelled ? "cancelled" : "failed",
            error: cancelled ? undefined : message,
            confirm: failedRunStatus(quoteId, accountId, cloud?.billing),
            cancel: quoteCancellation(quoteId, accountId),
          },
          quoteId,
        );
        return;
      }
      if (isCancellation(failure)) set({ status: "cancelled", progressMessage: "cancelled", error: "", draft: null });
      else set({ status: "failed", progressMessage: "", error: message, availableBalanceAgorot: balance, draft: null });
    };

    const resetTo = (data: Partial<GenerationData> = {}) => set({ ...initialData(), ...data });

    return {
      ...initialData(),

      async startGeneration(accountId, skeleton, lengthMode, template, materialText = "", adaptive, adaptiveMode = "off", quote) {
        const { status } = get();
        if (status === "running" || status === "ready") return;
        if (template?.requiresMaterial && isBlank(materialText)) return;
        runCounter += 1;
        const run = runCounter;
        pending = null;
        cancelRequested = false;
        const quoteId = quote?.quoteId;
        resetTo({
          status: "running",
          accountId,
          templateId: skeleton.templateId,
          topic: skeleton.topic,
          difficulty: skeleton.difficulty,
          lengthMode,
          materialText,
          materialInstructions: skeleton.materialInstructions ?? "",
          groundingMode: skeleton.groundingMode ?? "material_only",
          materialSource: skeleton.materialSource ?? "Pasted material",
          vocabularyWords: [...((adaptive ? adaptive.billingSkeleton.vocabularyWords : undefined) ?? skeleton.vocabularyWords ?? [])],
          adaptiveMode,
          template,
          billingReference: quoteId !== undefined ? { quoteId } : null,
        });
        if (quoteId !== undefined) writeRecord(accountId, quoteId);

        const current = () => run === runCounter && get().accountId === accountId;
        const onProgress = (message: string) => {
          // A cancel or a settlement under way keeps its own message.
          if (current() && !cancelRequested && !pending) set({ progressMessage: message });
        };
        let result: GenerationResult;
        try {
          result = await services.generateExam(skeleton, onProgress, materialText, quoteId, adaptive?.billingSkeleton);
        } catch (failure) {
          if (current()) await failed(run, accountId, failure, quoteId);
          return;
        }
        if (current()) await delivered(run, accountId, result, adaptive, quoteId);
      },

      async cancelGeneration() {
        const settlement = pending;
        const { billingReference, accountId } = get();
        if (settlement) {
          settlement.outcome = "cancelled";
          set({ draft: null, progressMessage: CONFIRMING_BILLING, error: "" });
          if (billingReference) writeRecord(settlement.accountId, billingReference.quoteId);
          let status: DeliveryStatus;
          try {
            status = await settlement.cancel();
          } catch {
            await confirmBilling();
            return;
          }
          if (pending === settlement && isFinalState(status.state)) {
            pending = null;
            removeRecord();
            set({ ...billingFields(status), status: "cancelled", progressMessage: "cancelled", draft: null });
          }
          return;
        }
        if (billingReference) {
          cancelRequested = true;
          const { quoteId } = billingReference;
          pending = {
            accountId,
            run: runCounter,
            outcome: "cancelled",
            confirm: quoteStatus(quoteId, accountId),
            cancel: quoteCancellation(quoteId, accountId),
          };
          writeRecord(accountId, quoteId);
          set({ draft: null, progressMessage: CONFIRMING_BILLING, error: "" });
          services.cancelRunningGeneration().catch(() => {});
          await confirmBilling();
          return;
        }
        await services.cancelRunningGeneration();
      },

      confirmBilling,

      claimDraft(accountId) {
        const state = get();
        if (state.status !== "ready" || !state.draft || state.accountId !== accountId) return undefined;
        const claimed: ClaimedGeneration = {
          draft: state.draft,
          lengthMode: state.lengthMode,
          accountId: state.accountId,
          template: state.template,
          actualChargeAgorot: state.actualChargeAgorot,
          releasedAmountAgorot: state.releasedAmountAgorot,
          availableBalanceAgorot: state.availableBalanceAgorot,
        };
        resetTo();
        return claimed;
      },

      handleAccountChange(accountId) {
        const state = get();
        if (state.accountId !== "" && state.accountId === accountId) return;
        runCounter += 1;
        pending = null;
        cancelRequested = false;
        if (state.status === "running") services.cancelRunningGeneration().catch(() => {});
        resetTo();
        // A sign-out passes null: the record waits for that account's next sign-in.
        const record = readBillingRecoveryRecord(storage);
        if (accountId === null || record?.accountId !== accountId) return;
        runCounter += 1;
        cancelRequested = true;
        pending = {
          accountId,
          run: runCounter,
          outcome: "cancelled",
          confirm: quoteStatus(record.quoteId, accountId),
          cancel: quoteCancellation(record.quoteId, accountId),
        };
        resetTo({ status: "running", accountId, billingReference: { quoteId: record.quoteId }, progressMessage: CONFIRMING_BILLING });
        void confirmBilling(false);
      },

      clear() {
        removeRecord();
        pending = null;
        cancelRequested = false;
        resetTo();
      },
    };
  });
}

export type GenerationStore = ReturnType<typeof createGenerationStore>;

export const useGenerationStore: GenerationStore = createGenerationStore();
