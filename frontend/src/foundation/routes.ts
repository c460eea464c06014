// Every path a screen navigates to. Screens never spell paths themselves.

export const authPath = () => "/auth";
export const modulesPath = () => "/modules";
export const learnPath = () => "/learn";
export const settingsPath = () => "/settings";
/** Shown by the window when its web process ended twice in a row (the shell loads it). */
export const pageStoppedPath = () => "/page-stopped";

export const examHomePath = () => "/exam";
export const newExamPath = () => "/exam/new";
export const templateChooserPath = () => "/exam/new/template";
export const templateEditorPath = () => "/exam/new/template/edit";
export const sampleInputPath = () => "/exam/new/sample";
export const sampleReviewPath = () => "/exam/new/sample/review";
export const builderPath = () => "/exam/new/builder";
export const reviewPath = () => "/exam/new/review";
export const previousTestsPath = () => "/exam/previous";
export const wordBankPath = () => "/exam/wordbank";
export const flashcardsRunPath = () => "/exam/flashcards/run";

/** The attempt travels in the navigation state, not in the path. */
export const takePath: (attemptId: string) => string = () => "/exam/new/take";

/** An attempt id, when there is one, travels in the navigation state. */
export const resultsPath: (attemptId?: string) => string = () => "/exam/new/results";

export interface FlashcardsOptions {
  pool?: string;
  groupId?: string;
}

export function flashcardsPath(options: FlashcardsOptions = {}): string {
  const query = new URLSearchParams();
  if (options.pool) query.set("pool", options.pool);
  if (options.groupId) query.set("groupId", options.groupId);
  const text = query.toString();
  return text ? `/exam/flashcards?${text}` : "/exam/flashcards";
}
