// @vitest-environment node
// The word bank's data functions in both modes: hosted over real HTTP against the scripted account service
// (whose tokens the identity-service emulator checks), local against the real core through the build's
// nolvex-dev; and the week key and query text on their own.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountService } from "../../../../testkit/account-service/server.mjs";
import type { DevToolBridge } from "../../platform/devToolBridge";
import { StudyApiError } from "../account-service/cloudStudyClient";
import { withTestAccountServiceAndCore } from "../account-service/testAccountService";
import { setCloudMode } from "../mode";
import * as words from "./wordRepository";

describe("weekKeyFor", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  // Moments as UTC instants, read in the zone of the case.
  it.each([
    ["UTC", "2025-01-01T12:00:00Z", "2024-12-29"], // a Wednesday, across the year
    ["UTC", "2024-03-02T23:59:59Z", "2024-02-25"], // a Saturday, across February's end in a leap year
    ["UTC", "2024-03-03T00:00:00Z", "2024-03-03"], // the Sunday is its own key
    ["Pacific/Auckland", "2025-01-04T12:00:00Z", "2025-01-05"], // already Sunday 5 January there
    ["America/Los_Angeles", "2025-01-05T07:59:00Z", "2024-12-29"], // still Saturday 4 January there
    ["America/New_York", "2024-03-10T07:30:00Z", "2024-03-10"], // the Sunday clocks go forward
    ["America/New_York", "2024-03-16T23:00:00Z", "2024-03-10"], // the Saturday after it
    ["Europe/London", "2024-10-27T00:30:00Z", "2024-10-27"], // the Sunday clocks go back
    ["America/Santiago", "2024-09-14T12:00:00Z", "2024-09-08"], // that Sunday had no midnight
    ["Asia/Jerusalem", "2024-03-29T12:00:00Z", "2024-03-24"], // a Friday of a clock change
  ])("in %s at %s gives %s", (tz, instant, key) => {
    process.env.TZ = tz;
    expect(words.weekKeyFor(new Date(instant))).toBe(key);
  });

  it("names the current week when given no moment", () => {
    process.env.TZ = "UTC";
    vi.useFakeTimers({ now: new Date("2024-03-09T18:00:00Z") });
    try {
      expect(words.weekKeyFor()).toBe("2024-03-03");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("wordBankQueryString", () => {
  it.each([
    [{ filter: "all", search: "", offset: 0, limit: 50, levels: ["A1", "B2"] }, "filter=all&search=&offset=0&limit=50&sort=alpha&level=A1&level=B2"],
    [{ filter: "all", search: "to go on", offset: 100, limit: 50, sort: "frequency" }, "filter=all&search=to+go+on&offset=100&limit=50&sort=frequency"],
    [
      { filter: "group", search: "a&b=c", offset: 0, limit: 50, weekKey: "2025-01-05", groupId: "g 1", levels: ["C1"], afterId: "w/1" },
      "filter=group&search=a%26b%3Dc&offset=0&limit=50&sort=alpha&weekKey=2025-01-05&groupId=g+1&level=C1&afterId=w%2F1",
    ],
    [{ filter: "week", search: "", offset: 0, limit: 50, weekKey: "", groupId: "" }, "filter=week&search=&offset=0&limit=50&sort=alpha"],
  ] as const)("%j", (query, text) => {
    expect(words.wordBankQueryString({ ...query, levels: "levels" in query ? [...query.levels] : undefined })).toBe(text);
  });
});

it.each([
  ["  Ice   Cream\t", "Ice Cream", "ice cream"],
  ["\u00a0THIRST\u2003", "THIRST", "thirst"],
  ["", "", ""],
])("normalizeEnglishWord(%j)", (text, english, englishKey) => {
  expect(words.normalizeEnglishWord(text)).toEqual({ english, englishKey });
});

// ---- Both modes ----

let service: AccountService;
let uid: string;
let core: DevToolBridge | null = null;
const testCore = withTestAccountServiceAndCore("word-bank", (started) => ({ service, uid } = started));

beforeEach(() => {
  words.weeklySetRequests.clear();
});

afterEach(() => {
  setCloudMode(false);
  core = null;
});

const modes = {
  hosted: () => setCloudMode(true),
  local: () => {
    setCloudMode(false);
    core = testCore.install();
  },
};

const failure = (call: Promise<unknown>) =>
  call.then(
    () => "no failure",
    (error) => (error instanceof StudyApiError ? error.code : error instanceof Error ? error.message : String(error)),
  );

const idOf = async (english: string) => {
  const found = await words.listWordBank(uid, "all", english, 0, 5);
  const row = found.rows.find((r) => r.english === english);
  if (!row) throw new Error(`no word ${english}`);
  return row;
};

describe.each(Object.keys(modes) as Array<keyof typeof modes>)("in %s mode", (mode) => {
  beforeEach(() => modes[mode]());

  it("pages on after the last word shown, so words marked between pages are neither skipped nor repeated", async () => {
    const before = await words.listWordBank(uid, "not_learned", "", 0, 4000, undefined, ["B2"], "frequency");
    expect(before.total).toBeGreaterThan(600);
    const seen: string[] = [];
    let after: string | undefined;
    for (;;) {
      const page = await words.listWordBank(uid, "not_learned", "", 0, 250, undefined, ["B2"], "frequency", undefined, undefined, after);
      if (page.rows.length === 0) break;
      seen.push(...page.rows.map((row) => row.id));
      // Two words of the page leave the view before the next page is asked for.
      for (const row of [page.rows[0], page.rows[page.rows.length - 1]]) await words.setWordLearned(uid, row.id, true);
      after = page.rows[page.rows.length - 1].id;
    }
    expect(seen).toEqual(before.rows.map((row) => row.id));
    expect(await failure(words.listWordBank(uid, "all", "", 0, 5, undefined, [], "alpha", undefined, undefined, "no such word"))).toBe("word_not_found");
  });

  it("keeps each mark to its own flag: learned clears needs-practice, un-learning and practice leave the other", async () => {
    const { id } = await idOf("thirst");
    const state = async () => {
      const row = (await words.listWordBank(uid, "all", "thirst", 0, 5)).rows.find((r) => r.id === id)!;
      return [row.learned, row.needs_practice];
    };
    await words.setWordNeedsPractice(uid, id);
    expect(await state()).toEqual([false, true]);
    await words.setWordLearned(uid, id, true);
    expect(await state()).toEqual([true, false]);
    await words.setWordNeedsPractice(uid, id, true);
    expect(await state()).toEqual([true, true]);
    await words.setWordLearned(uid, id, false);
    expect(await state()).toEqual([false, true]);
    await words.setWordNeedsPractice(uid, id, false);
    expect(await state()).toEqual([false, false]);
  });

  it("imports words with their outcomes, overrides a built-in word's translations and deletes an own word", async () => {
    const outcomes = await words.importWords(uid, [
      { english: "  Quokka  Smile ", translations: [" חיוך ", ""] },
      { english: "THIRST", translations: ["צמא"] },
      { english: "pear tree", translations: [" "] },
      { english: "quokka smile", translations: ["x"] },
    ]);
    expect(outcomes.map((o) => [o.status, o.status === "added" ? [o.row.english, o.row.translations, o.row.source] : o.status === "collision" ? o.source : o.reason])).toEqual([
      ["added", ["Quokka Smile", ["חיוך"], "user"]],
      ["collision", "nolvex"],
      ["error", "translations_required"],
      ["collision", "user"],
    ]);
    const own = outcomes[0].status === "added" ? outcomes[0].row.id : "";
    const keys = await words.listWordKeys(uid);
    expect(keys.filter((k) => k.english_key.startsWith("quokka"))).toEqual([{ id: own, english_key: "quokka smile", source: "user" }]);
    expect(keys.map((k) => k.english_key)).toEqual([...keys.map((k) => k.english_key)].sort());

    const thirst = await idOf("thirst");
    await words.setWordOverride(uid, thirst.id, ["  צימאון ", "צמא"]);
    expect(await idOf("thirst")).toMatchObject({ translations: ["צימאון", "צמא"], has_override: true });
    expect(await failure(words.setWordOverride(uid, own, ["x"]))).toBe("override_nolvex_only");
    await words.setWordOverride(uid, thirst.id, null);
    expect(await idOf("thirst")).toMatchObject({ translations: thirst.translations, has_override: false });

    expect(await failure(words.deleteWord(uid, thirst.id))).toBe("word_not_deletable");
    await words.deleteWord(uid, own);
    expect((await words.listWordBank(uid, "mine", "", 0, 5)).total).toBe(0);
  });

  it("draws pools and lists the week's set once it exists", async () => {
    const week = "2025-01-05";
    expect((await words.listWordBank(uid, "week", "", 0, 50, week)).total).toBe(0);
    const set = await words.getWeeklySet(uid, week);
    expect(set).toHaveLength(50);
    expect(await words.getWeeklySet(uid, week)).toEqual(set);
    const listed = await words.listWordBank(uid, "week", "", 0, 200, week);
    expect(new Set(listed.rows.map((r) => r.id))).toEqual(new Set(set));
    const drawn = await words.drawWordPool(uid, "this_week", 5, week);
    expect([drawn.rows.length, drawn.pool_total, drawn.rows.every((r) => set.includes(r.id))]).toEqual([5, 50, true]);
    expect(await failure(words.drawWordPool(uid, "mine" as words.WordPool, 5, week))).toBe("invalid_pool");
  });
});

describe("in local mode", () => {
  beforeEach(() => modes.local());

  it("has no word groups: the list is empty without a call and every change is refused without one", async () => {
    expect(await words.listWordGroups(uid)).toEqual({ groups: [] });
    const refusals = await Promise.all([
      failure(words.createWordGroup(uid, "Exam", ["a"])),
      failure(words.addWordsToGroup(uid, "g", ["a"])),
      failure(words.removeWordsFromGroup(uid, "g", ["a"])),
      failure(words.renameWordGroup(uid, "g", "b")),
      failure(words.setWordGroupColor(uid, "g", "red")),
      failure(words.deleteWordGroup(uid, "g")),
    ]);
    expect(new Set(refusals)).toEqual(new Set(["word_groups_web_only"]));
    expect(core!.calls).toEqual([]);
  });

  it("sends the week key and group id only when given", async () => {
    await words.listWordBank(uid, "all", "x", 0, 10);
    await words.listWordBank(uid, "all", "x", 0, 10, "2025-01-05", ["A1"], "frequency", undefined, "g");
    expect(core!.calls.map((c) => c.args)).toEqual([
      { accountId: uid, filter: "all", search: "x", offset: 0, limit: 10, levels: [], sort: "alpha" },
      { accountId: uid, filter: "all", search: "x", offset: 0, limit: 10, weekKey: "2025-01-05", groupId: "g", levels: ["A1"], sort: "frequency" },
    ]);
  });
});

describe("in hosted mode", () => {
  beforeEach(() => modes.hosted());

  it("shares one weekly-set request per week while it is pending, and asks again after it failed", async () => {
    service.script({ rules: [{ match: { path: "/v1/study/word-bank/weekly" }, times: 1, reply: { status: 503, json: { error: "unavailable" }, delayMs: 50 } }] });
    const [a, b] = await Promise.all([failure(words.getWeeklySet(uid, "2025-01-05")), failure(words.getWeeklySet(uid, "2025-01-05"))]);
    expect([a, b]).toEqual(["unavailable", "unavailable"]);
    const [first, second] = await Promise.all([words.getWeeklySet(uid, "2025-01-05"), words.getWeeklySet(uid, "2025-01-05")]);
    expect(second).toBe(first);
    expect(service.requests().map((r) => [r.path, r.body])).toEqual([
      ["/v1/study/word-bank/weekly", { weekKey: "2025-01-05" }],
      ["/v1/study/word-bank/weekly", { weekKey: "2025-01-05" }],
    ]);
  });

  it("sends a listing's query as form pairs and stops it when the signal aborts", async () => {
    service.script({ rules: [{ match: { path: "/v1/study/word-bank" }, times: 1, reply: { delayMs: 5000, json: { rows: [], total: 0 } } }] });
    const controller = new AbortController();
    const listing = failure(words.listWordBank(uid, "all", "ice cream", 0, 50, undefined, ["A1", "B2"], undefined, controller.signal));
    await vi.waitFor(() => expect(service.requests()).toHaveLength(1));
    controller.abort();
    expect(await listing).toBe("aborted");
    expect(service.requests()[0].query).toBe("?filter=all&search=ice+cream&offset=0&limit=50&sort=alpha&level=A1&level=B2");
  });

  it("creates, lists, extends, renames, colours, reduces and deletes word groups", async () => {
    const [a, b, c] = await Promise.all(["thirst", "water", "river"].map((w) => idOf(w).then((r) => r.id)));
    const created = (await words.createWordGroup(uid, "  Thursday exam ", [a, b], "teal")) as words.WordGroup;
    expect(created).toMatchObject({ name: "Thursday exam", color: "teal", count: 2 });
    expect(await failure(words.createWordGroup(uid, "thursday EXAM", [c]))).toBe("duplicate_group_name");
    await words.addWordsToGroup(uid, created.id, [c, a]);
    await words.renameWordGroup(uid, created.id, "Monday");
    await words.setWordGroupColor(uid, created.id, null);
    expect(await words.listWordGroups(uid)).toEqual({ groups: [{ id: created.id, name: "Monday", color: null, count: 3 }] });
    const inGroup = await words.listWordBank(uid, "group", "", 0, 50, undefined, [], "alpha", undefined, created.id);
    expect(inGroup.rows.map((r) => r.english)).toEqual(["river", "thirst", "water"]);

    expect(await words.removeWordsFromGroup(uid, created.id, [a])).toMatchObject({ deleted: false, count: 2 });
    expect(await words.removeWordsFromGroup(uid, created.id, [b, c])).toEqual({ deleted: true });
    expect(await failure(words.listWordBank(uid, "group", "", 0, 50, undefined, [], "alpha", undefined, created.id))).toBe("word_group_not_found");
    const other = (await words.createWordGroup(uid, "Other", [a])) as words.WordGroup;
    await words.deleteWordGroup(uid, other.id);
    expect(await words.listWordGroups(uid)).toEqual({ groups: [] });
    expect(service.requests().filter((r) => r.method === "POST").map((r) => r.path.replace(created.id, "G").replace(other.id, "O"))).toEqual([
      "/v1/study/word-groups",
      "/v1/study/word-groups",
      "/v1/study/word-groups/G/add",
      "/v1/study/word-groups/G/rename",
      "/v1/study/word-groups/G/color",
      "/v1/study/word-groups/G/remove",
      "/v1/study/word-groups/G/remove",
      "/v1/study/word-groups",
      "/v1/study/word-groups/O/delete",
    ]);
  });
});
