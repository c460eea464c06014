import { PROVIDER_NOT_CONFIGURED } from "../settings/providerSettings";
import { ErrorActionButton } from "./ErrorActionButton";
import { TaskErrorLine } from "./TaskErrorLine";

/**
 * Said in place of a price, before any AI work, when the account's AI choice names no usable source
 * (`isUnusableHostedChoice`): what is wrong and the way to Billing, where a source is set up.
 */
export function NoAiSourceNotice({ className = "no-ai-source" }: { className?: string }) {
  return (
    <div className={className}>
      <TaskErrorLine error={PROVIDER_NOT_CONFIGURED} />
      <ErrorActionButton error={PROVIDER_NOT_CONFIGURED} />
    </div>
  );
}
