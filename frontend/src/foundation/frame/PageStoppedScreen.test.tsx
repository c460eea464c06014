import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePreferenceStore } from "../preferenceStore";
import { PageStoppedScreen } from "./PageStoppedScreen";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the notice after the web process ended twice", () => {
  // Back to the page that stopped, whose history entry keeps its state; with nothing before it (the first load
  // stopped), the start.
  it.each<[string, number, "back" | "replace"]>([
    ["after a page", 3, "back"],
    ["as the first page", 1, "replace"],
  ])("%s loads the page again from its button", (_, length, way) => {
    usePreferenceStore.setState({ language: "en" });
    vi.spyOn(window.history, "length", "get").mockReturnValue(length);
    const back = vi.spyOn(window.history, "back").mockImplementation(() => {});
    const replace = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, replace });
    render(<PageStoppedScreen />);
    expect(screen.getByRole("status").textContent).toContain("Your stored work is safe.");
    fireEvent.click(screen.getByRole("button", { name: "Load the page again" }));
    expect([back.mock.calls.length, replace.mock.calls]).toEqual(way === "back" ? [1, []] : [0, [["/"]]]);
  });

  it("speaks Hebrew", () => {
    usePreferenceStore.setState({ language: "he" });
    render(<PageStoppedScreen />);
    expect([screen.getByRole("heading").textContent, screen.getByRole("button").textContent]).toEqual(["החלון הפסיק לעבוד", "טעינה מחדש של הדף"]);
  });
});
