// The stores that keep one account's work, connected to the frame: each hears every change of the signed-in
// account (the generation first, as the learning workspace reads it), and the learning workspace waits
// while an exam generates.
import { useGenerationStore } from "../exam-building/generationStore";
import { registerAccountChangeHandler } from "../foundation/frame/accountChange";
import { setGenerationStatusSource, useLearningStore } from "../words/learningStore";

export function connectAccountStores(): () => void {
  setGenerationStatusSource(() => useGenerationStore.getState().status);
  const removers = [
    registerAccountChangeHandler((accountId) => useGenerationStore.getState().handleAccountChange(accountId)),
    registerAccountChangeHandler((accountId) => useLearningStore.getState().handleAccountChange(accountId)),
  ];
  return () => {
    removers.forEach((remove) => remove());
    setGenerationStatusSource(() => "idle");
  };
}
