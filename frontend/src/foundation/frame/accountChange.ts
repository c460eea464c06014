// The hand-off of every change of the signed-in account to the stores that keep an account's work (the
// exam-generation and learning stores register here from the application's composition root).

export type AccountChangeHandler = (accountId: string | null) => void;

const handlers: AccountChangeHandler[] = [];

/** Handlers run in the order they registered. Returns the function that removes this one. */
export function registerAccountChangeHandler(handler: AccountChangeHandler): () => void {
  handlers.push(handler);
  return () => {
    const at = handlers.indexOf(handler);
    if (at >= 0) handlers.splice(at, 1);
  };
}

export function handAccountChange(accountId: string | null): void {
  for (const handler of [...handlers]) handler(accountId);
}
