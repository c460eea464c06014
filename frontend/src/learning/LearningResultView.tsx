import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { useTextDirection } from "../foundation/preferenceStore";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { builderPath, flashcardsPath } from "../foundation/routes";
import { failureOf } from "./learningFailure";
import { LearningMaterialIndicator } from "./LearningMaterialPanel";
import { LearningPackPrompt } from "./LearningPackPrompt";
import { presentationExportDocument, pdfExportDraft, type ExportDocumentDraft } from "./learningExport";
import {
  LEARNING_OUTPUT_TYPES,
  learningResultText,
  presentationOutlineOf,
  SLIDES_BY_DEPTH,
  splitAnswerBlocks,
  type AnswerLanguage,
  type LearningResult,
} from "../foundation/learning-service/learningOutputs";
import { useLearningStore, type FollowUpRequest } from "./learningStore";

type OutputType = (typeof LEARNING_OUTPUT_TYPES)[number];
type FollowUpKey = "simpler" | "example" | "tryOne";

type FollowUpLabel = "learnFollowUpSimpler" | "learnFollowUpExample" | "learnFollowUpTry";

/** The instructions of the quick follow-ups: always in English, whatever the answer language. */
export const FOLLOW_UP_INSTRUCTIONS: ReadonlyArray<{ key: FollowUpKey; label: FollowUpLabel; instruction: string }> = [
  { key: "simpler", label: "learnFollowUpSimpler", instruction: "Explain the same topic again more simply, for a beginner." },
  { key: "example", label: "learnFollowUpExample", instruction: "Show one worked example applying this topic step by step." },
  {
    key: "tryOne",
    label: "learnFollowUpTry",
    instruction: 'Pose one short practice question on this topic, then give its correct answer after a line reading "Answer:".',
  },
];

const OUTPUT_LABELS = {
  summary: "learnSummary",
  key_concepts: "learnKeyConcepts",
  learning_path: "learnLearningPath",
} as const satisfies Record<OutputType, keyof Dictionary>;

const OUTPUT_DESCRIPTIONS = {
  summary: "learnSummaryDescription",
  key_concepts: "learnKeyConceptsDescription",
  learning_path: "learnLearningPathDescription",
} as const satisfies Record<OutputType, keyof Dictionary>;

/** Where the workspace's practice buttons lead: the material to practise and the topic's key terms. */
export interface LearningPracticeState {
  accountId: string | null;
  initialMaterialText: string;
  topic: string;
  templateId?: string;
}

/** Paragraphs and "- " lists of an answer's text. */
export function LearningAnswerText({ text }: { text: string }) {
  return (
    <>
      {splitAnswerBlocks(text).map((block, index) =>
        block.kind === "paragraph" ? (
          <p key={index} dir="auto">
            {block.text}
          </p>
        ) : (
          <ul key={index} dir="auto">
            {block.items.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        ),
      )}
    </>
  );
}

/** The answer's body by its output type. */
export function LearningResultBody({ answer }: { answer: LearningResult }) {
  switch (answer.outputType) {
    case undefined:
    case "summary":
      return <LearningAnswerText text={answer.answer ?? ""} />;
    case "key_concepts":
      return (
        <dl className="learning-structured-list">
          {(answer.concepts ?? []).map((concept, index) => (
            <div key={index}>
              <dt>{concept.term}</dt>
              <dd>{concept.explanation}</dd>
            </div>
          ))}
        </dl>
      );
    case "presentation_outline":
      return (
        <ol className="learning-path">
          {(answer.slides ?? []).map((slide, index) => (
            <li key={index}>
              <strong>{slide.slideTitle}</strong>
              <ul>
                {(slide.bullets ?? []).map((bullet, i) => (
                  <li key={i}>{bullet}</li>
                ))}
              </ul>
            </li>
          ))}
        </ol>
      );
    case "learning_path":
      return (
        <ol className="learning-path">
          {(answer.steps ?? []).map((step, index) => (
            <li key={index}>
              <strong>{step.step}</strong>
              <span>{step.detail}</span>
            </li>
          ))}
        </ol>
      );
    default: {
      // The text the title line leaves.
      const text = learningResultText(answer, "en");
      const firstBreak = text.indexOf("\n");
      return <LearningAnswerText text={firstBreak < 0 ? "" : text.slice(firstBreak + 1)} />;
    }
  }
}

const COPIED_FOR_MS = 1400;

/** Copies the text; says so for a moment. */
export function CopyResultButton({ text }: { text: string }) {
  const t = useDictionary();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return;
    try {
      await clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_FOR_MS);
  };

  return (
    <button type="button" className="secondary" onClick={() => void copy()}>
      {copied ? t.learnCopied : t.learnCopy}
    </button>
  );
}

