// What the builder hands on once the learner is done configuring: the whole configuration, and the parts
// of the screen that pricing and generating it take over (the step while a generation runs, the inputs
// while its cost is reviewed, a report below them and the action bar).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useNavigate } from "react-router";
import { buildBlockSkeleton } from "./blockSkeleton";
import type { AdaptivePlan, ExamDraft, ExamSkeleton } from "../foundation/exam/examDocument";
import { difficultyTargetFor } from "../foundation/exam/examModel";
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { formatAgorot, formatTime } from "../foundation/formatting";
import { focusArrival } from "../foundation/frame/focusHandOver";
import { reviewPath } from "../foundation/routes";
import { HOSTED_PROVIDER_ID, isUnusableHostedChoice, PROVIDER_NOT_CONFIGURED } from "../foundation/settings/providerSettings";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { NoAiSourceNotice } from "../foundation/task-errors/NoAiSourceNotice";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import type { Language } from "../foundation/text";
import type { BuilderDifficulty, GroundingMode } from "./builderModel";
import { quoteRenewalDelayMs, requestGenerationQuote, type GenerationQuote } from "./examGeneration";
import { buildExamSkeleton } from "./examSkeleton";
import { cancelledBillingLines, failureBillingText } from "./generationOutcome";
import { BILLING_RECONCILIATION_FAILED, CONFIRMING_BILLING, useGenerationStore, type AdaptiveMode, type AdaptiveStart } from "./generationStore";
import { capSampleText } from "./templateModel";
import { distributeVocabulary } from "./vocabulary";
import { vocabularyForExam, type FillMode } from "./vocabularyPicker";

export interface BuilderConfiguration {
  accountId: string;
  /** The template as resolved, before its length is applied. */
  template: ExamTemplate;
  /** The template at the chosen length. */
  examTemplate: ExamTemplate;
  /** The route's template id, kept for a template that is not resolved. */
  routeTemplateId: string | undefined;
  language: Language;
  /** The account's active provider; null while unknown or unreadable. */
  providerId: string | null;
  lengthMode: LengthMode;
  difficulty: BuilderDifficulty;
  adaptiveChoice: AdaptiveMode;
  /** The choice where the exam allows it, else "off". */
  adaptiveMode: AdaptiveMode;
  plan: AdaptivePlan | null;
  focus: string;
  materialText: string;
  materialSource: string;
  groundingMode: GroundingMode;
  materialPresent: boolean;
  extracting: boolean;
  chosenWords: readonly string[];
  excludedWords: readonly string[];
  fillMode: FillMode;
  fillWords: readonly string[] | null;
  wordLimit: number;
  runningHere: boolean;
  /** The check before pricing or generating; marks the focus tab and shows the problem when it fails. */
  validate(): boolean;
}

export interface BuilderGenerationView {
  /** In place of the content step. */
  activeStep: ReactNode | null;
  /** In place of the content step's inputs. */
  inputs: ReactNode | null;
  /** Below the inputs. */
  report: ReactNode | null;
  actionBar: ReactNode;
}

/** Everything that makes a price: a change of any part closes the cost review. */
export function configurationSignature(config: BuilderConfiguration): string {
  return [
    config.template.id || config.routeTemplateId || "",
    config.language,
    config.providerId ?? "",
    config.lengthMode,
    config.difficulty,
    config.adaptiveChoice,
    config.focus,
    config.materialText,
    config.materialSource,
    config.groundingMode,
    config.chosenWords.join("\u001f"),
    config.fillMode,
  ].join("\u001e");
}

/** Whether the configuration can be priced or generated at all: required material and a focus. */
function hasInputs(config: BuilderConfiguration): boolean {
  if (config.examTemplate.requiresMaterial && !config.materialPresent) return false;
  return !isBlank(config.focus);
}

function examWords(config: BuilderConfiguration): string[] {
  return vocabularyForExam(config.chosenWords, config.excludedWords, config.fillMode, config.wordLimit, config.fillWords);
}

