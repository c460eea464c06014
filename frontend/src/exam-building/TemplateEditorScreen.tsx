// The template editor: a new template, or a saved one changed, section by section for both lengths. Its state
// is in `templateEditorState.ts`, its sections in `TemplateEditorSections.tsx`.

import { useId, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { templateChooserPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { SectionEditor, TemplateBasics, TemplateSummary } from "./TemplateEditorSections";
import { sectionErrors, useEditedTemplate, useSectionFocus, useSectionOrder, useTemplateSave } from "./templateEditorState";
import { appendTemplateSection, removeTemplateSection, updateSection, withSectionKind, withStandardCount } from "./templateModel";
import "./examWorkspace.css";
import "./templateEditor.css";

/** Creates a saved template, or changes one, section by section for both lengths. */
export function TemplateEditorScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);

  const edited = useEditedTemplate(location.state, accountId, language);
  const { mode, form, change } = edited;
  const focus = useSectionFocus();
  const order = useSectionOrder(form, change, focus);
  const formPanel = useRef<HTMLElement>(null);
  const saving = useTemplateSave({ form, templateId: edited.templateId, problems: edited.problems, formPanel });
  const ids = useId();

  if (edited.leaving || form === null) return null;

  const sections = form.sections;
  const backToChooser = () => navigate(templateChooserPath());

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
            {edited.losses.length > 0 && (
              <p className="inline-notice" role="status">
                {t.templateEditorLosesSettings}
              </p>
            )}
            <TemplateBasics
              t={t}
              ids={ids}
              form={form}
              nameError={saving.nameError}
              onName={(name) => {
                saving.nameEdited();
                change({ ...form, name });
              }}
              change={change}
            />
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
                  focus.focusLater(sections.length, "kind");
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
                  errors={saving.attempted ? sectionErrors(section) : {}}
                  dragging={order.dragged === index}
                  dropTarget={order.dropTarget === index}
                  handleRef={focus.handleRef(index)}
                  kindRef={focus.kindRef(index)}
                  onChange={(next) => change(updateSection(form, index, () => next))}
                  onKind={(kind) => change(withSectionKind(form, index, kind))}
                  onStandard={(count) => change(withStandardCount(form, index, count))}
                  onRemove={() => {
                    change(removeTemplateSection(form, index));
                    focus.focusLater(Math.min(index, sections.length - 2), "kind");
                  }}
                  onHandleKey={(event) => order.onHandleKey(event, index)}
                  onDragStart={(event) => order.onDragStart(event, index)}
                  onDragEnd={order.endDrag}
                  onDragOver={(event) => order.onDragOver(event, index)}
                  onDrop={(event) => order.onDrop(event, index)}
                />
              ))}
            </ol>
            {saving.saveFailed && (
              <p className="field-error" role="alert">
                {t.templateSaveFailed}
              </p>
            )}
            <div className="actions template-editor-actions">
              <button type="button" className="secondary" onClick={backToChooser}>
                {t.cancel}
              </button>
              <button type="button" className="primary" disabled={saving.busy} onClick={saving.save}>
                {saving.busy ? t.saving : t.saveTemplate}
              </button>
            </div>
          </section>
          <TemplateSummary t={t} ids={ids} form={form} />
        </div>
      </main>
    </AppFrame>
  );
}
