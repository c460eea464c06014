import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { AppError, BRIDGE_UNAVAILABLE, invoke, listen, type NativeEvent } from "./index";

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
});

afterEach(() => {
  fake.uninstall();
});

describe("invoke", () => {
  it("sends the command with its argument object and resolves with the answer", async () => {
    fake.handle("get_provider_settings", (args) => ({
      active: "ollama",
      providers: { ollama: { base_url: "http://localhost:11434/v1", model: `model of ${args.accountId}` } },
    }));

    await expect(invoke("get_provider_settings", { accountId: "u1" })).resolves.toEqual({
      active: "ollama",
      providers: { ollama: { base_url: "http://localhost:11434/v1", model: "model of u1" } },
    });
    expect(fake.calls).toEqual([{ command: "get_provider_settings", args: { accountId: "u1" } }]);
  });

  it("sends an empty object when there are no arguments and answers null for no result", async () => {
    fake.handle("plugin:process|restart", () => undefined);
    await expect(invoke("plugin:process|restart")).resolves.toBeNull();
    expect(fake.calls[0].args).toEqual({});
  });

  it.each([
    ["a bare text", "word_not_deletable"],
    ["an Error", new Error("word_not_deletable")],
    ["an object with a message", { message: "word_not_deletable" }],
  ])("rejects with an AppError of the core's text when the shell rejects with %s", async (_, reason) => {
    fake.handle("delete_word", () => {
      throw reason;
    });
    const failure = invoke("delete_word", { accountId: "u1", wordId: "w1" });
    await expect(failure).rejects.toBeInstanceOf(AppError);
    await expect(failure).rejects.toMatchObject({ code: "word_not_deletable", message: "word_not_deletable" });
  });

  it.each([
    ["sample_temp_write_failed: No space left on device", "sample_temp_write_failed"],
    ["model_server_unreachable: connection refused: localhost:11434", "model_server_unreachable"],
    ["worker job timed out", "worker job timed out"],
    ["HTTP 502", "HTTP 502"],
    ["Invalid_Code: x", "Invalid_Code: x"],
  ])("gives %j the code %j and keeps the text whole", async (text, code) => {
    fake.handle("delete_word", () => {
      throw text;
    });
    await expect(invoke("delete_word", { accountId: "u1", wordId: "w1" })).rejects.toMatchObject({ code, message: text });
  });

  it("rejects with the shell's text for an unknown command", async () => {
    await expect(invoke("plugin:nothing|here")).rejects.toMatchObject({ message: "Command plugin:nothing|here not found" });
  });

  it("rejects without a bridge", async () => {
    fake.uninstall();
    const unavailable = { code: BRIDGE_UNAVAILABLE, message: BRIDGE_UNAVAILABLE };
    await expect(invoke("get_provider_settings", { accountId: "u1" })).rejects.toMatchObject(unavailable);
    await expect(listen("ai-grading-job", () => {})).rejects.toMatchObject(unavailable);
  });
});

describe("listen", () => {
  it("subscribes through the shell and hands its events to the handler", async () => {
    const seen: NativeEvent[] = [];
    const unlisten = await listen("ai-generation-job", (event) => seen.push(event));

    const listenCall = fake.calls.find((call) => call.command === "plugin:event|listen")!;
    expect(listenCall.args).toMatchObject({ event: "ai-generation-job", target: { kind: "Any" } });
    expect(typeof listenCall.args.handler).toBe("number");

    const message = { jobId: "gen-1", type: "progress", message: "Writing" };
    fake.emit("ai-generation-job", message);
    fake.emit("ai-grading-job", { jobId: "grade-1", type: "progress" });

    expect(seen).toEqual([{ event: "ai-generation-job", id: 1, payload: message }]);
    await unlisten();
  });

  it("stops delivery at once and tells the shell, only once", async () => {
    const handler = vi.fn();
    const unlisten = await listen("oauth://url", handler);

    await unlisten();
    await unlisten();
    fake.emit("oauth://url", "http://127.0.0.1:4000/?code=x");

    expect(handler).not.toHaveBeenCalled();
    expect(fake.subscriptions.size).toBe(0);
    expect(fake.calls.filter((call) => call.command === "plugin:event|unlisten")).toEqual([
      { command: "plugin:event|unlisten", args: { event: "oauth://url", eventId: 1 } },
    ]);
  });

  it("ends only its own subscription when two listen to the same event", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await listen("ai-grading-job", first);
    const unlistenSecond = await listen("ai-grading-job", second);

    await unlistenFirst();
    fake.emit("ai-grading-job", { jobId: "g", type: "result" });

    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ event: "ai-grading-job", id: 2, payload: { jobId: "g", type: "result" } });
    await unlistenSecond();
  });

  it("rejects with the shell's text and subscribes nothing when listening is refused", async () => {
    fake.handle("plugin:event|listen", () => {
      throw "Command plugin:event|listen not allowed by ACL";
    });
    const handler = vi.fn();

    await expect(listen("ai-generation-job", handler)).rejects.toMatchObject({ message: "Command plugin:event|listen not allowed by ACL" });
    fake.emit("ai-generation-job", {});
    expect(handler).not.toHaveBeenCalled();
  });

  it("still resolves unlisten when the shell refuses to unlisten", async () => {
    fake.handle("plugin:event|unlisten", () => {
      throw "unknown listener";
    });
    const handler = vi.fn();
    const unlisten = await listen("ai-generation-job", handler);

    await expect(unlisten()).resolves.toBeUndefined();
    fake.emit("ai-generation-job", {});
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const unlistenBad = await listen("ai-generation-job", () => {
      throw new Error("screen bug");
    });
    const good = vi.fn();
    const unlistenGood = await listen("ai-generation-job", good);

    fake.emit("ai-generation-job", { jobId: "j" });

    expect(good).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();
    await unlistenBad();
    await unlistenGood();
  });
});
