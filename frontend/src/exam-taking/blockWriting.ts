// The job writing an adaptive attempt's next block, noted in the page's session storage from the block's
// submission until its writing ends. The note outlives a reload of the page and a restart of its web
// process, not the program: a taking screen that opens on an attempt waiting for its block and finds the
// note knows the writing was under way, and asks again under the same job (the core then waits for the
// writing it has, rather than starting another). Without the note the screen offers a retry, as after any
// failed writing.

const KEY_PREFIX = "nolvex.adaptive-block-writing:";

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** The job noted for the attempt's block writing, or null. */
export function blockWritingOf(attemptId: string): string | null {
  try {
    const jobId = sessionStore()?.getItem(KEY_PREFIX + attemptId) ?? null;
    return jobId !== null && jobId.startsWith("adaptive-block-") ? jobId : null;
  } catch {
    return null;
  }
}

/** The job of the attempt's block writing: the one noted, else a new one, noted now. */
export function noteBlockWriting(attemptId: string): string {
  const noted = blockWritingOf(attemptId);
  if (noted !== null) return noted;
  const jobId = `adaptive-block-${crypto.randomUUID()}`;
  try {
    sessionStore()?.setItem(KEY_PREFIX + attemptId, jobId);
  } catch {
    // Without the note a reload offers a retry instead of waiting.
  }
  return jobId;
}

export function forgetBlockWriting(attemptId: string): void {
  try {
    sessionStore()?.removeItem(KEY_PREFIX + attemptId);
  } catch {
    // Nothing was noted.
  }
}
