// A subject's data access: one interface, a local implementation (the core's commands through the bridge)
// and a hosted one (the account service). Callers hold `calls`, whose every function goes to the
// implementation chosen last; app/dataAccess.ts chooses for every subject when the mode is set. Until then
// the local one answers.

// Functions only: `calls` forwards each by name.
type Calls<T> = { [K in keyof T]: T[K] extends (...args: never[]) => unknown ? T[K] : never };

export interface DataAccess<T extends Calls<T>> {
  /** What callers use; stable functions, so they may be taken apart (`const { f } = x.calls`). */
  readonly calls: T;
  choose(hosted: boolean): void;
}

export function dataAccess<T extends Calls<T>>(implementations: { local: T; hosted: T }): DataAccess<T> {
  let chosen = implementations.local;
  const calls = {} as Record<string, (...args: unknown[]) => unknown>;
  for (const name of Object.keys(implementations.local)) {
    calls[name] = (...args) => (chosen as unknown as Record<string, (...a: unknown[]) => unknown>)[name](...args);
  }
  return {
    calls: calls as unknown as T,
    choose(hosted) {
      chosen = hosted ? implementations.hosted : implementations.local;
    },
  };
}
