import { useState } from "react";
import { isKnownErrorMessage, localizedErrorMessage, technicalDetailOf } from "../account-service/cloudErrors";
import { useDictionary } from "../dictionary";
import { usePreferenceStore } from "../preferenceStore";
import "./taskErrors.css";

export interface TaskErrorLineProps {
  /** Any failure: a CloudError, an error, a bare text from a native command, or nothing. */
  error: unknown;
  /** Says what failed, before a text that has no message of its own. */
  prefix?: string;
}

/** One failure of a task, in the interface language. */
export function TaskErrorLine({ error, prefix }: TaskErrorLineProps) {
  const language = usePreferenceStore((state) => state.language);
  const message = localizedErrorMessage(error, language);
  const text = prefix && !isKnownErrorMessage(error) ? `${prefix} ${message}` : message;
  const detail = technicalDetailOf(error);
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
