import { useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { builderPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { BILLING_RECONCILIATION_FAILED, CONFIRMING_BILLING, useGenerationStore } from "./generationStore";

type LockStatus = "running" | "ready";

/** The signed-in account's generation status; another account's generation is none of this learner's. */
function useOwnGenerationStatus(): string {
  const accountId = useAccountId();
  return useGenerationStore((state) => (accountId !== null && state.accountId === accountId ? state.status : "idle"));
}

/** Shows the screens that start a new exam only while the account has no generation running or waiting. */
export function GenerationLockGuard({ children }: { children: ReactNode }) {
  const status = useOwnGenerationStatus();
  if (status === "running" || status === "ready") return <GenerationLockPanel status={status} />;
  return <>{children}</>;
}

export function GenerationLockPanel({ status }: { status: LockStatus }) {
  const t = useDictionary();
  const navigate = useNavigate();
  const accountId = useGenerationStore((state) => state.accountId);
  const templateId = useGenerationStore((state) => state.templateId);
  const topic = useGenerationStore((state) => state.topic);
  const lengthMode = useGenerationStore((state) => state.lengthMode);
  const progressMessage = useGenerationStore((state) => state.progressMessage);
  const error = useGenerationStore((state) => state.error);
  const { cancelGeneration, confirmBilling, clear } = useGenerationStore.getState();

  const [confirmingDiscard, setConfirmingDiscard] = useState(false);
  const dialog = useRef<HTMLButtonElement>(null);
  const secondary = useRef<HTMLButtonElement>(null);
  const { captureOpener } = useDialogFocusReturn(confirmingDiscard, dialog, secondary);

  const running = status === "running";
  const reconciliationFailed = error === BILLING_RECONCILIATION_FAILED;

  return (
    <AppFrame module="exam">
      <main className="exam-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.buildNewTest}</p>
            <h1>{running ? t.generationLockRunningHeading : t.generationLockReadyHeading}</h1>
            <p className="lead">{running ? t.generationLockRunningBody : t.generationLockReadyBody}</p>
            {reconciliationFailed && (
              <p className="field-error" role="alert">
                {t.billingReconciliationFailed}
              </p>
            )}
          </div>
        </section>
        <section className="actions">
          <button
            type="button"
            className="primary"
            onClick={() => navigate(builderPath(), { state: { accountId, templateId, topic, lengthMode } })}
          >
            {running ? t.returnToGeneration : t.reviewGeneratedExam}
          </button>
          {running && progressMessage === CONFIRMING_BILLING && (
            <button type="button" className="secondary" onClick={() => void confirmBilling()}>
              {t.retryBillingConfirmation}
            </button>
          )}
          {/* Once confirmation has failed for good the learner may also give the generation up. */}
          {running && (progressMessage !== CONFIRMING_BILLING || reconciliationFailed) && (
            <button type="button" className="secondary" onClick={() => void cancelGeneration()}>
              {t.cancelGeneration}
            </button>
          )}
          {!running && (
            <button
              type="button"
              className="secondary"
              ref={secondary}
              onClick={(event) => {
                captureOpener(event.currentTarget);
                setConfirmingDiscard(true);
              }}
            >
              {t.discardGeneration}
            </button>
          )}
        </section>
        {!running && confirmingDiscard && (
          <div className="template-delete-confirm" role="alert">
            <p>{t.discardGenerationConfirm}</p>
            <div className="actions">
              <button type="button" className="secondary" ref={dialog} onClick={() => setConfirmingDiscard(false)}>
                {t.cancel}
              </button>
              <button type="button" className="primary" onClick={clear}>
                {t.discardGeneration}
              </button>
            </div>
          </div>
        )}
      </main>
    </AppFrame>
  );
}
