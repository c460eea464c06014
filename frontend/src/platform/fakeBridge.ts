import type { CommandAnswer, CommandArgs, CommandName, PluginCommand } from "./commands";
import type { NativeBridge } from "./index";

// An in-memory stand-in for the shell's side of `window.nolvex`, for unit
// tests only. It answers commands from a table, keeps the event subscriptions
// as the shell does and emits events the way the shell does: once per event.

export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  readonly bridge: NativeBridge;
  /** Every call in order, the event subscription calls included. */
  readonly calls: Array<{ command: string; args: Record<string, unknown> }>;
  /** Every line the page logged, in order. */
  readonly logs: string[];
  /** Live subscriptions by their id. */
  readonly subscriptions: Map<number, { event: string; handler: unknown }>;
  /** Answers a core command with a value of its declared answer type, or throws its rejection. */
  handle<C extends CommandName>(command: C, answer: (args: CommandArgs<C>) => CommandAnswer<C> | undefined): void;
  handle(command: PluginCommand, answer: FakeCommand): void;
  /** Emits one event to the page, once, whoever listens. */
  emit(event: string, payload: unknown): void;
  /** The program is about to end, as the shell says it: settles once every registered save has. */
  end(): Promise<void>;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const commands = new Map<string, FakeCommand>();
  const calls: FakeBridge["calls"] = [];
  const logs: string[] = [];
  const subscriptions: FakeBridge["subscriptions"] = new Map();
  const savers = new Set<() => Promise<void>>();
  let nextEventId = 1;

  commands.set("plugin:event|listen", (args) => {
    const id = nextEventId++;
    subscriptions.set(id, { event: String(args.event), handler: args.handler });
    return id;
  });
  commands.set("plugin:event|unlisten", (args) => {
    subscriptions.delete(Number(args.eventId));
    return null;
  });

  const bridge: NativeBridge = {
    invoke(command, args) {
      calls.push({ command, args });
      const answer = commands.get(command);
      if (!answer) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(answer(args) ?? null);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    log(text) {
      logs.push(text);
    },
    beforeExit(save) {
      const entry = () => save();
      savers.add(entry);
      return () => savers.delete(entry);
    },
  };
  window.nolvex = bridge;

  return {
    bridge,
    calls,
    logs,
    subscriptions,
    handle(command: string, answer: FakeCommand) {
      commands.set(command, answer);
    },
    emit(event, payload) {
      // The contract lets the shell emit without looking at subscriptions,
      // so the fake does too: the page must filter by itself.
      window.nolvex?.__emit?.(event, payload);
    },
    async end() {
      await Promise.allSettled([...savers].map((save) => save()));
    },
    uninstall() {
      if (window.nolvex === bridge) delete window.nolvex;
    },
  };
}
