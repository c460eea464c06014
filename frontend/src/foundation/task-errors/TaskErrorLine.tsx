import { isKnownErrorMessage, localizedErrorMessage } from "../account-service/cloudErrors";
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
  return (
    <div className="task-error" role="alert">
      <p>{text}</p>
    </div>
  );
}
