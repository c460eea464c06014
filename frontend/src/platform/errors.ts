// The one error type of the page's calls: the core's rejections (through `invoke`), the account service's
// failures (CloudError and StudyApiError extend it) and the page's own refusals carry a code to branch on
// beside the text as it came. foundation/account-service/cloudErrors.ts turns codes into the learner's text.

/** A failure with a code to branch on; `message` is the text as the core or the service gave it. */
export class AppError extends Error {
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.name = "AppError";
    this.code = code;
  }
}

/** The text of any failure: a bare text, the message of an error or of an object that has one, else its text form. */
export function errorTextOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === "string" ? message : String(failure);
}

// "sample_file_too_large", "sample_temp_write_failed: No space left on device": a snake_case code alone or
// before ": " and its detail. English sentences ("worker job timed out", "HTTP 502") are their own code.
const CODE_FIRST = /^([a-z][a-z0-9]*(?:_[a-z0-9]+)*)(?:: |$)/;

/** The code of an error text: its leading snake_case code when it has one, else the whole text. */
export function codeOfErrorText(text: string): string {
  return CODE_FIRST.exec(text)?.[1] ?? text;
}

/** A rejection of the shell or the core (a bare text, or an error with that text) as an AppError. */
export function appErrorOf(reason: unknown): AppError {
  const text = errorTextOf(reason);
  return new AppError(codeOfErrorText(text), text);
}
