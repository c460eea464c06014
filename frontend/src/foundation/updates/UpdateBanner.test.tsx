import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { usePreferenceStore } from "../preferenceStore";
import { UpdateBanner } from "./UpdateBanner";
import { UPDATE_CHECK_TIMEOUT_MS } from "./updater";

// The shell's updater replaced by the in-memory bridge: what the banner asks, and what it shows.

let fake: FakeBridge | null = null;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const offer = (version = "1.0.4") => ({ rid: 7, currentVersion: "1.0.3", version, date: "", body: "", rawJson: {} });
const commands = () => fake!.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:event|"));
const banner = () => document.querySelector(".app-update-banner");
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
});

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  vi.useRealTimers();
});

describe("the update banner", () => {
  it("outside the application's window neither asks nor shows anything", async () => {
    render(<UpdateBanner />);
    await flush();
    expect(banner()).toBeNull();
  });

  it("offers a newer version, installs it with its progress and restarts", async () => {
    fake = installFakeBridge();
    const installing = deferred<null>();
    const progress: unknown[] = [];
    fake.handle("plugin:updater|check", (args) => {
      expect(args).toEqual({ timeout: UPDATE_CHECK_TIMEOUT_MS });
      return offer();
    });
    fake.handle("plugin:updater|download_and_install", (args) => {
      // The progress channel is listened to before the download starts.
      const channel = [...fake!.subscriptions.values()].find((s) => s.event === args.onEvent);
      progress.push(channel ? "listening" : "not listening", args.rid);
      return installing.promise;
    });
    fake.handle("plugin:process|restart", () => null);
    render(<UpdateBanner />);

    const region = await screen.findByRole("complementary", { name: "Application updates" });
    expect(region.className).toBe("app-update-banner");
    expect(screen.getByRole("status").textContent).toBe("Nolvex 1.0.4 is available.");
    const install = screen.getByRole("button", { name: "Install and restart" });
    expect(install.className).toBe("secondary");
    expect(screen.getByRole("button", { name: "Not now" }).className).toBe("chip");

    fireEvent.click(install);
    await flush();
    expect(install.textContent).toBe("Installing update…");
    expect((install as HTMLButtonElement).disabled).toBe(true);
    expect(progress).toEqual(["listening", 7]);
    expect(commands()).toEqual(["plugin:updater|check", "plugin:updater|download_and_install"]);

    installing.resolve(null);
    await flush();
    expect(commands()).toEqual(["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"]);
    // The progress subscription ends with the download.
    expect(fake.subscriptions.size).toBe(0);
  });

  it("returns to the offer after a failed install, without an error", async () => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => offer());
    fake.handle("plugin:updater|download_and_install", () => {
      throw "the package does not match its signature";
    });
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Install and restart" }));
    await flush();
    const install = screen.getByRole("button", { name: "Install and restart" }) as HTMLButtonElement;
    expect(install.disabled).toBe(false);
    expect(banner()!.textContent).toBe("Nolvex 1.0.4 is available.Install and restartNot now");
    expect(commands()).not.toContain("plugin:process|restart");
  });

  it.each([
    ["no newer version", () => null],
    [
      "a failed check",
      () => {
        throw "the update server answered HTTP 503";
      },
    ],
    ["an answer that is not an update", () => ({ version: 5 })],
  ])("shows nothing after %s", async (_, answer) => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", answer);
    render(<UpdateBanner />);
    await flush();
    expect(commands()).toEqual(["plugin:updater|check"]);
    expect(banner()).toBeNull();
  });

  it("shows nothing when the check takes longer than its limit, even if an answer comes later", async () => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    const late = deferred<ReturnType<typeof offer>>();
    fake.handle("plugin:updater|check", () => late.promise);
    render(<UpdateBanner />);
    await act(async () => vi.advanceTimersByTimeAsync(UPDATE_CHECK_TIMEOUT_MS - 1));
    await act(async () => vi.advanceTimersByTimeAsync(1));
    late.resolve(offer());
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(banner()).toBeNull();
  });

  it("an answer within the limit is shown", async () => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    const slow = deferred<ReturnType<typeof offer>>();
    fake.handle("plugin:updater|check", () => slow.promise);
    render(<UpdateBanner />);
    await act(async () => vi.advanceTimersByTimeAsync(UPDATE_CHECK_TIMEOUT_MS - 10));
    slow.resolve(offer("2.0.0"));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(banner()?.querySelector("[role=status]")?.textContent).toBe("Nolvex 2.0.0 is available.");
  });

  it("\"Not now\" hides the offer for the rest of the run; nothing asks again", async () => {
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => offer());
    const { rerender } = render(<UpdateBanner />);
    const notNow = await screen.findByRole("button", { name: "Not now" });
    const stored = { ...window.localStorage };
    fireEvent.click(notNow);
    expect(banner()).toBeNull();
    rerender(<UpdateBanner />);
    await flush();
    expect(banner()).toBeNull();
    expect(commands()).toEqual(["plugin:updater|check", "plugin:resources|close"]);
    expect({ ...window.localStorage }).toEqual(stored);
  });

  it("\"Not now\" during an install stops the download and lets the update go", async () => {
    fake = installFakeBridge();
    let fail: (reason: string) => void = () => {};
    fake.handle("plugin:updater|check", () => offer());
    fake.handle("plugin:updater|download_and_install", () => new Promise((_, reject) => (fail = reject)));
    fake.handle("plugin:resources|close", (args) => {
      expect(args).toEqual({ rid: 7 });
      fail("cancelled");
      return null;
    });
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Install and restart" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await flush();
    expect(banner()).toBeNull();
    expect(commands()).toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:resources|close",
    ]);
  });

  it("drops an answer that arrives after the banner was removed", async () => {
    fake = installFakeBridge();
    const late = deferred<ReturnType<typeof offer>>();
    fake.handle("plugin:updater|check", () => late.promise);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { unmount } = render(<UpdateBanner />);
    unmount();
    late.resolve(offer());
    await flush();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("speaks Hebrew", async () => {
    usePreferenceStore.setState({ language: "he" });
    fake = installFakeBridge();
    fake.handle("plugin:updater|check", () => offer());
    render(<UpdateBanner />);
    const region = await screen.findByRole("complementary", { name: "עדכוני אפליקציה" });
    expect(region.textContent).toBe("גרסת Nolvex 1.0.4 זמינה.התקנה והפעלה מחדשלא עכשיו");
  });
});
