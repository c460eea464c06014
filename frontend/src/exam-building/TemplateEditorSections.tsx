// The sections of the template editor: the template's name, content language and material, the editor of one
// section with its number pickers, and the live summary of both lengths.

import type { DragEvent, KeyboardEvent } from "react";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import type { ContentLanguage, SectionKind } from "../foundation/exam/examDocument";
import { isBlank } from "../foundation/exam/whiteSpace";
import {
  MAX_POINTS,
  MAX_SECTION_COUNT,
  MIN_OPEN_RESPONSE_POINTS,
  MIN_POINTS,
  SECTION_KINDS,
  withContentLanguage,
  type TemplateForm,
  type TemplateFormCode,
  type TemplateFormSection,
} from "./templateModel";
import type { sectionErrors } from "./templateEditorState";

type KindTextKey =
  | "sentenceCompletion"
  | "restatementLabel"
  | "readingComprehension"
  | "multipleChoice"
  | "trueFalse"
  | "shortAnswer"
  | "openResponse";

const KIND_TEXT: Record<SectionKind, KindTextKey> = {
  sentence_completion: "sentenceCompletion",
  restatement: "restatementLabel",
  reading_comprehension: "readingComprehension",
  multiple_choice: "multipleChoice",
  true_false: "trueFalse",
  short_answer: "shortAnswer",
  open_response: "openResponse",
};

const range = (from: number, to: number) => Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);

interface BasicsProps {
  t: Dictionary;
  ids: string;
  form: TemplateForm;
  nameError: TemplateFormCode | null;
  onName(name: string): void;
  change(next: TemplateForm): void;
}

/** The template's name, the language of its content, and whether it needs study material. */
export function TemplateBasics({ t, ids, form, nameError, onName, change }: BasicsProps) {
  const nameId = `${ids}-name`;
  return (
    <div className="template-editor-basics">
      <label className="builder-label">
        <span id={`${nameId}-label`}>{t.templateName}</span>
        <input
          id={nameId}
          className="template-field"
          dir="auto"
          value={form.name}
          aria-labelledby={`${nameId}-label`}
          aria-invalid={nameError !== null}
          aria-describedby={nameError ? `${nameId}-error` : undefined}
          onChange={(event) => onName(event.target.value)}
        />
        {nameError && (
          <span className="field-error" id={`${nameId}-error`}>
            {t.templateValidation[nameError]}
          </span>
        )}
      </label>
      <label className="builder-label">
        <span>{t.contentLanguage}</span>
        <select
          className="template-picker"
          value={form.contentLanguage}
          onChange={(event) => change(withContentLanguage(form, event.target.value as ContentLanguage))}
        >
          <option value="en">{t.contentLanguageOptions.en}</option>
          <option value="he">{t.contentLanguageOptions.he}</option>
        </select>
      </label>
      <label className="builder-label template-material-field">
        <span>{t.materialRequiredTemplate}</span>
        <select
          className="template-picker"
          value={form.requiresMaterial ? "yes" : "no"}
          aria-describedby={`${ids}-material-hint`}
          onChange={(event) => change({ ...form, requiresMaterial: event.target.value === "yes" })}
        >
          <option value="no">{t.materialRequiredNo}</option>
          <option value="yes">{t.materialRequiredYes}</option>
        </select>
        <span className="template-material-hint" id={`${ids}-material-hint`}>
          {t.materialRequiredTemplateHint}
        </span>
      </label>
    </div>
  );
}

/** The questions and points of both lengths, as the form stands. */
export function TemplateSummary({ t, ids, form }: { t: Dictionary; ids: string; form: TemplateForm }) {
  const sections = form.sections;
  const standardTotal = sections.reduce((total, section) => total + section.standardCount, 0);
  const shortenedTotal = sections.reduce((total, section) => total + section.shortenedCount, 0);
  const standardPoints = sections.reduce((total, section) => total + section.standardCount * section.pointsPerQuestion, 0);
  const shortenedPoints = sections.reduce((total, section) => total + section.shortenedCount * section.pointsPerQuestion, 0);
  return (
    <aside className="builder-panel template-editor-summary" aria-labelledby={`${ids}-summary`}>
      <p className="eyebrow">{t.liveSummary}</p>
      <h2 id={`${ids}-summary`} dir="auto">
        {isBlank(form.name) ? t.untitledTemplate : form.name}
      </h2>
      <dl className="builder-summary-list">
        <SummaryRow label={t.standardLength} value={t.templateQuestionCountLine(standardTotal)} />
        <SummaryRow label={t.shortenedLength} value={t.templateQuestionCountLine(shortenedTotal)} />
        <SummaryRow label={t.contentLanguage} value={t.contentLanguageOptions[form.contentLanguage]} />
      </dl>
      <p className="eyebrow">{t.scoringSummaryHeading}</p>
      <dl className="builder-summary-list">
        <SummaryRow label={t.standardLength} value={t.pointsValue(standardPoints)} />
        <SummaryRow label={t.shortenedLength} value={t.pointsValue(shortenedPoints)} />
      </dl>
    </aside>
  );
}

function SummaryRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="builder-summary-row">
      <dt>
        <strong>{label}</strong>
      </dt>
      <dd>
        <span>{value}</span>
      </dd>
    </div>
  );
}

