// Background saves of an attempt, one at a time. Requests during a save collapse into one save after it,
// which reads the newest values; a failed save is retried once at once, and after a second failure the
// next request saves everything.

export interface AutosaveQueue {
  request(): void;
  /** Stops saving, drops a waiting request and waits for the save in flight; never fails. */
  pauseAndDrain(): Promise<void>;
  /** Saves again on the next request. */
  resume(): void;
  /** Before leaving the attempt: the same as pauseAndDrain. */
  close(): Promise<void>;
  /** Waits until no save is in flight, the one that follows a save for requests made during it included. */
  settle(): Promise<void>;
}

export function createAutosaveQueue(
  save: () => Promise<void>,
  onSaved: () => void,
  onError: (error: unknown) => void,
): AutosaveQueue {
  let enabled = true;
  let pending = false;
  let retried = 0;
  let inFlight: Promise<void> | null = null;

  const run = (): void => {
    if (!enabled || inFlight !== null || !pending) return;
    pending = false;
    let started: Promise<void>;
    try {
      started = save();
    } catch (error) {
      pending = true;
      onError(error);
      return;
    }
    inFlight = started.then(
      () => {
        inFlight = null;
        retried = 0;
        if (pending && enabled) run();
        else if (!pending) onSaved();
      },
      (error: unknown) => {
        inFlight = null;
        if (retried === 0 && enabled) {
          retried = 1;
          pending = true;
          run();
          return;
        }
        retried = 0;
        pending = true;
        onError(error);
      },
    );
  };

  // A retry, or the save for requests made meanwhile, starts from the end of the save waited for: wait until
  // none is left.
  const settle = async (): Promise<void> => {
    while (inFlight !== null) await inFlight;
  };

  const pauseAndDrain = async (): Promise<void> => {
    enabled = false;
    pending = false;
    await settle();
  };

  return {
    request() {
      if (!enabled) return;
      pending = true;
      run();
    },
    pauseAndDrain,
    resume() {
      enabled = true;
    },
    close: pauseAndDrain,
    settle,
  };
}