/** The skeleton the configuration describes, with its words and, for an adaptive exam, its plan. */
export function configuredSkeleton(config: BuilderConfiguration): ExamSkeleton {
  const material = config.materialPresent
    ? { instructions: config.focus, source: config.materialSource, groundingMode: config.groundingMode }
    : null;
  const skeleton = buildExamSkeleton(config.examTemplate, config.focus, config.language, config.difficulty, material);
  const words = examWords(config);
  if (words.length > 0) skeleton.vocabularyWords = words;
  if (config.plan) skeleton.adaptivePlan = config.plan;
  return skeleton;
}

export interface GenerationRequest {
  skeleton: ExamSkeleton;
  adaptive?: AdaptiveStart;
}

/**
 * What the store is asked to generate: the whole exam, or the first block of an adaptive one. The block is
 * billed as the whole exam, which alone carries the words dealt to each section.
 */
export function generationRequest(config: BuilderConfiguration): GenerationRequest {
  const skeleton = configuredSkeleton(config);
  if (!config.plan) return { skeleton };
  const full: ExamSkeleton = { ...skeleton, adaptivePlan: config.plan };
  if (skeleton.vocabularyWords && skeleton.vocabularyWords.length > 0)
    full.vocabularyAssignment = distributeVocabulary(full.sections, skeleton.vocabularyWords);
  const shell: ExamDraft = { ...structuredClone(full), questions: [], validation: [] };
  const target = skeleton.difficultyTarget ?? difficultyTargetFor(config.difficulty);
  const block = buildBlockSkeleton(full, config.plan, 0, target);
  return { skeleton: block, adaptive: { shell, billingSkeleton: full, blockSectionIndex: config.plan.blocks[0].sectionIndex } };
}

const SECTION_PROGRESS = /^generating_section_(\d+)_of_(\d+)$/;

/** A progress text as the card shows it, and the share of the bar it fills. */
export function progressView(text: string, t: Dictionary): { label: string; percent: number } {
  const section = SECTION_PROGRESS.exec(text);
  if (section) {
    const n = Number(section[1]);
    const m = Number(section[2]);
    return { label: t.aiGenerationSectionProgress(n, m), percent: m > 0 ? Math.min(100, (n / m) * 100) : 8 };
  }
  if (text === CONFIRMING_BILLING) return { label: t.confirmingBilling, percent: 8 };
  if (text === "preparing_worker") return { label: t.preparingWorkerLabel, percent: 8 };
  return { label: text === "" ? t.generatingExamPill : text, percent: 8 };
}

const quoteUsable = (quote: GenerationQuote | null): quote is GenerationQuote =>
  quote !== null && Date.parse(quote.expiresAt) > Date.now();

