import { useEffect, useId, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { errorCodeOf } from "../foundation/account-service/cloudErrors";
import { useDictionary } from "../foundation/dictionary";
import type { ContentLanguage, SectionKind } from "../foundation/exam/examDocument";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import {
  appendTemplateSection,
  blankTemplateForm,
  definitionFromTemplateForm,
  isTemplateForm,
  keysTheFormCannotKeep,
  MAX_POINTS,
  MAX_SECTION_COUNT,
  MIN_OPEN_RESPONSE_POINTS,
  MIN_POINTS,
  moveTemplateSection,
  removeTemplateSection,
  SECTION_KINDS,
  templateFormFromDefinition,
  updateSection,
  validateTemplateForm,
  withContentLanguage,
  withSectionKind,
  withStandardCount,
  type TemplateForm,
  type TemplateFormCode,
  type TemplateFormSection,
} from "./templateModel";
import {
  chooserTemplatesNow,
  createTemplate,
  loadTemplatesForChooser,
  updateTemplate,
  type ChooserTemplate,
} from "./templateRepository";
import "./examWorkspace.css";
import "./templateEditor.css";

interface EditorRouteState {
  accountId?: unknown;
  mode?: unknown;
  templateId?: unknown;
  initialDraft?: unknown;
}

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

/** The error under each control of a section, once a save was attempted. */
export function sectionErrors(section: TemplateFormSection): Partial<Record<"kind" | "standard" | "shortened" | "points", TemplateFormCode>> {
  const errors: Partial<Record<"kind" | "standard" | "shortened" | "points", TemplateFormCode>> = {};
  const count = (n: number) => Number.isInteger(n) && n >= 1 && n <= MAX_SECTION_COUNT;
  if (section.type === "") errors.kind = "unset_section_kind";
  else if (isBlank(section.title)) errors.kind = "empty_section_title";
  if (!count(section.standardCount)) errors.standard = "invalid_count";
  if (section.shortenedCount > section.standardCount) errors.shortened = "shortened_exceeds_standard";
  else if (!count(section.shortenedCount)) errors.shortened = "invalid_count";
  const points = section.pointsPerQuestion;
  if (section.type === "open_response" && !(points >= MIN_OPEN_RESPONSE_POINTS)) errors.points = "open_response_points";
  else if (!(points >= MIN_POINTS && points <= MAX_POINTS)) errors.points = "invalid_points";
  return errors;
}

/** The save error as the editor shows it: the name's own codes, or a general failure. */
export function saveErrorOf(failure: unknown): "duplicate_name" | "empty_name" | "general" {
  const code = errorCodeOf(failure);
  if (code === "duplicate" || code === "duplicate_name") return "duplicate_name";
  if (code === "empty" || code === "empty_name") return "empty_name";
  return "general";
}

function withoutSource(template: ChooserTemplate): ExamTemplate {
  const definition: Partial<ChooserTemplate> = { ...template };
  delete definition.source;
  return definition as ExamTemplate;
}

function savedTemplateIn(list: ChooserTemplate[], templateId: string): ChooserTemplate | undefined {
  return list.find((template) => template.id === templateId && template.source === "user");
}

/** Creates a saved template, or changes one, section by section for both lengths. */
export function TemplateEditorScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);

  const state = (location.state ?? {}) as EditorRouteState;
  const mode = state.mode === "create" || state.mode === "update" ? state.mode : null;
  const templateId = mode === "update" && typeof state.templateId === "string" ? state.templateId : null;
  const routeFits = state.accountId === accountId && accountId !== null && mode !== null && (mode === "create" || templateId !== null);

  const [listed, setListed] = useState<ChooserTemplate[]>(() => chooserTemplatesNow(language));
  const [original, setOriginal] = useState<ChooserTemplate | null>(() => (templateId ? (savedTemplateIn(listed, templateId) ?? null) : null));
  const [form, setForm] = useState<TemplateForm | null>(() => {
    if (isTemplateForm(state.initialDraft)) return state.initialDraft;
    if (mode === "create") return blankTemplateForm(language);
    return original ? templateFormFromDefinition(original) : null;
  });
  const [loaded, setLoaded] = useState(false);
  const [leaving, setLeaving] = useState(!routeFits);
  const [attempted, setAttempted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [serverNameError, setServerNameError] = useState<TemplateFormCode | null>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<number | null>(null);

  const handles = useRef<Array<HTMLButtonElement | null>>([]);
  const kinds = useRef<Array<HTMLSelectElement | null>>([]);
  const pendingFocus = useRef<{ index: number; control: "handle" | "kind" } | null>(null);
  const formPanel = useRef<HTMLElement>(null);
  const mounted = useRef(true);
  const ids = useId();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const backToChooser = () => navigate(templateChooserPath());

  useEffect(() => {
    if (!routeFits) {
      setLeaving(true);
      return;
    }
    let current = true;
    loadTemplatesForChooser(language).then(
      ({ templates }) => {
        if (!current) return;
        setListed(templates);
        if (templateId !== null) {
          const found = savedTemplateIn(templates, templateId);
          if (!found) {
            setLeaving(true);
            return;
          }
          setOriginal(found);
          setForm((existing) => existing ?? templateFormFromDefinition(found));
        }
        setLoaded(true);
      },
      () => {
        if (!current) return;
        setLoaded(true);
      },
    );
    return () => {
      current = false;
    };
    // The route and the account decide what is edited; a new language relabels the built-in names that a
    // new name must not repeat.
  }, [routeFits, templateId, language]);

  const ready = form !== null || loaded;
  useEffect(() => {
    if (leaving || (ready && form === null)) navigate(templateChooserPath(), { replace: true });
  }, [leaving, ready, form, navigate]);

  useEffect(() => {
    const target = pendingFocus.current;
    if (!target) return;
    pendingFocus.current = null;
    (target.control === "handle" ? handles.current[target.index] : kinds.current[target.index])?.focus();
  });

  const problems = useMemo(
    () => (form ? validateTemplateForm(form, listed, mode === "update" ? templateId : null) : []),
    [form, listed, mode, templateId],
  );
  const losses = useMemo(() => (original ? keysTheFormCannotKeep(withoutSource(original)) : []), [original]);

  if (leaving || form === null) return null;

  const sections = form.sections;
  const change = (next: TemplateForm) => setForm(next);

  const nameError: TemplateFormCode | null =
    serverNameError ??
    (attempted && problems.includes("empty_name") ? "empty_name" : attempted && problems.includes("duplicate_name") ? "duplicate_name" : null);

  const move = (from: number, to: number) => {
    if (to < 0 || to >= sections.length) return;
    change(moveTemplateSection(form, from, to));
    pendingFocus.current = { index: to, control: "handle" };
  };

  const onHandleKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    move(index, event.key === "ArrowUp" ? index - 1 : index + 1);
  };

  const onDragStart = (event: DragEvent<HTMLButtonElement>, index: number) => {
    if (sections.length < 2) {
      event.preventDefault();
      return;
    }
    setDragged(index);
    event.dataTransfer.effectAllowed = "move";
    event.dataTransfer.setData("text/plain", String(index));
  };
  const endDrag = () => {
    setDragged(null);
    setDropTarget(null);
  };
  // Only a drag that began on one of these handles is taken; the index is the screen's own, never the
  // dropped data, which anything outside the page can supply.
  const onDragOver = (event: DragEvent<HTMLElement>, index: number) => {
    if (dragged === null) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    setDropTarget(index === dragged ? null : index);
  };
  const onDrop = (event: DragEvent<HTMLElement>, index: number) => {
    if (dragged === null) return;
    event.preventDefault();
    change(moveTemplateSection(form, dragged, index));
    endDrag();
  };

  const save = async () => {
    setAttempted(true);
    if (busy) return;
    if (problems.length > 0) {
      // The first control that holds an error takes the focus, so the learner lands on what to fix.
      requestAnimationFrame(() => formPanel.current?.querySelector<HTMLElement>("[aria-invalid='true']")?.focus());
      return;
    }
    setBusy(true);
    setServerNameError(null);
    setSaveFailed(false);
    try {
      const definition = definitionFromTemplateForm(form, templateId ?? "new");
      const saved = templateId !== null ? await updateTemplate(templateId, form.name, definition) : await createTemplate(form.name, definition);
      if (mounted.current) navigate(templateChooserPath(), { state: { highlightTemplateId: saved.id } });
    } catch (failure) {
      if (!mounted.current) return;
      const error = saveErrorOf(failure);
      if (error === "general") setSaveFailed(true);
      else setServerNameError(error);
      setBusy(false);
    }
  };

  const standardTotal = sections.reduce((total, section) => total + section.standardCount, 0);
  const shortenedTotal = sections.reduce((total, section) => total + section.shortenedCount, 0);
  const standardPoints = sections.reduce((total, section) => total + section.standardCount * section.pointsPerQuestion, 0);
  const shortenedPoints = sections.reduce((total, section) => total + section.shortenedCount * section.pointsPerQuestion, 0);
  const nameId = `${ids}-name`;

  return (
    <AppFrame module="exam">
      <main className="exam-workspace template-editor-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.templateEditorEyebrow}</p>
            <h1>{mode === "update" ? t.editTemplate : t.createTemplate}</h1>
            <p className="lead">{t.templateEditorLead}</p>
          </div>
          <button type="button" className="secondary" onClick={backToChooser}>
            {t.cancel}
          </button>
        </section>
        <div className="template-editor-grid">
          <section className="builder-panel template-editor-form" ref={formPanel} aria-labelledby={`${ids}-sections`}>
            {losses.length > 0 && (
              <p className="inline-notice" role="status">
                {t.templateEditorLosesSettings}
              </p>
            )}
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
                  onChange={(event) => {
                    setServerNameError(null);
                    change({ ...form, name: event.target.value });
                  }}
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
            <div className="template-sections-heading">
              <div>
                <h2 id={`${ids}-sections`}>{t.templateSections}</h2>
                <p className="muted">{t.templateSectionsHint}</p>
              </div>
              <button
                type="button"
                className="secondary"
                onClick={() => {
                  change(appendTemplateSection(form));
                  pendingFocus.current = { index: sections.length, control: "kind" };
                }}
              >
                {t.addTemplateSection}
              </button>
            </div>
            <ol className="template-section-list">
              {sections.map((section, index) => (
                <SectionEditor
                  key={index}
                  id={`${ids}-section-${index}`}
                  index={index}
                  section={section}
                  alone={sections.length < 2}
                  errors={attempted ? sectionErrors(section) : {}}
                  dragging={dragged === index}
                  dropTarget={dropTarget === index}
                  handleRef={(element) => {
                    handles.current[index] = element;
                  }}
                  kindRef={(element) => {
                    kinds.current[index] = element;
                  }}
                  onChange={(next) => change(updateSection(form, index, () => next))}
                  onKind={(kind) => change(withSectionKind(form, index, kind))}
                  onStandard={(count) => change(withStandardCount(form, index, count))}
                  onRemove={() => {
                    change(removeTemplateSection(form, index));
                    pendingFocus.current = { index: Math.min(index, sections.length - 2), control: "kind" };
                  }}
                  onHandleKey={(event) => onHandleKey(event, index)}
                  onDragStart={(event) => onDragStart(event, index)}
                  onDragEnd={endDrag}
                  onDragOver={(event) => onDragOver(event, index)}
                  onDrop={(event) => onDrop(event, index)}
                />
              ))}
            </ol>
            {saveFailed && (
              <p className="field-error" role="alert">
                {t.templateSaveFailed}
              </p>
            )}
            <div className="actions template-editor-actions">
              <button type="button" className="secondary" onClick={backToChooser}>
                {t.cancel}
              </button>
              <button type="button" className="primary" disabled={busy} onClick={save}>
                {busy ? t.saving : t.saveTemplate}
              </button>
            </div>
          </section>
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
        </div>
      </main>
    </AppFrame>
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

function SectionEditor(props: SectionEditorProps) {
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
