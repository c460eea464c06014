// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createAutosaveQueue } from "./autosaveQueue";

// A save function whose calls the test ends one by one; each call records the value it saved.
function harness(value: () => number = () => 0) {
  const saves: Array<{ saved: number; resolve: () => void; reject: (e: unknown) => void }> = [];
  const events: string[] = [];
  let throwNow = false;
  const queue = createAutosaveQueue(
    () => {
      if (throwNow) throw new Error("at once");
      const saved = value();
      return new Promise<void>((resolve, reject) => saves.push({ saved, resolve, reject }));
    },
    () => events.push("saved"),
    (e) => events.push(`error:${(e as Error).message}`),
  );
  const settle = () => new Promise<void>((r) => setTimeout(r, 0));
  return {
    queue,
    saves,
    events,
    settle,
    throwAtOnce(on: boolean) {
      throwNow = on;
    },
  };
}

describe("createAutosaveQueue", () => {
  it("collapses requests during a save into one follow-up save of the newest values", async () => {
    let typed = 1;
    const h = harness(() => typed);
    h.queue.request();
    typed = 2;
    h.queue.request();
    typed = 3;
    h.queue.request();
    expect(h.saves.map((s) => s.saved)).toEqual([1]);
    h.saves[0].resolve();
    await h.settle();
    expect(h.saves.map((s) => s.saved)).toEqual([1, 3]);
    expect(h.events).toEqual([]);
    h.saves[1].resolve();
    await h.settle();
    expect(h.events).toEqual(["saved"]);
  });

  it("retries a failed save once at once, with the newest values, and reports nothing when it lands", async () => {
    let typed = 1;
    const h = harness(() => typed);
    h.queue.request();
    typed = 2;
    h.saves[0].reject(new Error("busy"));
    await h.settle();
    expect(h.saves.map((s) => s.saved)).toEqual([1, 2]);
    h.saves[1].resolve();
    await h.settle();
    expect(h.events).toEqual(["saved"]);
  });

  it("reports a second failure in a row, and saves everything on the next request", async () => {
    const h = harness();
    h.queue.request();
    h.saves[0].reject(new Error("one"));
    await h.settle();
    h.saves[1].reject(new Error("two"));
    await h.settle();
    expect([h.saves.length, h.events]).toEqual([2, ["error:two"]]);
    // The retry count starts over: the next request gets its own retry.
    h.queue.request();
    h.saves[2].reject(new Error("three"));
    await h.settle();
    h.saves[3].resolve();
    await h.settle();
    expect([h.saves.length, h.events]).toEqual([4, ["error:two", "saved"]]);
  });

  it("does not retry a save that throws before it starts", async () => {
    const h = harness();
    h.throwAtOnce(true);
    h.queue.request();
    expect(h.events).toEqual(["error:at once"]);
    h.throwAtOnce(false);
    h.queue.request();
    expect(h.saves).toHaveLength(1);
  });

  it.each(["pauseAndDrain", "close"] as const)("%s waits for the save in flight, drops what waits, and saves nothing until resumed", async (stop) => {
    const h = harness();
    h.queue.request();
    h.queue.request();
    let drained = false;
    const draining = h.queue[stop]().then(() => (drained = true));
    h.queue.request();
    await h.settle();
    expect(drained).toBe(false);
    h.saves[0].resolve();
    await draining;
    expect([h.saves.length, h.events]).toEqual([1, ["saved"]]);

    h.queue.request();
    h.queue.resume();
    await h.settle();
    expect(h.saves).toHaveLength(1);
    h.queue.request();
    expect(h.saves).toHaveLength(2);
  });

  it("does not retry a save that fails while draining, and resolves the drain all the same", async () => {
    const h = harness();
    h.queue.request();
    const draining = h.queue.pauseAndDrain();
    h.saves[0].reject(new Error("gone"));
    await draining;
    expect([h.saves.length, h.events]).toEqual([1, ["error:gone"]]);
  });
});