/** The builder's hand-over; null while the builder has no template or no account yet. */
export function useBuilderGeneration(config: BuilderConfiguration | null): BuilderGenerationView {
  const t = useDictionary();
  const navigate = useNavigate();

  const storeAccount = useGenerationStore((state) => state.accountId);
  const storeStatus = useGenerationStore((state) => state.status);
  const storeTemplateId = useGenerationStore((state) => state.templateId);
  const progressMessage = useGenerationStore((state) => state.progressMessage);
  const storeError = useGenerationStore((state) => state.error);
  const storeTopic = useGenerationStore((state) => state.topic);
  const billingState = useGenerationStore((state) => state.billingState);
  const actualChargeAgorot = useGenerationStore((state) => state.actualChargeAgorot);
  const availableBalanceAgorot = useGenerationStore((state) => state.availableBalanceAgorot);

  const [quote, setQuote] = useState<GenerationQuote | null>(null);
  const [quoteLoading, setQuoteLoading] = useState(false);
  const [quoteFailed, setQuoteFailed] = useState(false);
  const [quoteRefresh, setQuoteRefresh] = useState(0);
  const [reviewOpen, setReviewOpen] = useState(false);
  const [reviewSignature, setReviewSignature] = useState("");
  const lastClaimed = useRef<ExamDraft | null>(null);
  const quoteRequest = useRef(0);
  const report = useRef<HTMLDivElement>(null);
  const actionBar = useRef<HTMLDivElement>(null);

  const accountId = config?.accountId ?? null;
  const templateId = config?.template.id ?? null;
  const signature = config ? configurationSignature(config) : "";
  // The hosted choice stored in a build without the hosted service names no usable source: there is no quote
  // to ask for and nothing to generate with; the review says so.
  const unusableSource = isUnusableHostedChoice(config?.providerId);
  const hosted = config?.providerId === HOSTED_PROVIDER_ID && !unusableSource;
  const ownStore = accountId !== null && storeAccount === accountId;
  const sameTemplate = ownStore && templateId !== null && storeTemplateId === templateId;
  const progressText = sameTemplate ? progressMessage : "";
  const failure = sameTemplate && storeStatus === "failed" ? storeError : "";
  const cancelledHere = sameTemplate && storeStatus === "cancelled";
  const reviewShown = reviewOpen && reviewSignature === signature;
  const priced = hosted ? quoteUsable(quote) && quote.sufficientCredit : config?.providerId != null;
  const canGenerate = !unusableSource && reviewShown && priced;
  const canRetry = hosted ? canGenerate : config?.providerId != null && !unusableSource;

  const closeReview = () => {
    setReviewOpen(false);
    setReviewSignature("");
    setQuote(null);
    setQuoteLoading(false);
    setQuoteFailed(false);
  };

  // The price of what is configured, renewed when it expires; each run drops the one before it.
  const latest = useRef(config);
  latest.current = config;
  const wordsKey = config ? JSON.stringify([config.chosenWords, config.excludedWords, config.fillMode, config.fillWords]) : "";
  useEffect(() => {
    const config = latest.current;
    const run = ++quoteRequest.current;
    if (!reviewOpen) {
      setQuoteLoading(false);
      setQuoteFailed(false);
      return;
    }
    if (reviewSignature !== signature) {
      closeReview();
      return;
    }
    const nothingToPrice = () => {
      setQuote(null);
      setQuoteLoading(false);
      setQuoteFailed(false);
    };
    if (!config || !hosted || storeStatus === "running" || storeStatus === "ready" || !hasInputs(config)) {
      nothingToPrice();
      return;
    }
    const skeleton = configuredSkeleton(config);
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    setQuote(null);
    setQuoteLoading(true);
    setQuoteFailed(false);
    const material = config.materialPresent ? capSampleText(config.materialText).text : undefined;
    requestGenerationQuote(skeleton, material, controller.signal).then(
      (answer) => {
        if (controller.signal.aborted || run !== quoteRequest.current) return;
        const delay = quoteRenewalDelayMs(answer);
        // A quote that is already over when it arrives cannot be used; renewing it at once could loop.
        if (delay === null) {
          setQuoteLoading(false);
          setQuoteFailed(true);
          return;
        }
        setQuote(answer);
        setQuoteLoading(false);
        timer = setTimeout(() => setQuoteRefresh((count) => count + 1), delay);
      },
      () => {
        if (controller.signal.aborted || run !== quoteRequest.current) return;
        setQuoteLoading(false);
        setQuoteFailed(true);
      },
    );
    return () => {
      controller.abort();
      if (timer !== undefined) clearTimeout(timer);
    };
    // The configuration is read through `latest`: the signature and the values listed stand for it.
  }, [
    accountId,
    config?.providerId,
    hosted,
    config?.adaptiveChoice,
    signature,
    config?.difficulty,
    storeStatus,
    config?.groundingMode,
    config?.language,
    config?.lengthMode,
    config?.materialSource,
    config?.materialText,
    quoteRefresh,
    reviewOpen,
    reviewSignature,
    templateId,
    config?.focus,
    wordsKey,
  ]);

  // A ready draft of this builder's template goes to the review, once. After the screen's own effects, which
  // still read the ready generation's template from the store.
  useEffect(() => {
    if (accountId === null || templateId === null) return;
    const store = useGenerationStore.getState();
    if (store.accountId !== accountId || store.templateId !== templateId || store.status !== "ready") return;
    if (!store.draft || store.draft === lastClaimed.current) return;
    const claimed = store.claimDraft(accountId);
    if (!claimed) return;
    lastClaimed.current = claimed.draft;
    // Nothing more to price here: the learner goes on to the review.
    closeReview();
    navigate(reviewPath(), { state: claimed });
  });

  // The step scrolls as one while it reports a failure: the action bar, and the report above it, come into view,
  // and the report takes the focus the Generate button had.
  useEffect(() => {
    if (failure === "") return;
    actionBar.current?.scrollIntoView?.({ block: "nearest" });
    report.current?.scrollIntoView?.({ block: "nearest" });
    focusArrival(report.current);
  }, [failure]);

  const reviewCost = () => {
    if (!config || !config.validate() || config.providerId === null) return;
    setQuote(null);
    setQuoteFailed(false);
    setQuoteLoading(hosted);
    setReviewSignature(signature);
    setReviewOpen(true);
  };

  const backToConfiguration = () => {
    const store = useGenerationStore.getState();
    if (sameTemplate && (store.status === "cancelled" || store.status === "failed")) store.clear();
    closeReview();
  };

  const generate = () => {
    if (!config || unusableSource || !config.validate()) return;
    if (hosted) {
      if (!quoteUsable(quote)) {
        setQuoteRefresh((count) => count + 1);
        return;
      }
      if (!quote.sufficientCredit) return;
    }
    const material = config.materialPresent ? capSampleText(config.materialText).text : undefined;
    const { skeleton, adaptive } = generationRequest(config);
    const quoteRef = hosted && quote ? { quoteId: quote.quoteId } : undefined;
    void useGenerationStore
      .getState()
      .startGeneration(config.accountId, skeleton, config.lengthMode, config.template, material, adaptive, config.adaptiveMode, quoteRef);
  };

  const language = config?.language ?? "en";
  const money = (agorot: number) => formatAgorot(agorot, language);
  const primary = "start-cta-button start-cta-button-active builder-continue";
  const outcome = { billingState, actualChargeAgorot, availableBalanceAgorot };

  const activeStep = config?.runningHere ? (
    <GeneratingCard t={t} progressText={progressText} topic={storeTopic} reconciliationFailed={storeError === BILLING_RECONCILIATION_FAILED} />
  ) : null;

  const inputs = reviewShown ? (
    <section className="builder-cost-review" aria-labelledby="cost-review-heading" tabIndex={-1} data-focus-landing="">
      <p className="eyebrow">{t.reviewCost}</p>
      <h3 id="cost-review-heading">{t.costReviewHeading}</h3>
      <p className="lead">{t.costReviewLead}</p>
      {hosted ? (
        <div className="generation-quote" role="status" aria-live="polite" aria-busy={quoteLoading}>
          {quoteLoading && <p>{t.generationQuoteLoading}</p>}
          {!quoteLoading && quoteFailed && (
            <div className="actions">
              <span className="field-error" role="alert">
                {t.generationQuoteUnavailable}
              </span>
              <button type="button" className="secondary" onClick={() => setQuoteRefresh((count) => count + 1)}>
                {t.recalculateGenerationQuote}
              </button>
            </div>
          )}
          {!quoteLoading && quote && (
            <>
              <div className="generation-quote-grid">
                <span>{t.currentAiCredit}</span>
                <strong>{money(quote.currentBalanceAgorot)}</strong>
                <span>{t.estimatedGenerationCharge}</span>
                <strong>{money(quote.estimatedChargeAgorot)}</strong>
                <span>{t.maximumGenerationCharge}</span>
                <strong>{money(quote.temporaryReservationAgorot)}</strong>
              </div>
              <p className="muted">{t.generationReservationExplanation}</p>
              <p className="muted">{t.generationQuoteExpires(formatTime(quote.expiresAt, language))}</p>
              {!quote.sufficientCredit && (
                <span className="field-error" role="alert">
                  {t.insufficientGenerationCredit}
                </span>
              )}
            </>
          )}
        </div>
      ) : unusableSource ? (
        <NoAiSourceNotice className="generation-failure" />
      ) : (
        <p className="inline-notice" role="status">
          {t.noGenerationCharge}
        </p>
      )}
    </section>
  ) : null;

  const billingLine = hosted && failure !== "" ? failureBillingText(outcome, t, language) : null;
  const failureReport =
    failure !== "" ? (
      <div className="generation-failure" ref={report} tabIndex={-1} data-focus-landing="">
        <TaskErrorLine error={failure} prefix={failure === PROVIDER_NOT_CONFIGURED ? undefined : t.generationFailedPrefix} />
        <ErrorActionButton error={failure} />
        {billingLine !== null && <p>{billingLine}</p>}
      </div>
    ) : null;

  const retryAndBack = (
    <div className="actions">
      <button type="button" className={primary} disabled={!canRetry || config?.extracting === true} onClick={generate}>
        {t.retryGeneration}
      </button>
      <button type="button" className="secondary" onClick={backToConfiguration}>
        {t.backToConfiguration}
      </button>
    </div>
  );

  let bar: ReactNode;
  if (failure !== "") bar = retryAndBack;
  else if (cancelledHere)
    bar = (
      <>
        <div className="generation-failure" role="status">
          {cancelledBillingLines(outcome, t, language).map((line) => (
            <p key={line}>{line}</p>
          ))}
        </div>
        {retryAndBack}
      </>
    );
  else if (reviewShown)
    bar = (
      <div className="actions">
        <button type="button" className={primary} disabled={!config || config.extracting || quoteLoading || !canGenerate} onClick={generate}>
          {t.generateExam}
        </button>
        <button type="button" className="secondary" onClick={backToConfiguration}>
          {t.backToConfiguration}
        </button>
      </div>
    );
  else
    bar = (
      <button type="button" className={primary} disabled={!config || config.extracting || config.providerId === null} onClick={reviewCost}>
        {t.reviewCost}
      </button>
    );

  return { activeStep, inputs, report: failureReport, actionBar: <DockedActionBar bar={actionBar}>{bar}</DockedActionBar> };
}

