// What a failed or cancelled hosted generation tells the learner about the money: whether anything was
// charged and, when the service said so, the balance left. A balance the service did not report is left
// out of the sentence rather than shown as zero.

import type { Dictionary } from "../foundation/dictionary";
import { formatAgorot } from "../foundation/formatting";
import type { Language } from "../foundation/text";
import type { GenerationData } from "./generationStore";

type BillingOutcome = Pick<GenerationData, "billingState" | "actualChargeAgorot" | "availableBalanceAgorot">;

/** The billing sentence under a failure of the hosted provider, or null when there is nothing to say. */
export function failureBillingText(outcome: BillingOutcome, t: Dictionary, language: Language): string | null {
  const money = (agorot: number) => formatAgorot(agorot, language);
  const { billingState, actualChargeAgorot: charge, availableBalanceAgorot: balance } = outcome;
  if (billingState === "released") return balance !== null ? t.generationFailureReleased(money(balance)) : t.generationCancelledNoCharge;
  if (billingState === "settled" && charge !== null)
    return balance !== null ? t.generationFailureCharged(money(charge), money(balance)) : t.generationFailureChargedOnly(money(charge));
  return null;
}

/** The status lines of a cancelled generation: what happened to the charge, then the balance when known. */
export function cancelledBillingLines(outcome: BillingOutcome, t: Dictionary, language: Language): string[] {
  const money = (agorot: number) => formatAgorot(agorot, language);
  const { billingState, actualChargeAgorot: charge, availableBalanceAgorot: balance } = outcome;
  let first: string;
  if (billingState === "released") first = t.generationCancelledNoCharge;
  else if (billingState === "quoted" || billingState === null) first = t.generationCancelled;
  else if (billingState === "settled" && charge !== null)
    first = balance !== null ? t.generationFailureCharged(money(charge), money(balance)) : t.generationFailureChargedOnly(money(charge));
  else first = t.confirmingBilling;
  return balance !== null ? [first, t.availableCreditAfterFailure(money(balance))] : [first];
}
