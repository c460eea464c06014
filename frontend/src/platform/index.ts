// The one place that talks to the native shell. Everything else imports
// `invoke` and `listen` from here (see README.md beside this file).

import type { CommandAnswer, CommandArgs, CommandName, PluginCommand } from "./commands";
import { AppError, appErrorOf } from "./errors";

export type * from "./commands";
export { AppError, errorTextOf } from "./errors";

/** What the shell injects at document start as `window.nolvex`. */
export interface NativeBridge {
  /**
   * Calls a core command or a built-in "plugin:<name>|<command>" command.
   * Resolves with the command's JSON answer (null when it has none);
   * rejects with the core's error text.
   */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Set by this module, called by the shell once for every event it emits:
   * `window.nolvex.__emit(event, payload)`.
   */
  __emit?: (event: string, payload: unknown) => void;
  /** Writes one line of the page's own to the program's standard error; no answer comes back. */
  log?: (text: string) => void;
  /**
   * Registers how to save what a screen holds when the program is about to end (window closed, signal,
   * restart); the program waits a bounded time for every registered save to settle. Returns the unregistration.
   */
  beforeExit?: (save: () => Promise<void>) => () => void;
  /**
   * Test builds only: the account service on loopback the core was started
   * with (NOLVEX_TEST_ACCOUNT_SERVICE_URL), an http origin.
   */
  testAccountServiceUrl?: string;
}

declare global {
  interface Window {
    nolvex?: NativeBridge;
  }
}

/** One event as a handler receives it; `id` is its subscription's id. */
export interface NativeEvent<T = unknown> {
  event: string;
  id: unknown;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export const BRIDGE_UNAVAILABLE = "native bridge unavailable";

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.nolvex;
}

/** Whether the page runs inside the desktop shell's web view. */
export function inDesktopShell(): boolean {
  return bridge() !== undefined;
}

/** Test builds only: the account service the shell names; "" when it names none. */
export function testAccountServiceUrl(): string {
  const url = bridge()?.testAccountServiceUrl;
  return typeof url === "string" ? url : "";
}

/**
 * Hands a line to the program's standard error, where a failure the page met (a screen that threw) is
 * reported. Outside the shell, or with a shell without the log, nothing happens.
 */
export function logToShell(text: string): void {
  try {
    bridge()?.log?.(text);
  } catch {
    // A report that cannot be written must not fail what reports it.
  }
}

/**
 * Has `save` run when the program is about to end, before the core ends; the answer stops that. Outside the
 * shell nothing ends the page that way, and nothing is registered.
 */
export function beforeProgramEnds(save: () => Promise<void>): () => void {
  const register = bridge()?.beforeExit;
  if (!register) return () => {};
  try {
    return register(save);
  } catch {
    return () => {};
  }
}

/**
 * Calls a core command with its arguments object and resolves with its
 * answer, both as the command map in `commands.ts` declares them; or calls a
 * built-in "plugin:<plugin>|<command>", whose answer the caller names.
 * Rejects with an AppError: the core's text, and its code.
 */
export function invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>;
export function invoke<T = unknown>(command: PluginCommand, args?: Record<string, unknown>): Promise<T>;
export async function invoke(command: string, args: object = {}): Promise<unknown> {
  const native = bridge();
  if (!native) throw new AppError(BRIDGE_UNAVAILABLE);
  try {
    const answer = await native.invoke(command, args as Record<string, unknown>);
    return answer === undefined ? null : answer;
  } catch (reason) {
    // The core rejects with a bare text; a shell that wraps it in an Error hands the page the same text.
    throw appErrorOf(reason);
  }
}

interface Subscription {
  id: unknown;
  event: string;
  handler: EventHandler;
}

const subscriptions = new Map<number, Subscription>();
let nextHandlerId = 1;

function dispatch(event: string, payload: unknown): void {
  // A snapshot, so a handler that unsubscribes does not disturb the loop.
  for (const subscription of [...subscriptions.values()]) {
    if (subscription.event !== event) continue;
    try {
      subscription.handler({ event, id: subscription.id, payload });
    } catch (error) {
      // One failing handler must not starve the others of the event.
      console.error(error);
    }
  }
}

function attach(native: NativeBridge): void {
  if (native.__emit !== dispatch) native.__emit = dispatch;
}

/**
 * Subscribes to a core event. Resolves, once the shell has recorded the
 * subscription, with a function that ends it; rejects with an AppError when
 * the shell refuses it.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const native = bridge();
  if (!native) throw new AppError(BRIDGE_UNAVAILABLE);
  attach(native);
  const handlerId = nextHandlerId++;
  const eventId = await invoke("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: handlerId,
  });
  subscriptions.set(handlerId, { id: eventId, event, handler: handler as EventHandler });

  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    subscriptions.delete(handlerId);
    try {
      await invoke("plugin:event|unlisten", { event, eventId });
    } catch {
      // The page has already stopped delivering; a refusal here changes nothing for it.
    }
  };
}
