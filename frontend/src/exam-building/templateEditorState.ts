// The template editor's state, one hook per concern: the template edited (what the route asks for, the saved
// templates it is checked against, the form), the focus that follows a section moved, added or removed, the
// order of the sections by keyboard or drag, and the save.

import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type RefObject } from "react";
import { useNavigate } from "react-router";
import { errorCodeOf } from "../foundation/account-service/cloudErrors";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import { templateChooserPath } from "../foundation/routes";
import { useShownRef } from "../foundation/shownRef";
import type { Language } from "../foundation/text";
import {
  blankTemplateForm,
  definitionFromTemplateForm,
  isTemplateForm,
  keysTheFormCannotKeep,
  MAX_POINTS,
  MAX_SECTION_COUNT,
  MIN_OPEN_RESPONSE_POINTS,
  MIN_POINTS,
  moveTemplateSection,
  templateFormFromDefinition,
  validateTemplateForm,
  type TemplateForm,
  type TemplateFormCode,
  type TemplateFormSection,
} from "./templateModel";
import { chooserTemplatesNow, createTemplate, loadTemplatesForChooser, updateTemplate, type ChooserTemplate } from "./templateRepository";

interface EditorRouteState {
  accountId?: unknown;
  mode?: unknown;
  templateId?: unknown;
  initialDraft?: unknown;
}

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

/**
 * The template edited: a new one or a saved one of this account, as the route says, and the form with its
 * problems. A route that does not fit, or a saved template that is not found, leaves for the chooser.
 */
export function useEditedTemplate(routeState: unknown, accountId: string | null, language: Language) {
  const navigate = useNavigate();
  const state = (routeState ?? {}) as EditorRouteState;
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

  const problems = useMemo(
    () => (form ? validateTemplateForm(form, listed, mode === "update" ? templateId : null) : []),
    [form, listed, mode, templateId],
  );
  const losses = useMemo(() => (original ? keysTheFormCannotKeep(withoutSource(original)) : []), [original]);

  return { mode, templateId, form, change: (next: TemplateForm) => setForm(next), leaving, problems, losses };
}

/** The control of a section that takes the focus after the next render: its drag handle or its kind. */
export function useSectionFocus() {
  const handles = useRef<Array<HTMLButtonElement | null>>([]);
  const kinds = useRef<Array<HTMLSelectElement | null>>([]);
  const pendingFocus = useRef<{ index: number; control: "handle" | "kind" } | null>(null);

  useEffect(() => {
    const target = pendingFocus.current;
    if (!target) return;
    pendingFocus.current = null;
    (target.control === "handle" ? handles.current[target.index] : kinds.current[target.index])?.focus();
  });

  return {
    handleRef: (index: number) => (element: HTMLButtonElement | null) => {
      handles.current[index] = element;
    },
    kindRef: (index: number) => (element: HTMLSelectElement | null) => {
      kinds.current[index] = element;
    },
    focusLater(index: number, control: "handle" | "kind") {
      pendingFocus.current = { index, control };
    },
  };
}

export type SectionFocus = ReturnType<typeof useSectionFocus>;

/** The order of the sections: moved by the arrow keys on a handle, or dragged by it onto another section. */
export function useSectionOrder(form: TemplateForm | null, change: (next: TemplateForm) => void, focus: SectionFocus) {
  const [dragged, setDragged] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<number | null>(null);
  const count = form?.sections.length ?? 0;

  const endDrag = () => {
    setDragged(null);
    setDropTarget(null);
  };

  return {
    dragged,
    dropTarget,
    endDrag,
    onHandleKey(event: KeyboardEvent<HTMLButtonElement>, index: number) {
      if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
      event.preventDefault();
      const to = event.key === "ArrowUp" ? index - 1 : index + 1;
      if (form === null || to < 0 || to >= count) return;
      change(moveTemplateSection(form, index, to));
      focus.focusLater(to, "handle");
    },
    onDragStart(event: DragEvent<HTMLButtonElement>, index: number) {
      if (count < 2) {
        event.preventDefault();
        return;
      }
      setDragged(index);
      event.dataTransfer.effectAllowed = "move";
      event.dataTransfer.setData("text/plain", String(index));
    },
    // Only a drag that began on one of these handles is taken; the index is the screen's own, never the
    // dropped data, which anything outside the page can supply.
    onDragOver(event: DragEvent<HTMLElement>, index: number) {
      if (dragged === null) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      setDropTarget(index === dragged ? null : index);
    },
    onDrop(event: DragEvent<HTMLElement>, index: number) {
      if (dragged === null || form === null) return;
      event.preventDefault();
      change(moveTemplateSection(form, dragged, index));
      endDrag();
    },
  };
}

export type SectionOrder = ReturnType<typeof useSectionOrder>;

interface SaveContext {
  form: TemplateForm | null;
  templateId: string | null;
  problems: TemplateFormCode[];
  formPanel: RefObject<HTMLElement | null>;
}

/** The save: whether one was attempted (errors show from then on), its busy flag, and its failures. */
export function useTemplateSave({ form, templateId, problems, formPanel }: SaveContext) {
  const navigate = useNavigate();
  const [attempted, setAttempted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [serverNameError, setServerNameError] = useState<TemplateFormCode | null>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  const mounted = useShownRef();

  const save = async () => {
    setAttempted(true);
    if (busy || form === null) return;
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

  // The service's verdict on the name, until the name changes; otherwise the form's own, once a save was tried.
  const nameError: TemplateFormCode | null =
    serverNameError ??
    (attempted && problems.includes("empty_name") ? "empty_name" : attempted && problems.includes("duplicate_name") ? "duplicate_name" : null);

  return { attempted, busy, saveFailed, nameError, nameEdited: () => setServerNameError(null), save };
}
