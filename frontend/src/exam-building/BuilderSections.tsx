// The sections of the exam builder screen: the content step's tabs and focus panel, and the summary of the
// exam's settings.

import type { KeyboardEvent, ReactNode } from "react";
import type { Dictionary } from "../foundation/dictionary";
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import type { Language } from "../foundation/text";
import { BuilderMaterial, type BuilderMaterialProps } from "./BuilderMaterial";
import { tabForKey, type BuilderDifficulty, type BuilderTab } from "./builderModel";
import type { AdaptiveMode } from "./generationStore";

const DIFFICULTIES: readonly BuilderDifficulty[] = ["easy", "medium", "hard"];

export interface BuilderTabsProps {
  t: Dictionary;
  language: Language;
  activeTab: BuilderTab;
  attentionTab: BuilderTab | null;
  setActiveTab(tab: BuilderTab): void;
}

/** The content step's two tabs: focus and material, and the word bank. */
export function BuilderTabs({ t, language, activeTab, attentionTab, setActiveTab }: BuilderTabsProps) {
  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>, tab: BuilderTab) => {
    const next = tabForKey(tab, event.key, language);
    if (next === null) return;
    event.preventDefault();
    setActiveTab(next);
    requestAnimationFrame(() => document.getElementById(`builder-${next}-tab`)?.focus());
  };

  const tabButton = (tab: BuilderTab, label: string) => {
    const active = activeTab === tab;
    const needsAttention = attentionTab === tab;
    return (
      <button
        type="button"
        role="tab"
        id={`builder-${tab}-tab`}
        className={active ? "builder-source-tab active" : "builder-source-tab"}
        aria-selected={active}
        aria-controls={`builder-${tab}-panel`}
        tabIndex={active ? 0 : -1}
        aria-invalid={needsAttention || undefined}
        aria-describedby={needsAttention ? `builder-${tab}-tab-error` : undefined}
        onClick={() => setActiveTab(tab)}
        onKeyDown={(event) => onTabKey(event, tab)}
      >
        {label}
        {needsAttention && (
          <span className="builder-tab-error" id={`builder-${tab}-tab-error`}>
            {t.builderTabNeedsAttention}
          </span>
        )}
      </button>
    );
  };

  return (
    <div className="builder-source-tabs" role="tablist" aria-label={t.builderStepContent}>
      {tabButton("focus", t.builderFocusMaterialTab)}
      {tabButton("wordbank", t.builderWordBankTab)}
    </div>
  );
}

export interface FocusPanelProps {
  t: Dictionary;
  /** Within the tabs: the panel of the focus tab. */
  tabbed: boolean;
  focus: string;
  defaultFocus: string | undefined;
  focusInvalid: boolean;
  setFocus(focus: string): void;
  materialRequired: boolean;
  material: BuilderMaterialProps;
  otherError: string | null;
  /** The local model is asked for a language other than English: the name of that language. */
  advisoryLanguage: string | null;
}

/** The focus instructions and the study material. */
export function FocusPanel(props: FocusPanelProps) {
  const { t, tabbed, focus, focusInvalid, material } = props;
  return (
    <div
      id="builder-focus-panel"
      className="builder-form"
      role={tabbed ? "tabpanel" : undefined}
      aria-labelledby={tabbed ? "builder-focus-tab" : undefined}
    >
      <div className="builder-focus-heading">
        <label className="builder-label" htmlFor="topic-focus">
          {t.focusInstructions}
        </label>
        {isBlank(focus) && props.defaultFocus !== undefined && (
          <button type="button" className="builder-focus-default" onClick={() => props.setFocus(props.defaultFocus ?? "")}>
            {t.generalPractice}
          </button>
        )}
      </div>
      <textarea
        id="topic-focus"
        rows={3}
        dir="auto"
        placeholder={t.focusInstructionsPlaceholder}
        className={focusInvalid ? "builder-input builder-input-compact is-invalid" : "builder-input builder-input-compact"}
        aria-invalid={focusInvalid || undefined}
        aria-describedby={focusInvalid ? "topic-focus-error" : undefined}
        value={focus}
        onChange={(event) => props.setFocus(event.currentTarget.value)}
      />
      {focusInvalid && (
        <p className="builder-focus-alert" id="topic-focus-error" role="alert">
          {t.focusInstructionsRequired}
        </p>
      )}
      {props.materialRequired && !material.present && (
        <p className="inline-notice" role="note">
          <strong>{t.requiredLabel}</strong> {t.materialRequired}
        </p>
      )}
      <BuilderMaterial {...material} />
      {props.otherError !== null && (
        <span className="field-error" role="alert">
          {props.otherError}
        </span>
      )}
      {props.advisoryLanguage !== null && (
        <p className="inline-notice" role="note">
          {t.localLanguageAdvisory(props.advisoryLanguage)}
        </p>
      )}
    </div>
  );
}