/**
 * The action bar. Where it is docked to the window's foot the content must end above it, and its height
 * changes with what it holds (one button, two, a cancellation report) and with the text size, so the
 * space kept for it is the bar's own measured height rather than a fixed guess.
 */
function DockedActionBar({ bar, children }: { bar: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  useLayoutEffect(() => {
    const element = bar.current;
    const workspace = element?.closest<HTMLElement>(".builder-workspace");
    if (!element || !workspace || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      workspace.style.setProperty("--builder-dock", `${Math.ceil(element.getBoundingClientRect().height)}px`);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      workspace.style.removeProperty("--builder-dock");
    };
  }, [bar]);
  return (
    <div className="builder-action-bar" ref={bar}>
      {children}
    </div>
  );
}

interface GeneratingCardProps {
  t: Dictionary;
  progressText: string;
  topic: string;
  reconciliationFailed: boolean;
}

function GeneratingCard({ t, progressText, topic, reconciliationFailed }: GeneratingCardProps) {
  const { cancelGeneration, confirmBilling } = useGenerationStore.getState();
  const confirming = progressText === CONFIRMING_BILLING;
  const { label, percent } = progressView(progressText, t);
  return (
    <div className="builder-generating-card" role="status" aria-live="polite">
      <p className="eyebrow">{t.generatingExamPill}</p>
      <h2>{label}</h2>
      <div className="exam-progress-bar" aria-hidden="true">
        <div className="exam-progress-fill" style={{ width: `${percent}%` }} />
      </div>
      {topic !== "" && (
        <p className="muted" dir="auto">
          {topic}
        </p>
      )}
      {reconciliationFailed && (
        <p className="field-error" role="alert">
          {t.billingReconciliationFailed}
        </p>
      )}
      <div className="actions">
        {confirming && (
          <button type="button" className="secondary" onClick={() => void confirmBilling()}>
            {t.retryBillingConfirmation}
          </button>
        )}
        {/* As on the lock panel: once confirmation has failed for good the learner may give the run up. */}
        {(!confirming || reconciliationFailed) && (
          <button type="button" className="secondary" onClick={() => void cancelGeneration()}>
            {t.cancelGeneration}
          </button>
        )}
      </div>
    </div>
  );
}
