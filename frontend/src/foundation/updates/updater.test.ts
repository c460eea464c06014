import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { checkForUpdate, restartApplication, type DownloadEvent } from "./updater";

let fake: FakeBridge | null = null;

afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe("the updater client", () => {
  it("hands the download's progress events to the caller, and only those of its own download", async () => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => ({ rid: 3, currentVersion: "1.0.3", version: "1.0.4", date: "", body: "" }));
    const seen: DownloadEvent[] = [];
    fake.handle("plugin:updater|download_and_install", (args) => {
      const channel = String(args.onEvent);
      fake!.emit("updater://download/another", { event: "Progress", data: { chunkLength: 999 } });
      fake!.emit(channel, { event: "Started", data: { contentLength: 30 } });
      fake!.emit(channel, { event: "Progress", data: { chunkLength: 10 } });
      fake!.emit(channel, { event: "Progress", data: { chunkLength: 20 } });
      fake!.emit(channel, { event: "Finished" });
      return null;
    });
    const update = await checkForUpdate();
    expect([update?.version, update?.currentVersion]).toEqual(["1.0.4", "1.0.3"]);
    await update!.downloadAndInstall((event) => seen.push(event));
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 30 } },
      { event: "Progress", data: { chunkLength: 10 } },
      { event: "Progress", data: { chunkLength: 20 } },
      { event: "Finished" },
    ]);
    // Each download listens under a name of its own and stops listening when it ends.
    expect(fake.subscriptions.size).toBe(0);
    const listened = fake.calls.filter((c) => c.command === "plugin:event|listen").map((c) => c.args.event);
    expect(listened).toHaveLength(1);
    expect(String(listened[0])).toMatch(/^updater:\/\/download\/[0-9a-f-]{36}$/);
  });

  it("stops listening when the install fails, and passes the core's text on", async () => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => ({ rid: 1, currentVersion: "1.0.3", version: "1.0.4" }));
    fake.handle("plugin:updater|download_and_install", () => {
      throw "the package's signed version 1.0.2 is not newer than the running 1.0.3";
    });
    const update = await checkForUpdate(1000);
    await expect(update!.downloadAndInstall()).rejects.toMatchObject({ message: "the package's signed version 1.0.2 is not newer than the running 1.0.3" });
    expect(fake.subscriptions.size).toBe(0);
  });

  it("answers null for no update, refuses an answer of another shape, and restarts through process control", async () => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => null);
    await expect(checkForUpdate()).resolves.toBeNull();
    fake.handle("plugin:updater|check", () => ({ version: "1.0.4" }));
    await expect(checkForUpdate()).rejects.toThrow("invalid update metadata");
    fake.handle("plugin:process|restart", () => null);
    await restartApplication();
    expect(fake.calls.at(-1)).toEqual({ command: "plugin:process|restart", args: {} });
  });

  it("rejects outside the application's window", async () => {
    await expect(checkForUpdate()).rejects.toMatchObject({ message: "native bridge unavailable" });
  });
});