/** The content step: its heading, then the generation's inputs once it runs, else the tabs and the panel. */
export function ContentStep(props: { t: Dictionary; inputs: ReactNode; tabs: ReactNode; panel: ReactNode; report: ReactNode; actionBar: ReactNode }) {
  const { t } = props;
  return (
    <>
      <p className="eyebrow">{t.builderStepContent}</p>
      <h2>{t.focusInstructionsPrompt}</h2>
      <p className="lead">{t.contentFirstBuilderBody}</p>
      {props.inputs ?? (
        <>
          {props.tabs}
          {props.panel}
        </>
      )}
      {props.report}
      {props.actionBar}
    </>
  );
}

export interface BuilderSummaryProps {
  t: Dictionary;
  template: ExamTemplate;
  examTemplate: ExamTemplate;
  languageName: string;
  lengthMode: LengthMode;
  setLengthMode(mode: LengthMode): void;
  difficulty: BuilderDifficulty;
  setDifficulty(difficulty: BuilderDifficulty): void;
  adaptiveMode: AdaptiveMode;
  setAdaptiveChoice(mode: AdaptiveMode): void;
  adaptiveEligible: boolean;
  reason: string;
  plannedBlocks: number | null;
  /** A generation of the account runs: nothing of its configuration changes. */
  locked: boolean;
}

export function BuilderSummary(props: BuilderSummaryProps) {
  const { t, locked } = props;
  const lengths: Array<[LengthMode, string]> = [
    ["standard", t.standardLength],
    ["shortened", t.shortenedLength],
  ];
  if (props.template.extended) lengths.push(["extended", t.extendedLength]);

  function chip<T extends string>(value: T, current: T, label: string, choose: (value: T) => void, extra: object = {}) {
    return (
      <button
        key={value}
        type="button"
        className={value === current ? "chip active" : "chip"}
        aria-pressed={value === current}
        disabled={locked}
        onClick={() => choose(value)}
        {...extra}
      >
        {label}
      </button>
    );
  }

  return (
    <aside className="builder-panel builder-summary">
      <p className="eyebrow">{t.examSettings}</p>
      <h2 dir="auto">{props.examTemplate.name}</h2>
      <p className="muted builder-summary-meta">
        {t.questionCountValue(props.examTemplate.questionCount)} · {props.languageName}
      </p>
      <div className="builder-customize-panel">
        <div className="builder-knobs-row">
          <Knob labelId="test-length-label" label={t.testLength}>
            {lengths.map(([mode, label]) => chip(mode, props.lengthMode, label, props.setLengthMode))}
          </Knob>
          <Knob labelId="difficulty-label" label={t.difficulty} controlId="exam-difficulty">
            {DIFFICULTIES.map((level) => chip(level, props.difficulty, t.difficultyOptions[level], props.setDifficulty))}
          </Knob>
          <Knob labelId="adaptive-mode-label" label={t.builderAdaptiveLabel} controlId="adaptive-mode" className="length-mode-field adaptive-mode-field">
            {chip<AdaptiveMode>("off", props.adaptiveMode, t.builderAdaptiveOffLabel, props.setAdaptiveChoice, {
              "aria-describedby": "adaptive-mode-reason",
            })}
            {chip<AdaptiveMode>("section", props.adaptiveMode, t.builderAdaptiveSectionLabel, props.setAdaptiveChoice, {
              "aria-describedby": "adaptive-mode-reason",
              disabled: locked || !props.adaptiveEligible,
            })}
          </Knob>
        </div>
        <div className="adaptive-toggle-details">
          <small id="adaptive-mode-reason" className="muted">
            {props.reason}
          </small>
          {props.plannedBlocks !== null && <small className="muted">{t.adaptivePlannedAiCalls(props.plannedBlocks)}</small>}
        </div>
      </div>
    </aside>
  );
}

/** One setting of the summary: its label and its group of chips. */
function Knob(props: { labelId: string; label: string; controlId?: string; className?: string; children: ReactNode }) {
  return (
    <div className={props.className ?? "length-mode-field"}>
      <span className="builder-label" id={props.labelId}>
        {props.label}
      </span>
      <div className="length-mode-control" role="group" id={props.controlId} aria-labelledby={props.labelId}>
        {props.children}
      </div>
    </div>
  );
}
