import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../platform/fakeBridge";
import { usePreferenceStore } from "../preferenceStore";
import { AppUpdateNotice } from "./AppUpdateNotice";

// The settings screen's update notice over the in-memory bridge: every outcome of a check by hand shows.

let fake: FakeBridge;
const button = () => screen.getAllByRole("button")[0] as HTMLButtonElement;
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const notice = () => document.querySelector(".app-update-notice")!;

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  fake = installFakeBridge();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe("the application-update notice", () => {
  it("checks only when asked, and says when the application is up to date", async () => {
    let answer: (value: null) => void = () => {};
    fake.handle("plugin:updater|check", () => new Promise((resolve) => (answer = resolve)));
    render(<AppUpdateNotice />);
    await flush();
    expect(fake.calls).toEqual([]);
    expect(notice().className).toBe("settings-advisory account-deletion-notice app-update-notice");
    expect(notice().textContent).toBe("Application updatesCheck for updates");

    fireEvent.click(button());
    expect([button().textContent, button().disabled]).toEqual(["Checking for updates…", true]);
    answer(null);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Nolvex is up to date.");
    expect([button().textContent, button().disabled]).toEqual(["Check for updates", false]);
  });

  it("offers a found update and installs it, then restarts", async () => {
    fake.handle("plugin:updater|check", () => ({ rid: 2, currentVersion: "1.0.3", version: "1.0.4" }));
    fake.handle("plugin:updater|download_and_install", () => null);
    fake.handle("plugin:process|restart", () => null);
    render(<AppUpdateNotice />);
    fireEvent.click(button());
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Nolvex 1.0.4 is available.");
    expect(button().textContent).toBe("Install and restart");
    fireEvent.click(button());
    expect([button().textContent, button().disabled]).toEqual(["Installing update…", true]);
    await flush();
    expect(fake.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:event|"))).toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
  });

  it("stops an install under way when asked, without an error, and the button checks anew", async () => {
    let fail: (reason: string) => void = () => {};
    fake.handle("plugin:updater|check", () => ({ rid: 2, currentVersion: "1.0.3", version: "1.0.4" }));
    fake.handle("plugin:updater|download_and_install", () => new Promise((_, reject) => (fail = reject)));
    fake.handle("plugin:resources|close", (args) => {
      fail("cancelled");
      return args.rid === 2 ? null : Promise.reject("no resource");
    });
    render(<AppUpdateNotice />);
    fireEvent.click(button());
    await flush();
    fireEvent.click(button());
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await flush();
    expect(fake.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:event|"))).toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:resources|close",
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getAllByRole("button").map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Check for updates", false],
    ]);
  });

  it("shows the failure of a check, and of an install, after which the button checks anew", async () => {
    fake.handle("plugin:updater|check", () => {
      throw "cannot fetch https://updates.example.com/latest.json";
    });
    render(<AppUpdateNotice />);
    fireEvent.click(button());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Could not check for updates. Try again when you are online.");
    expect(screen.getByRole("alert").className).toBe("field-error");

    fake.handle("plugin:updater|check", () => ({ rid: 2, currentVersion: "1.0.3", version: "1.0.4" }));
    fake.handle("plugin:updater|download_and_install", () => {
      throw "the package does not match its signature";
    });
    fireEvent.click(button());
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Install and restart" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Could not check for updates. Try again when you are online.");
    expect(button().textContent).toBe("Check for updates");
    expect(fake.calls.map((c) => c.command)).not.toContain("plugin:process|restart");
  });

  it("speaks Hebrew", async () => {
    usePreferenceStore.setState({ language: "he" });
    fake.handle("plugin:updater|check", () => null);
    render(<AppUpdateNotice />);
    expect(button().textContent).toBe("בדיקה אם קיים עדכון");
    fireEvent.click(button());
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Nolvex מעודכנת.");
  });
});
