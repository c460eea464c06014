// The exam home warms the saved-template list that the screens building a new test read. That list and its
// cache belong to the exam-building area; the composition root hands its warm-up over here.

let warmUp: () => void = () => {};

export function setTemplatePrefetch(run: () => void): void {
  warmUp = run;
}

/** Starts loading the signed-in account's saved templates; a failure is left to the screens that show them. */
export function prefetchTemplates(): void {
  warmUp();
}