interface PopoverProps {
  busy: boolean;
  transformRunning: boolean;
  defaultCount: number;
  onCreate(count: number): Promise<void>;
}

/** The slide count of a presentation, chosen in a small popover before it is made. */
export function PresentationSlidesPopover({ busy, transformRunning, defaultCount, onCreate }: PopoverProps) {
  const t = useDictionary();
  const [open, setOpen] = useState(false);
  const [count, setCount] = useState(defaultCount);
  const wrap = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (open) setCount(defaultCount);
  }, [open, defaultCount]);

  const opener = useRef<HTMLButtonElement>(null);
  const { captureOpener } = useDialogFocusReturn(open, dialog);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (wrap.current && !wrap.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      captureOpener(opener.current);
      setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, captureOpener]);

  const create = async () => {
    await onCreate(count);
    setOpen(false);
  };

  return (
    <div className="learning-presentation-popover-wrap" ref={wrap}>
      <button
        type="button"
        className="secondary"
        aria-expanded={open}
        aria-haspopup="dialog"
        disabled={busy}
        ref={opener}
        onClick={(event) => {
          captureOpener(event.currentTarget);
          setOpen((was) => !was);
        }}
      >
        {t.learnCreatePresentation}
      </button>
      {open ? (
        <div className="learning-presentation-popover" role="dialog" aria-label={t.learnSlideCount} tabIndex={-1} ref={dialog}>
          <label className="learning-slide-slider">
            <span>{t.learnSlideCount}</span>
            <b>{count}</b>
            <input
              type="range"
              min={1}
              max={10}
              step={1}
              value={count}
              aria-valuemin={1}
              aria-valuemax={10}
              aria-valuenow={count}
              disabled={transformRunning}
              onChange={(event) => setCount(Number(event.target.value))}
            />
            <span className="learning-slide-slider-ends" aria-hidden="true">
              <span>1</span>
              <span>10</span>
            </span>
          </label>
          <button type="button" className="primary" disabled={busy} onClick={() => void create()}>
            {transformRunning ? t.learnWorkingOnIt : t.learnCreatePresentation}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export interface LearningResultViewProps {
  answerLanguage: AnswerLanguage;
  accountId: string | null;
  busy: boolean;
  generationRunning: boolean;
  regenerateOffered: boolean;
  /** The control that takes the focus as the view comes back from the material panel. */
  focusOnShow: "add-material" | "regenerate" | null;
  onRegenerated(): void;
  onNewTopic(): void;
  onRemoveMaterial(): void;
  onAddMaterial(): void;
  onExport(draft: ExportDocumentDraft): void;
}

/** The answer with its trail of follow-ups, and the rail of what can be made of it. */
export function LearningResultView(props: LearningResultViewProps) {
  const { answerLanguage: lang, busy, generationRunning } = props;
  const t = useDictionary();
  // The view takes the answer's direction; its controls read in the interface's.
  const uiDir = useTextDirection();
  const navigate = useNavigate();
  const state = useLearningStore();
  const answer = state.answer!;
  const [lastFollowUp, setLastFollowUp] = useState<FollowUpRequest | null>(null);
  const [describing, setDescribing] = useState<OutputType | null>(null);
  const trailEnd = useRef<HTMLElement | null>(null);
  const followUpInput = useRef<HTMLInputElement>(null);
  const addMaterialButton = useRef<HTMLButtonElement>(null);
  const regenerateButton = useRef<HTMLButtonElement>(null);

  const pendingFollowUp = state.pending?.kind === "follow_up";
  const transformRunning = state.status === "running" && state.pending?.kind === "transform";
  const answerText = learningResultText(answer, lang);

  useEffect(() => {
    const segment = trailEnd.current;
    const body = segment?.closest<HTMLElement>(".learning-answer-body");
    // Where the answer scrolls on its own, only it moves: the view around it (scrollable for a tall rail)
    // would otherwise carry the answer's heading out of sight.
    if (segment && body && body.scrollHeight > body.clientHeight && getComputedStyle(body).overflowY !== "visible") {
      const top = body.scrollTop + segment.getBoundingClientRect().top - body.getBoundingClientRect().top;
      body.scrollTo({ top, behavior: "smooth" });
    } else {
      segment?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    }
  }, [state.trail.length]);

  useEffect(() => {
    if (props.focusOnShow === "add-material") addMaterialButton.current?.focus();
    if (props.focusOnShow === "regenerate") regenerateButton.current?.focus();
  }, [props.focusOnShow]);

  const hasQuestion = state.question !== "";
  useEffect(() => {
    if (!state.billingPrompt && hasQuestion) followUpInput.current?.focus();
  }, [state.billingPrompt, hasQuestion]);

  const followUp = (request: FollowUpRequest) => {
    setLastFollowUp(request);
    void useLearningStore.getState().askFollowUp(request.prompt, request.instruction);
  };

  const sendFollowUp = (event: FormEvent) => {
    event.preventDefault();
    const text = state.question.trim();
    if (busy || text === "") return;
    followUp({ prompt: text, instruction: text });
    useLearningStore.getState().setQuestion("");
  };

  const practiceState = (templateId?: string): LearningPracticeState => {
    const material = state.material?.text.trim() ?? "";
    const concepts = state.outputCache.key_concepts?.concepts ?? [];
    return {
      accountId: props.accountId,
      initialMaterialText: material !== "" ? material : answerText,
      topic: concepts.map((c) => c.term).join(", "),
      ...(templateId ? { templateId } : {}),
    };
  };

  const outline = presentationOutlineOf(state);
  const defaultSlideCount = outline ? Math.min(10, Math.max(1, outline.slides?.length ?? 0)) : SLIDES_BY_DEPTH[state.depth];

  const createPresentation = async (count: number) => {
    let current = presentationOutlineOf(useLearningStore.getState());
    if (!current || (current.slides?.length ?? 0) !== count) {
      await useLearningStore
        .getState()
        .transformResult("presentation_outline", answerText, t.learnTurningInto(t.learnPresentationOutline), count);
      const after = useLearningStore.getState();
      if (after.billingPrompt || after.status === "failed") return;
      current = presentationOutlineOf(after);
    }
    if (current) props.onExport(presentationExportDocument(current, lang === "he"));
  };

  const regenerate = async () => {
    const done = await useLearningStore.getState().regenerateWithMaterial(t.learnRegenerating);
    if (done) props.onRegenerated();
  };

  const waitText = generationRunning ? t.learnWaitForGeneration : busy ? t.learnWorkingOnIt : null;

  return (
    <main
      className={busy ? "learning-result learning-result-busy" : "learning-result"}
      dir={lang === "he" ? "rtl" : "ltr"}
    >
      {busy && !pendingFollowUp ? (
        <div className="learning-work-progress" role="status" dir={uiDir}>
          <span className="learning-spinner" aria-hidden="true" />
          {generationRunning ? t.learnWaitForGeneration : (state.pending?.label ?? "")}
        </div>
      ) : null}
      <div className="learning-result-layout">
        <article className="learning-answer-panel">
          <header>
            <h1 dir="auto">{answer.title}</h1>
            <button type="button" className="secondary" dir={uiDir} onClick={props.onNewTopic}>
              {t.learnNewTopic}
            </button>
          </header>
          <div className="learning-answer-body">
            {state.material ? (
              <div className="learning-result-context">
                <LearningMaterialIndicator material={state.material} onRemove={props.onRemoveMaterial} />
              </div>
            ) : null}
            {answer.additions && answer.additions.length > 0 ? (
              <aside className="learning-updated-note">
                <strong>{t.learnUpdatedFromMaterial}</strong>
                <ul>
                  {answer.additions.map((addition, index) => (
                    <li key={index}>{addition}</li>
                  ))}
                </ul>
              </aside>
            ) : null}
            <LearningResultBody answer={answer} />
            <div className="learning-trail">
              {state.trail.map((entry, index) => (
                <section
                  key={index}
                  className="learning-trail-segment"
                  ref={index === state.trail.length - 1 ? trailEnd : undefined}
                >
                  <h2 dir="auto">{entry.prompt}</h2>
                  <LearningAnswerText text={entry.answer} />
                </section>
              ))}
              {pendingFollowUp && !state.billingPrompt ? (
                <section className="learning-trail-pending" role="status">
                  <span className="learning-spinner" aria-hidden="true" />
                  <h2 dir="auto">{state.pending?.label}</h2>
                </section>
              ) : null}
            </div>
            {state.billingPrompt ? <LearningPackPrompt rtl={lang === "he"} /> : null}
            {!pendingFollowUp ? (
              <section className="learning-follow-ups" dir={uiDir}>
                {state.followUpError !== "" ? (
                  <TaskErrorLine error={failureOf(state.followUpError)} prefix={t.learnFollowUpErrorPrefix} />
                ) : null}
                <h2>{t.learnFollowUpHeading}</h2>
                <div className="learning-follow-up-actions">
                  {state.followUpError !== "" ? (
                    <>
                      <ErrorActionButton error={failureOf(state.followUpError)} />
                      <button
                        type="button"
                        className="secondary"
                        disabled={busy || lastFollowUp === null}
                        onClick={() => lastFollowUp && followUp(lastFollowUp)}
                      >
                        {t.learnFollowUpRetry}
                      </button>
                    </>
                  ) : null}
                  {FOLLOW_UP_INSTRUCTIONS.map(({ key, label, instruction }) => (
                    <button
                      key={key}
                      type="button"
                      className="secondary"
                      disabled={busy}
                      onClick={() => followUp({ prompt: t[label], instruction })}
                    >
                      {t[label]}
                    </button>
                  ))}
                </div>
                <form className="learning-follow-up-composer" onSubmit={sendFollowUp}>
                  <input
                    ref={followUpInput}
                    type="text"
                    dir={state.question === "" ? uiDir : "auto"}
                    aria-label={t.learnFollowUpPlaceholder}
                    placeholder={t.learnFollowUpPlaceholder}
                    disabled={busy}
                    value={state.question}
                    onChange={(event) => state.setQuestion(event.target.value)}
                  />
                  <button type="submit" className="primary" aria-label={t.learnFollowUpSend} disabled={busy || state.question.trim() === ""}>
                    <span className="learning-send-arrow" aria-hidden="true">
                      →
                    </span>
                  </button>
                </form>
              </section>
            ) : null}
          </div>
        </article>
        <aside className="learning-result-rail" dir={uiDir}>
          {waitText !== null ? (
            <p className="learning-generation-wait" role="status">
              {waitText}
            </p>
          ) : null}
          <section className="learning-transform-actions">
            <strong>{t.learnTurnInto}</strong>
            {LEARNING_OUTPUT_TYPES.map((type) => {
              const shown = answer.outputType === type;
              return (
                <button
                  key={type}
                  type="button"
                  className={shown ? "primary" : "secondary"}
                  aria-pressed={shown}
                  disabled={busy || shown}
                  onMouseEnter={() => setDescribing(type)}
                  onMouseLeave={() => setDescribing(null)}
                  onFocus={() => setDescribing(type)}
                  onBlur={() => setDescribing(null)}
                  onClick={() =>
                    void state.transformResult(type, answerText, t.learnTurningInto(t[OUTPUT_LABELS[type]]))
                  }
                >
                  <span>{t[OUTPUT_LABELS[type]]}</span>
                  {state.outputCache[type] ? <span className="learning-cache-badge">{t.learnInstant}</span> : null}
                </button>
              );
            })}
            <p className="learning-option-caption">
              {describing ? t[OUTPUT_DESCRIPTIONS[describing]] : t.learnOutputDescriptionHint}
            </p>
          </section>
          <section className="learning-transform-actions">
            <strong>{t.learnPracticeIt}</strong>
            <button
              type="button"
              className="secondary"
              disabled={busy}
              onClick={() => navigate(flashcardsPath(), { state: practiceState() })}
            >
              {t.learnFlashcards}
            </button>
            <button
              type="button"
              className="secondary"
              disabled={busy}
              onClick={() => navigate(builderPath(), { state: practiceState("generic-multi-section-exam") })}
            >
              {t.learnMultiSectionExam}
            </button>
            <p className="learning-option-caption">{t.learnPracticeItHint}</p>
          </section>
          <section className="learning-transform-actions">
            <strong>{t.learnExport}</strong>
            <button type="button" className="secondary" disabled={busy} onClick={() => props.onExport(pdfExportDraft(answer, lang))}>
              {t.learnDownloadPdf}
            </button>
            <PresentationSlidesPopover
              busy={busy}
              transformRunning={transformRunning}
              defaultCount={defaultSlideCount}
              onCreate={createPresentation}
            />
            <CopyResultButton text={answerText} />
          </section>
          <button ref={addMaterialButton} type="button" className="learning-add-material" disabled={busy} onClick={props.onAddMaterial}>
            {t.addMaterial}
          </button>
          {props.regenerateOffered && state.material ? (
            <>
              <button ref={regenerateButton} type="button" className="primary" disabled={busy} onClick={() => void regenerate()}>
                {t.learnRegenerateWithMaterial}
              </button>
              {generationRunning ? (
                <p className="learning-generation-wait" role="status">
                  {t.learnWaitForGeneration}
                </p>
              ) : null}
            </>
          ) : null}
        </aside>
      </div>
    </main>
  );
}
