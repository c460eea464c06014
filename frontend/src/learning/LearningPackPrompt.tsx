import { useEffect, useRef } from "react";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { useDictionary } from "../foundation/dictionary";
import { useLearningStore } from "./learningStore";

/** The offer of a response pack when the session's included responses are used up. */
export function LearningPackPrompt({ rtl }: { rtl: boolean }) {
  const t = useDictionary();
  const pending = useLearningStore((state) => state.billingPurchasePending);
  const error = useLearningStore((state) => state.error);
  const approve = useLearningStore((state) => state.approveLearningPack);
  const dismiss = useLearningStore((state) => state.dismissBillingPrompt);
  const continueButton = useRef<HTMLButtonElement>(null);

  useEffect(() => continueButton.current?.focus(), []);

  return (
    <div className="learning-billing-prompt" role="alert" dir={rtl ? "rtl" : undefined}>
      <p>{t.learnContinueWithTwo}</p>
      <div className="learning-billing-actions">
        <button ref={continueButton} type="button" className="primary" disabled={pending} onClick={() => void approve()}>
          {pending ? <span className="learning-spinner" aria-hidden="true" /> : null}
          {t.learnContinue}
        </button>
        <button type="button" className="secondary" disabled={pending} onClick={dismiss}>
          {t.learnNotNow}
        </button>
      </div>
      {/* A failed purchase: the prompt stays, with the reason. */}
      {error !== "" ? <TaskErrorLine error={error} /> : null}
    </div>
  );
}
