import { useEffect, useId, useRef, useState, type RefObject } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { builderPath, flashcardsPath, newExamPath, templateEditorPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import {
  chooserTemplatesNow,
  loadTemplatesForChooser,
  removeTemplate,
  skippedTemplateCount,
  type ChooserTemplate,
} from "./templateRepository";
import "./examWorkspace.css";
import "./templateChooser.css";

/** How long a just-saved template's card stays marked. */
export const JUST_SAVED_MS = 1800;

interface ChooserRouteState {
  highlightTemplateId?: unknown;
}

/** The built-in and saved templates, the flashcards entry and the way to a new template. */
export function TemplateChooserScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);

  const [templates, setTemplates] = useState<ChooserTemplate[]>(() => chooserTemplatesNow(language));
  const [skipped, setSkipped] = useState(() => skippedTemplateCount());
  const [loadFailed, setLoadFailed] = useState(false);
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteFailed, setDeleteFailed] = useState(false);
  const [justSavedId, setJustSavedId] = useState<string | null>(() => {
    const id = (location.state as ChooserRouteState | null)?.highlightTemplateId;
    return typeof id === "string" ? id : null;
  });

  const confirmCancel = useRef<HTMLButtonElement>(null);
  const createButton = useRef<HTMLButtonElement>(null);
  const { captureOpener } = useDialogFocusReturn(confirmingId !== null, confirmCancel, createButton);

  useEffect(() => {
    let current = true;
    setTemplates(chooserTemplatesNow(language));
    setSkipped(skippedTemplateCount());
    setLoadFailed(false);
    if (accountId === null) return;
    loadTemplatesForChooser(language).then(
      (loaded) => {
        if (!current) return;
        setTemplates(loaded.templates);
        setSkipped(loaded.skippedCount);
      },
      () => {
        if (current) setLoadFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [accountId, language]);

  useEffect(() => {
    if (justSavedId === null) return;
    const timer = setTimeout(() => setJustSavedId(null), JUST_SAVED_MS);
    return () => clearTimeout(timer);
  }, [justSavedId]);

  const confirmDelete = async (id: string) => {
    if (deleting) return;
    setDeleteFailed(false);
    setDeleting(true);
    try {
      await removeTemplate(id);
      setTemplates((list) => list.filter((template) => template.id !== id));
      setConfirmingId(null);
    } catch {
      setDeleteFailed(true);
    } finally {
      setDeleting(false);
    }
  };

  return (
    <AppFrame module="exam">
      <main className="exam-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.templates}</p>
            <h1>{t.chooseTemplateHeading}</h1>
            <p className="lead">{t.chooseTemplateLead}</p>
          </div>
          <button type="button" className="secondary" onClick={() => navigate(newExamPath())}>
            {t.backToBuildNewTest}
          </button>
        </section>
        <section className="template-panel">
          {loadFailed && (
            <p className="inline-notice" role="alert">
              {t.templateLoadFailed}
            </p>
          )}
          {skipped > 0 && (
            <p className="inline-notice" role="alert">
              {t.templatesSkipped(skipped)}
            </p>
          )}
          {deleteFailed && (
            <p className="inline-notice field-error" role="alert">
              {t.templateDeleteFailed}
            </p>
          )}
          {templates.map((template) => (
            <TemplateCard
              key={`${template.source}:${template.id}`}
              template={template}
              justSaved={template.id === justSavedId}
              confirming={template.id === confirmingId}
              confirmCancel={confirmCancel}
              deleting={deleting}
              onUse={() => navigate(builderPath(), { state: { accountId, templateId: template.id } })}
              onEdit={() => navigate(templateEditorPath(), { state: { accountId, mode: "update", templateId: template.id } })}
              onAskDelete={(opener) => {
                captureOpener(opener);
                setDeleteFailed(false);
                setConfirmingId(template.id);
              }}
              onCancelDelete={() => setConfirmingId(null)}
              onConfirmDelete={() => confirmDelete(template.id)}
            />
          ))}
          <FlashcardsCard onStart={() => navigate(flashcardsPath())} />
          <article className="template-card template-card-create">
            <button
              type="button"
              className="template-card-create-action"
              ref={createButton}
              onClick={() => navigate(templateEditorPath(), { state: { accountId, mode: "create" } })}
            >
              <span className="template-card-create-mark" aria-hidden="true">
                +
              </span>
              <span>{t.createTemplate}</span>
            </button>
          </article>
        </section>
      </main>
    </AppFrame>
  );
}

interface TemplateCardProps {
  template: ChooserTemplate;
  justSaved: boolean;
  confirming: boolean;
  confirmCancel: RefObject<HTMLButtonElement | null>;
  deleting: boolean;
  onUse: () => void;
  onEdit: () => void;
  onAskDelete: (opener: HTMLElement) => void;
  onCancelDelete: () => void;
  onConfirmDelete: () => void;
}

function TemplateCard({ template, justSaved, confirming, confirmCancel, deleting, ...on }: TemplateCardProps) {
  const t = useDictionary();
  const headingId = useId();
  const saved = template.source === "user";
  return (
    <article className={justSaved ? "template-card template-card-active template-card-just-saved" : "template-card template-card-active"}>
      <div className="template-card-top">
        <h2 id={headingId} dir="auto">
          {template.name}
        </h2>
        <div className="template-card-badges">
          <span className="template-source-badge">{saved ? t.savedTemplate : t.builtInTemplate}</span>
        </div>
      </div>
      <p className="template-meta-line">{t.templateQuestionCountLine(template.questionCount)}</p>
      <div className="template-card-actions">
        <button type="button" className="start-cta-button start-cta-button-active" aria-describedby={headingId} onClick={on.onUse}>
          {t.useTemplate}
        </button>
        {saved && (
          <>
            <button type="button" className="secondary" aria-describedby={headingId} onClick={on.onEdit}>
              {t.editTemplate}
            </button>
            <button
              type="button"
              className="secondary template-delete-button"
              aria-describedby={headingId}
              onClick={(event) => on.onAskDelete(event.currentTarget)}
            >
              {t.deleteTemplate}
            </button>
          </>
        )}
      </div>
      {confirming && (
        <div className="template-delete-confirm" role="alert">
          <p>
            <strong dir="auto">{template.name}</strong>
            {" — "}
            {t.deleteTemplateConfirm}
          </p>
          <div>
            <button type="button" className="secondary" ref={confirmCancel} onClick={on.onCancelDelete}>
              {t.cancel}
            </button>
            <button type="button" className="primary" disabled={deleting} onClick={on.onConfirmDelete}>
              {t.deleteTemplate}
            </button>
          </div>
        </div>
      )}
    </article>
  );
}

function FlashcardsCard({ onStart }: { onStart: () => void }) {
  const t = useDictionary();
  return (
    <article className="template-card template-card-active">
      <div className="template-card-top">
        <h2>{t.flashcardsTemplate}</h2>
        <div className="template-card-badges">
          <span className="template-source-badge">{t.builtInTemplate}</span>
        </div>
      </div>
      <p className="template-card-text">{t.flashcardsTemplateBody}</p>
      <div className="template-card-actions">
        <button type="button" className="start-cta-button start-cta-button-active" onClick={onStart}>
          {t.startFlashcards}
        </button>
      </div>
    </article>
  );
}
