// The sections of the exam dashboard: a row of an open attempt or a saved exam with its in-place confirmation,
// the summary row and modal list used when there are two or more, the cards of attempts waiting for their
// grade, and the main actions.

import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { useNavigate } from "react-router";
import type { StoredExam } from "../platform";
import { useDictionary } from "../foundation/dictionary";
import type { AttemptListEntry } from "../foundation/exam/attemptRepository";
import { formatDateTime } from "../foundation/formatting";
import { isRecord } from "../foundation/records";
import { newExamPath, previousTestsPath, resultsPath, reviewPath } from "../foundation/routes";
import type { Language } from "../foundation/text";
import type { AttemptActions, SavedExamActions } from "./examHomeState";

export function AttemptRow({ attempt, language, actions }: { attempt: AttemptListEntry; language: Language; actions: AttemptActions }) {
  const t = useDictionary();
  const name = attempt.template_name?.trim() ? attempt.template_name : t.pausedAttempt;
  return (
    <ResumeRow
      icon="Ⅱ"
      title={name}
      meta={`${t.pausedAttempt} · ${formatDateTime(attempt.started_at, language)}`}
      confirming={actions.discardConfirm === attempt.id}
      actions={
        <>
          <button type="button" className="secondary" onClick={() => actions.resume(attempt)}>
            {t.resume}
          </button>
          <button
            type="button"
            className="secondary template-delete-button"
            data-confirm-for={attempt.id}
            data-confirm-kind="discard"
            onClick={() => actions.setDiscardConfirm(attempt.id)}
          >
            {t.discardAttempt}
          </button>
        </>
      }
      confirmation={
        <Confirmation
          id={attempt.id}
          title={name}
          question={t.discardAttemptConfirm}
          cancel={t.cancel}
          confirm={t.discardAttempt}
          busy={actions.discarding === attempt.id}
          onCancel={() => actions.setDiscardConfirm(null)}
          onConfirm={() => actions.discard(attempt.id)}
        />
      }
    />
  );
}

export function SavedExamRow(props: { exam: StoredExam; accountId: string; language: Language; desktopCloud: boolean; actions: SavedExamActions }) {
  const { exam, accountId, language, desktopCloud, actions } = props;
  const t = useDictionary();
  const navigate = useNavigate();
  const content = isRecord(exam.content_json) ? exam.content_json : {};
  const name = typeof content.templateName === "string" ? content.templateName : "";
  const count = typeof content.questionCount === "number" ? content.questionCount : 0;
  const { keeping, deleting } = actions;
  return (
    <ResumeRow
      icon="✓"
      title={name}
      meta={`${t.questionCount(count)} · ${formatDateTime(exam.created_at, language)}`}
      confirming={actions.deleteConfirm === exam.id}
      actions={
        <>
          <button
            type="button"
            className="primary"
            onClick={() => navigate(reviewPath(), { state: { accountId, draft: exam.content_json, savedExamId: exam.id } })}
          >
            {t.startSavedExam}
          </button>
          {desktopCloud && (
            <button type="button" className="secondary" disabled={keeping === exam.id} onClick={() => actions.keep(exam)}>
              {keeping === exam.id ? t.keepingOnThisComputer : t.keepOnThisComputer}
            </button>
          )}
          <button
            type="button"
            className="secondary template-delete-button"
            data-confirm-for={exam.id}
            data-confirm-kind="delete"
            onClick={() => actions.setDeleteConfirm(exam.id)}
          >
            {t.deleteSavedExam}
          </button>
        </>
      }
      confirmation={
        <Confirmation
          id={exam.id}
          title={name}
          question={t.deleteSavedExamConfirm}
          cancel={t.cancel}
          confirm={deleting === exam.id ? t.deletingSavedExam : t.deleteSavedExam}
          busy={deleting === exam.id}
          onCancel={() => actions.setDeleteConfirm(null)}
          onConfirm={() => actions.remove(exam.id)}
        />
      }
    />
  );
}

/** A card for each attempt whose open answers wait for their grade, opening its results. */
export function PendingGradingCards({ attempts, accountId, language }: { attempts: AttemptListEntry[]; accountId: string; language: Language }) {
  const t = useDictionary();
  const navigate = useNavigate();
  return (
    <div className="exam-actions-grid exam-pending-grid">
      {attempts.map((attempt) => (
        <article className="exam-action-card" key={attempt.id}>
          <span className="exam-action-icon" aria-hidden="true">
            …
          </span>
          <div>
            <h2 dir="auto">{attempt.template_name?.trim() ? attempt.template_name : t.gradingPendingAttempt}</h2>
            <p>
              {t.gradingPendingAttempt} · {formatDateTime(attempt.started_at, language)}
            </p>
            <button
              type="button"
              className="secondary"
              onClick={() =>
                navigate(resultsPath(attempt.id), { state: { attemptId: attempt.id, accountId, status: attempt.status } })
              }
            >
              {t.openResults}
            </button>
          </div>
        </article>
      ))}
    </div>
  );
}