interface SectionEditorProps {
  id: string;
  index: number;
  section: TemplateFormSection;
  alone: boolean;
  errors: ReturnType<typeof sectionErrors>;
  dragging: boolean;
  dropTarget: boolean;
  handleRef: (element: HTMLButtonElement | null) => void;
  kindRef: (element: HTMLSelectElement | null) => void;
  onChange: (section: TemplateFormSection) => void;
  onKind: (kind: SectionKind | "") => void;
  onStandard: (count: number) => void;
  onRemove: () => void;
  onHandleKey: (event: KeyboardEvent<HTMLButtonElement>) => void;
  onDragStart: (event: DragEvent<HTMLButtonElement>) => void;
  onDragEnd: () => void;
  onDragOver: (event: DragEvent<HTMLElement>) => void;
  onDrop: (event: DragEvent<HTMLElement>) => void;
}

export function SectionEditor(props: SectionEditorProps) {
  const t = useDictionary();
  const { id, index, section, alone, errors } = props;
  const classes = ["template-section-editor"];
  if (props.dragging) classes.push("is-dragging");
  if (props.dropTarget) classes.push("is-drop-target");
  const minPoints = section.type === "open_response" ? MIN_OPEN_RESPONSE_POINTS : MIN_POINTS;

  return (
    <li className={classes.join(" ")} onDragOver={props.onDragOver} onDrop={props.onDrop}>
      <button
        type="button"
        className="template-drag-handle"
        ref={props.handleRef}
        draggable={!alone}
        aria-label={t.dragToReorder}
        aria-describedby={`${id}-number`}
        aria-keyshortcuts="ArrowUp ArrowDown"
        onKeyDown={props.onHandleKey}
        onDragStart={props.onDragStart}
        onDragEnd={props.onDragEnd}
      >
        <span />
      </button>
      <span className="template-section-index" id={`${id}-number`}>
        {index + 1}
      </span>
      <label className="builder-label">
        <span id={`${id}-kind-label`}>{t.sectionKind}</span>
        <select
          className="template-picker template-picker-kind"
          ref={props.kindRef}
          value={section.type}
          aria-labelledby={`${id}-kind-label ${id}-number`}
          aria-invalid={errors.kind !== undefined}
          aria-describedby={errors.kind ? `${id}-kind-error` : undefined}
          onChange={(event) => props.onKind(event.target.value as SectionKind | "")}
        >
          <option value="">{t.chooseSectionKind}</option>
          {SECTION_KINDS.map((kind) => (
            <option key={kind} value={kind}>
              {t[KIND_TEXT[kind]]}
            </option>
          ))}
        </select>
        {errors.kind && (
          <span className="field-error" id={`${id}-kind-error`}>
            {t.templateValidation[errors.kind]}
          </span>
        )}
      </label>
      <NumberPicker
        id={`${id}-standard`}
        sectionNumber={`${id}-number`}
        label={t.standardCount}
        value={section.standardCount}
        offered={range(1, MAX_SECTION_COUNT)}
        error={errors.standard && t.templateValidation[errors.standard]}
        onPick={props.onStandard}
      />
      <NumberPicker
        id={`${id}-shortened`}
        sectionNumber={`${id}-number`}
        label={t.shortenedCount}
        value={section.shortenedCount}
        offered={range(1, Math.min(section.standardCount, MAX_SECTION_COUNT))}
        error={errors.shortened && t.templateValidation[errors.shortened]}
        onPick={(count) => props.onChange({ ...section, shortenedCount: count })}
      />
      <NumberPicker
        id={`${id}-points`}
        sectionNumber={`${id}-number`}
        label={t.pointsPerQuestionShort}
        value={section.pointsPerQuestion}
        offered={range(minPoints, MAX_POINTS)}
        error={errors.points && t.templateValidation[errors.points]}
        onPick={(points) => props.onChange({ ...section, pointsPerQuestion: points })}
      />
      <div className="template-section-controls">
        <button type="button" className="secondary" disabled={alone} aria-describedby={`${id}-number`} onClick={props.onRemove}>
          {t.removeTemplateSection}
        </button>
      </div>
    </li>
  );
}

interface NumberPickerProps {
  id: string;
  sectionNumber: string;
  label: string;
  value: number;
  offered: number[];
  error: string | undefined;
  onPick: (value: number) => void;
}

/** A select of whole numbers; a value it does not offer shows as an empty first option. */
function NumberPicker({ id, sectionNumber, label, value, offered, error, onPick }: NumberPickerProps) {
  const known = offered.includes(value);
  return (
    <label className="builder-label">
      <span id={`${id}-label`}>{label}</span>
      <select
        className="template-picker template-picker-count"
        value={known ? String(value) : ""}
        aria-labelledby={`${id}-label ${sectionNumber}`}
        aria-invalid={error !== undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(event) => {
          if (event.target.value !== "") onPick(Number(event.target.value));
        }}
      >
        {!known && <option value="" />}
        {offered.map((n) => (
          <option key={n} value={n}>
            {n}
          </option>
        ))}
      </select>
      {error && (
        <span className="field-error" id={`${id}-error`}>
          {error}
        </span>
      )}
    </label>
  );
}
