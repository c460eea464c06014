// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dictionaryFor } from "../foundation/dictionary";
import { cancelledBillingLines, failureBillingText } from "./generationOutcome";

const t = dictionaryFor("en");
const outcome = (billingState: string | null, actualChargeAgorot: number | null, availableBalanceAgorot: number | null) => ({
  billingState,
  actualChargeAgorot,
  availableBalanceAgorot,
});

// Amounts as en-IL writes shekels.
const shekels = (text: string) => text.replace(/\u00a0/g, " ");

describe("the billing outcome of a generation", () => {
  it.each([
    ["released, balance known", outcome("released", 0, 1850), "No charge. The temporary hold was released. Available balance: ₪18.50."],
    ["released, balance unknown", outcome("released", 0, null), "No charge. The temporary hold was released."],
    ["settled, balance known", outcome("settled", 150, 1850), "We couldn’t complete this exam. The final charge was ₪1.50. Your available balance is ₪18.50."],
    ["settled, balance unknown: the charge alone, never a balance of nothing", outcome("settled", 150, null), "We couldn’t complete this exam. The final charge was ₪1.50."],
    ["settled without a known charge", outcome("settled", null, 1850), null],
    ["not settled at all", outcome(null, null, null), null],
  ])("after a failure, %s", (_name, state, text) => {
    const shown = failureBillingText(state, t, "en");
    expect(shown === null ? null : shekels(shown)).toBe(text);
  });

  it.each([
    ["released", outcome("released", 0, 2000), ["No charge. The temporary hold was released.", "Available balance: ₪20.00"]],
    ["only quoted", outcome("quoted", 0, null), ["Generation cancelled."]],
    ["settled, balance unknown", outcome("settled", 150, null), ["We couldn’t complete this exam. The final charge was ₪1.50."]],
    ["not yet known", outcome("pending", null, null), ["Confirming billing status…"]],
  ])("after a cancellation, %s", (_name, state, lines) => {
    expect(cancelledBillingLines(state, t, "en").map(shekels)).toEqual(lines);
  });
});