/** Building a new test, and the previous tests with the count of graded ones. */
export function PrimaryActions({ gradedCount }: { gradedCount: number }) {
  const t = useDictionary();
  const navigate = useNavigate();
  return (
    <div className="exam-actions-grid exam-primary-actions">
      <button type="button" className="exam-action-card exam-action-button exam-action-primary" onClick={() => navigate(newExamPath())}>
        <span className="exam-action-icon" aria-hidden="true">
          +
        </span>
        <span>
          <strong>{t.buildNewTest}</strong>
          <small>{t.buildNewTestActionBody}</small>
        </span>
      </button>
      <button type="button" className="exam-action-card exam-action-button" onClick={() => navigate(previousTestsPath())}>
        <span className="exam-action-icon" aria-hidden="true">
          R
        </span>
        <span>
          <strong>{t.previousTests}</strong>
          <small>{gradedCount > 0 ? t.completedAttemptsCount(gradedCount) : t.previousTestsBody}</small>
        </span>
      </button>
    </div>
  );
}
export function ResumeRow(props: {
  icon: string;
  title: string;
  meta: string;
  confirming: boolean;
  actions: ReactNode;
  confirmation: ReactNode;
}) {
  return (
    <div className="exam-resume-row">
      <span className="exam-resume-icon" aria-hidden="true">
        {props.icon}
      </span>
      <div>
        <strong dir="auto">{props.title}</strong>
        <small>{props.meta}</small>
      </div>
      {props.confirming ? props.confirmation : <div className="exam-resume-actions">{props.actions}</div>}
    </div>
  );
}

export function SummaryRow({ icon, title, meta, children }: { icon: string; title: string; meta: string; children: ReactNode }) {
  return (
    <div className="exam-resume-row">
      <span className="exam-resume-icon" aria-hidden="true">
        {icon}
      </span>
      <div>
        <strong>{title}</strong>
        <small>{meta}</small>
      </div>
      <div className="exam-resume-actions">{children}</div>
    </div>
  );
}

export function Confirmation(props: {
  id: string;
  title: string;
  question: string;
  cancel: string;
  confirm: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="exam-resume-confirm" role="alert">
      <p>
        <strong dir="auto">{props.title}</strong> — {props.question}
      </p>
      <div className="exam-resume-actions">
        <button type="button" className="secondary" data-confirm-cancel={props.id} onClick={props.onCancel}>
          {props.cancel}
        </button>
        <button type="button" className="primary" disabled={props.busy} onClick={props.onConfirm}>
          {props.confirm}
        </button>
      </div>
    </div>
  );
}

/**
 * Focus for an in-place confirmation, which takes the place of its row's buttons: its Cancel button when it
 * opens; when it closes, the row's button that opened it, or, when that row is gone, another row's button of
 * the same kind.
 */
export function useConfirmationFocus(root: RefObject<HTMLElement | null>, kind: "delete" | "discard", openFor: string | null) {
  const last = useRef<string | null>(null);
  useEffect(() => {
    const scope = root.current;
    if (!scope) return;
    if (openFor !== null) {
      last.current = openFor;
      [...scope.querySelectorAll<HTMLElement>("[data-confirm-cancel]")].find((b) => b.dataset.confirmCancel === openFor)?.focus();
      return;
    }
    const closed = last.current;
    last.current = null;
    if (closed === null) return;
    const openers = [...scope.querySelectorAll<HTMLElement>(`[data-confirm-kind="${kind}"]`)];
    (openers.find((b) => b.dataset.confirmFor === closed) ?? openers[0])?.focus();
  }, [root, kind, openFor]);
}

export function DialogOpener({ label, onOpen }: { label: string; onOpen: (opener: HTMLElement) => void }) {
  return (
    <button type="button" className="primary" onClick={(event) => onOpen(event.currentTarget)}>
      {label}
    </button>
  );
}

/** A modal list; Close, Escape and the dialog's own close event close it, and focus goes back to its opener. */
export function ListDialog(props: {
  open: boolean;
  opener: RefObject<HTMLElement | null>;
  heading: string;
  close: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const { open, opener, onClose } = props;
  const dialog = useRef<HTMLDialogElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const headingId = useId();
  const wasOpen = useRef(false);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (open) {
      wasOpen.current = true;
      if (!element.open) {
        // Where the web view has no modal dialogs the open attribute shows it.
        if (typeof element.showModal === "function") element.showModal();
        else element.setAttribute("open", "");
      }
      closeButton.current?.focus();
      return;
    }
    if (element.open) {
      if (typeof element.close === "function") element.close();
      else element.removeAttribute("open");
    }
    if (wasOpen.current && opener.current?.isConnected) opener.current.focus();
    wasOpen.current = false;
  }, [open, opener]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    onClose();
  };

  return (
    <dialog ref={dialog} className="ready-tests-dialog" aria-labelledby={headingId} onClose={onClose} onKeyDown={onKeyDown}>
      <div className="ready-tests-dialog-shell">
        <header>
          <h2 id={headingId}>{props.heading}</h2>
          <button type="button" className="secondary" ref={closeButton} onClick={onClose}>
            {props.close}
          </button>
        </header>
        {/* Its rows are made only while it is open: a closed list of hundreds would be built on every visit. */}
        <div className="ready-tests-dialog-list">{open && props.children}</div>
      </div>
    </dialog>
  );
}
