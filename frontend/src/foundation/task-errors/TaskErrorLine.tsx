import { useState } from "react";
import { errorTextOf } from "../../platform";
import { isKnownErrorMessage, localizedErrorMessage, technicalDetailOf } from "../account-service/cloudErrors";
import { useDictionary } from "../dictionary";
import { usePreferenceStore } from "../preferenceStore";
import type { Language } from "../text";
import "./taskErrors.css";

export interface TaskErrorLineProps {
  /** Any failure: a CloudError, an error, a bare text from a native command, or nothing. */
  error: unknown;
  /** Says what failed, before a text that has no message of its own. */
  prefix?: string;
  /** The screen's own sentence for a failure without a message of its own; the failure's text then goes to the technical details. */
  fallback?: string;
  /** The screen's own sentence for this failure, in place of its message. */
  text?: string;
}

/** What a failure shows in that language: its sentence, and the technical text kept folded beside it. */
export function taskErrorOf(
  error: unknown,
  language: Language,
  { prefix, fallback, text }: Omit<TaskErrorLineProps, "error"> = {},
): { text: string; detail: string | undefined } {
  const detail = technicalDetailOf(error);
  if (text !== undefined) return { text, detail };
  if (fallback !== undefined && !isKnownErrorMessage(error)) {
    const own = error === null || error === undefined ? "" : errorTextOf(error);
    return { text: fallback, detail: own === "" ? undefined : own };
  }
  const message = localizedErrorMessage(error, language);
  return { text: prefix && !isKnownErrorMessage(error) ? `${prefix} ${message}` : message, detail };
}

/** One failure of a task, in the interface language, with its technical text folded beside it. */
export function TaskErrorLine({ error, ...wording }: TaskErrorLineProps) {
  const language = usePreferenceStore((state) => state.language);
  const { text, detail } = taskErrorOf(error, language, wording);
  return (
    <div className="task-error" role="alert">
      {/* The paragraph's own direction keeps a Hebrew message's end punctuation at its end, whatever it quotes. */}
      <p dir={language === "he" ? "rtl" : "ltr"}>{text}</p>
      {detail !== undefined && <TechnicalDetail detail={detail} />}
    </div>
  );
}

/** The technical text of a failure, folded away until asked for, in its own (English) direction. */
export function TechnicalDetail({ detail }: { detail: string }) {
  const t = useDictionary();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void navigator.clipboard?.writeText(detail).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <details className="task-error-details">
      <summary>{t.technicalDetails}</summary>
      <code dir="ltr" className="task-error-detail">
        {detail}
      </code>
      <button type="button" className="chip" onClick={copy}>
        {copied ? t.copied : t.copyText}
      </button>
    </details>
  );
}
