// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { createAppStorage, memoryStorage, type KeyValueStorage } from "./appStorage";

function spiedBacking(initial: Record<string, string>) {
  const backing = memoryStorage();
  for (const [key, value] of Object.entries(initial)) backing.setItem(key, value);
  const getItem = vi.spyOn(backing, "getItem");
  const removeItem = vi.spyOn(backing, "removeItem");
  return { backing: backing as KeyValueStorage, getItem, removeItem };
}

describe("appStorage", () => {
  it("moves the earlier product's record to the new key on the first read", () => {
    const { backing } = spiedBacking({ "varnesk.app": "OLD" });
    const storage = createAppStorage(backing);

    expect(storage.getItem("nolvex.app")).toBe("OLD");
    expect(backing.getItem("nolvex.app")).toBe("OLD");
    expect(backing.getItem("varnesk.app")).toBeNull();
    // A later read finds the new key.
    expect(storage.getItem("nolvex.app")).toBe("OLD");
  });

  it("neither reads nor removes the old key when the new one exists", () => {
    const { backing, getItem, removeItem } = spiedBacking({ "nolvex.app": "NEW", "varnesk.app": "OLD" });
    const storage = createAppStorage(backing);

    expect(storage.getItem("nolvex.app")).toBe("NEW");
    expect(getItem.mock.calls.map(([key]) => key)).toEqual(["nolvex.app"]);
    expect(removeItem).not.toHaveBeenCalled();
    expect(backing.getItem("varnesk.app")).toBe("OLD");
  });

  it("answers null with neither key and moves nothing for other keys", () => {
    const { backing } = spiedBacking({ "varnesk.app": "OLD" });
    const storage = createAppStorage(backing);

    expect(storage.getItem("nolvex.generation")).toBeNull();
    expect(backing.getItem("varnesk.app")).toBe("OLD");
    expect(createAppStorage(memoryStorage()).getItem("nolvex.app")).toBeNull();
  });

  it("keeps values in memory when the page has no local storage", () => {
    const storage = createAppStorage(null);
    storage.setItem("k", "v");
    expect(storage.getItem("k")).toBe("v");
    storage.removeItem("k");
    expect(storage.getItem("k")).toBeNull();
  });
});
