// The learning workspace's client joined to the account service (the store's account changes and the exam
// generation it waits for are connected with the other stores in accountStores).
import type { Json } from "../platform";
import { requestJson, runHostedOrLocalJob } from "../foundation/account-service/hostedAiClient";
import { setLearningServices, type HostedOrLocal, type LearningBilling } from "../foundation/learning-service/learningRepository";

// The service's count of responses, when the result line carries a readable one.
function billingOf(value: unknown): LearningBilling | undefined {
  const available = typeof value === "object" && value !== null ? (value as { availableResponses?: unknown }).availableResponses : undefined;
  return typeof available === "number" && Number.isSafeInteger(available) && available >= 0
    ? { availableResponses: available }
    : undefined;
}

let connected = false;

/** Once per page, before the first screen. */
export function connectLearningWorkspace(): void {
  if (connected) return;
  connected = true;
  setLearningServices({
    async runHostedOrLocalJob(path, input, onProgress, signal): Promise<HostedOrLocal> {
      const outcome = await runHostedOrLocalJob(path, async () => (await input()) as Json, onProgress, signal);
      if (!outcome.hosted) return outcome;
      const learningBilling = billingOf(outcome.learningBilling);
      return learningBilling ? { hosted: true, payload: outcome.payload, learningBilling } : { hosted: true, payload: outcome.payload };
    },
    requestJson: <T,>(path: string, signal?: AbortSignal, body?: unknown) => requestJson(path, signal, body as Json) as Promise<T>,
  });
}
