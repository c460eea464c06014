// The stores that keep one account's work, connected to the frame: each hears every change of the signed-in
// account (the generation first, as the learning workspace reads it), and the learning workspace waits
// while an exam generates (it sees the generation through the frame's activity, as screens of other areas do).
import { useGenerationStore } from "../exam-building/generationStore";
import { registerAccountChangeHandler } from "../foundation/frame/accountChange";
import { useGenerationActivity } from "../foundation/frame/generationActivity";
import { setGenerationStatusSource, useLearningStore } from "../learning/learningStore";

export function connectAccountStores(): () => void {
  const mirror = () => useGenerationActivity.getState().setStatus(useGenerationStore.getState().status);
  mirror();
  const unsubscribe = useGenerationStore.subscribe(mirror);
  setGenerationStatusSource(() => useGenerationActivity.getState().status);
  const removers = [
    registerAccountChangeHandler((accountId) => useGenerationStore.getState().handleAccountChange(accountId)),
    registerAccountChangeHandler((accountId) => useLearningStore.getState().handleAccountChange(accountId)),
  ];
  return () => {
    unsubscribe();
    removers.forEach((remove) => remove());
    setGenerationStatusSource(() => "idle");
  };
}
