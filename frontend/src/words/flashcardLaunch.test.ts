// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clampCustomCount, normalizeFlashcardPool, readFlashcardLaunch, requestedCount } from "./flashcardLaunch";

describe("the setup's query and counts", () => {
  it.each([
    ["week", false, "week"],
    ["needs_practice", false, "needs_practice"],
    ["all", false, "all"],
    ["group", true, "group"],
    ["group", false, "not_learned"],
    ["learned", true, "not_learned"],
    [null, true, "not_learned"],
  ] as const)("pool %s (hosted %s) is %s", (value, hosted, pool) => expect(normalizeFlashcardPool(value, hosted)).toBe(pool));

  it.each([
    [0, 50, 1],
    [-4, 50, 1],
    [12, 50, 12],
    [80, 50, 50],
    [5, 0, 1],
    [Number.NaN, 50, 1],
  ])("a custom count of %d in a pool of %d is %d", (value, total, count) => expect(clampCustomCount(value, total)).toBe(count));

  it.each([
    ["30", 7, 50, 30],
    ["60", 7, 50, 60],
    ["custom", 7, 50, 7],
    ["all", 7, 50, 50],
  ] as const)("the choice %s asks for", (choice, custom, total, count) => expect(requestedCount(choice, custom, total)).toBe(count));

  it("fills a launch's defaults and refuses another account's", () => {
    const deck = [{ id: "s:0", english: "a", translations: ["b"] }];
    const read = readFlashcardLaunch({ deck, direction: "he_to_en", accountId: "u1", source: "session" }, "u1");
    expect(read).toMatchObject({ method: "self_check", runMode: "normal", promptStyle: "direct", contentLanguage: "unknown", decoyWords: [] });
    expect(read?.flashcardExamplesJobId).toMatch(/^[0-9a-f-]{36}$/);
    expect(readFlashcardLaunch({ deck, direction: "he_to_en", accountId: "u1" }, "u2")).toBeNull();
    expect(readFlashcardLaunch({ deck, direction: "sideways", accountId: "u1" }, "u1")).toBeNull();
  });
});
