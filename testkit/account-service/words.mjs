// The account service's word bank and word groups, in memory, per account. The built-in words are the core's
// own list (core/data/builtin_words.json); listing, marks, overrides, imports, pools and weekly sets follow
// the rules the core's local store follows, so that a screen behaves alike in both modes. See README.md for
// the routes.
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const WORD_BANK = "/v1/study/word-bank";
const WORD_GROUPS = "/v1/study/word-groups";
const BUILTIN_LIST = path.resolve(import.meta.dirname, "..", "..", "core", "data", "builtin_words.json");

export const WORD_GROUP_COLORS = ["red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"];
const LEVELS = ["A1", "A2", "B1", "B2", "C1", "C2"];
const FILTERS = ["all", "mine", "week", "learned", "not_learned", "needs_practice", "group"];
const POOLS = ["all", "this_week", "not_learned", "needs_practice"];
const WEEKLY_SET_SIZE = 50;
const GROUP_NAME_LIMIT = 80;

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const isTextList = (v) => Array.isArray(v) && v.every((t) => typeof t === "string");
const fail = (status, error) => ({ status, json: { error, code: error } });
const ok = (json) => ({ status: 200, json });

// Unicode White_Space, as the core trims and collapses.
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const EDGES = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");
const RUNS = new RegExp(`[${WHITE_SPACE}]+`, "g");
const normalized = (text) => text.replace(EDGES, "").replace(RUNS, " ");
const keyOf = (text) => normalized(text).toLowerCase();
const isBlank = (text) => normalized(text) === "";
const cleanTranslations = (list) => list.map((t) => t.replace(EDGES, "")).filter((t) => t !== "");

// Text by code units: the core's UTF-8 byte order for every text outside the astral planes.
const byteOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

function shuffled(list) {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

function loadBuiltinWords() {
  return JSON.parse(fs.readFileSync(BUILTIN_LIST, "utf8")).map((entry) => ({
    id: randomUUID(),
    account_id: null,
    english: normalized(entry.english),
    english_key: keyOf(entry.english),
    translations: entry.translations,
    source: "nolvex",
    cefr: entry.cefr ?? null,
    ngsl_rank: entry.rank ?? null,
  }));
}

export function createWordStore() {
  const builtin = loadBuiltinWords();
  const builtinById = new Map(builtin.map((w) => [w.id, w]));
  // Per account: own words, marks and overrides by word id, weekly sets by week key, groups by id.
  const accounts = new Map();
  const accountOf = (uid) => {
    if (!accounts.has(uid)) accounts.set(uid, { own: new Map(), states: new Map(), weekly: new Map(), groups: new Map() });
    return accounts.get(uid);
  };

  const visible = (a) => [...builtin, ...a.own.values()];
  const findVisible = (a, id) => builtinById.get(id) ?? a.own.get(id) ?? null;
  const stateOf = (a, id) => a.states.get(id) ?? { learned: false, needs_practice: false, override: null };
  const setState = (a, id, change) => a.states.set(id, { ...stateOf(a, id), ...change });

  const rowOf = (a, word) => {
    const s = stateOf(a, word.id);
    return {
      id: word.id,
      english: word.english,
      translations: s.override ?? word.translations,
      source: word.source,
      learned: s.learned,
      has_override: s.override !== null,
      cefr: word.cefr,
      ngsl_rank: word.ngsl_rank,
      needs_practice: s.needs_practice,
    };
  };

  // The listing's order: by key, or by rank with unranked words last; the id settles ties.
  const orderOf = (sort) => (x, y) => {
    if (sort === "frequency") {
      if ((x.ngsl_rank === null) !== (y.ngsl_rank === null)) return x.ngsl_rank === null ? 1 : -1;
      if (x.ngsl_rank !== null && x.ngsl_rank !== y.ngsl_rank) return x.ngsl_rank - y.ngsl_rank;
    }
    return byteOrder(x.english_key, y.english_key) || byteOrder(x.id, y.id);
  };

  function list(a, query) {
    const filter = query.get("filter") ?? "";
    const search = query.get("search") ?? "";
    const sort = query.get("sort") || "alpha";
    const levels = query.getAll("level");
    const offset = Number(query.get("offset"));
    const limit = Number(query.get("limit"));
    const weekKey = query.get("weekKey") ?? "";
    const groupId = query.get("groupId") ?? "";
    const afterId = query.get("afterId") ?? "";
    if (levels.some((level) => !LEVELS.includes(level))) return fail(400, "invalid_level");
    if (sort !== "alpha" && sort !== "frequency") return fail(400, "invalid_sort");
    if (!FILTERS.includes(filter)) return fail(400, "invalid_filter");
    if (filter === "week" && isBlank(weekKey)) return fail(400, "week_key_required");
    if (!Number.isInteger(offset) || !Number.isInteger(limit) || offset < 0 || limit < 1) return fail(400, "invalid_pagination");
    let group = null;
    if (filter === "group") {
      group = a.groups.get(groupId);
      if (!group) return fail(404, "word_group_not_found");
    }
    const anchor = afterId === "" ? null : findVisible(a, afterId);
    if (afterId !== "" && !anchor) return fail(404, "word_not_found");

    const week = new Set(filter === "week" ? (a.weekly.get(weekKey) ?? []) : []);
    const key = keyOf(search);
    const passes = (word) => {
      const s = stateOf(a, word.id);
      if (filter === "mine" && word.source !== "user") return false;
      if (filter === "week" && !week.has(word.id)) return false;
      if (filter === "learned" && !s.learned) return false;
      if (filter === "not_learned" && s.learned) return false;
      if (filter === "needs_practice" && !s.needs_practice) return false;
      if (group && !group.wordIds.includes(word.id)) return false;
      if (levels.length && !levels.includes(word.cefr)) return false;
      return word.english_key.includes(key) || JSON.stringify(s.override ?? word.translations).toLowerCase().includes(key);
    };
    const order = orderOf(sort);
    const matching = visible(a).filter(passes).sort(order);
    const after = anchor ? matching.filter((word) => order(word, anchor) > 0) : matching;
    return ok({ rows: after.slice(offset, offset + limit).map((word) => rowOf(a, word)), total: matching.length });
  }

  function weeklySet(a, weekKey) {
    const stored = a.weekly.get(weekKey);
    if (stored && stored.length) return stored;
    const drawn = shuffled(visible(a).filter((word) => !stateOf(a, word.id).learned))
      .slice(0, WEEKLY_SET_SIZE)
      .map((word) => word.id);
    a.weekly.set(weekKey, drawn);
    return drawn;
  }

  function draw(a, body) {
    const { pool, count, weekKey } = isObject(body) ? body : {};
    if (!Number.isInteger(count) || count < 0) return fail(400, "invalid_count");
    if (!POOLS.includes(pool)) return fail(400, "invalid_pool");
    if (pool === "this_week" && (typeof weekKey !== "string" || isBlank(weekKey))) return fail(400, "week_key_required");
    const week = new Set(pool === "this_week" ? (a.weekly.get(weekKey) ?? []) : []);
    const inPool = visible(a).filter((word) => {
      const s = stateOf(a, word.id);
      if (pool === "this_week") return week.has(word.id);
      if (pool === "not_learned") return !s.learned;
      if (pool === "needs_practice") return s.needs_practice;
      return true;
    });
    return ok({ rows: shuffled(inPool).slice(0, count).map((word) => rowOf(a, word)), pool_total: inPool.length });
  }

  // The word already there for a key: the built-in one first, then the account's own.
  const wordWithKey = (a, key) => builtin.find((w) => w.english_key === key) ?? [...a.own.values()].find((w) => w.english_key === key);

  function importEntries(uid, a, body) {
    const entries = isObject(body) ? body.entries : undefined;
    if (!Array.isArray(entries) || !entries.every((e) => isObject(e) && typeof e.english === "string" && isTextList(e.translations)))
      return fail(400, "invalid_request");
    return ok(
      entries.map((entry) => {
        const english = normalized(entry.english);
        if (english === "") return { status: "error", reason: "english_required" };
        const translations = cleanTranslations(entry.translations);
        if (translations.length === 0) return { status: "error", reason: "translations_required" };
        const existing = wordWithKey(a, english.toLowerCase());
        if (existing) return { status: "collision", existing: rowOf(a, existing), source: existing.source };
        const word = { id: randomUUID(), account_id: uid, english, english_key: english.toLowerCase(), translations, source: "user", cefr: null, ngsl_rank: null };
        a.own.set(word.id, word);
        return { status: "added", row: rowOf(a, word) };
      }),
    );
  }

  function wordAction(a, id, action, body) {
    const word = findVisible(a, id);
    if (action === "delete") {
      if (!word || word.source !== "user") return fail(400, "word_not_deletable");
      a.own.delete(id);
      a.states.delete(id);
      for (const group of a.groups.values()) group.wordIds = group.wordIds.filter((w) => w !== id);
      return ok({ ok: true });
    }
    if (!word) return fail(404, "word_not_found");
    if (action === "state") {
      // Only the flags sent change; marking learned also clears needs-practice.
      const learned = body?.learned;
      const needs = body?.needsPractice;
      if ((learned !== undefined && typeof learned !== "boolean") || (needs !== undefined && typeof needs !== "boolean") || (learned === undefined && needs === undefined))
        return fail(400, "invalid_request");
      if (needs !== undefined) setState(a, id, { needs_practice: needs });
      if (learned !== undefined) setState(a, id, learned ? { learned, needs_practice: false } : { learned });
      return ok({ ok: true });
    }
    if (action === "override") {
      const translations = body?.translations ?? null;
      if (translations !== null && !isTextList(translations)) return fail(400, "invalid_request");
      if (word.source !== "nolvex") return fail(400, "override_nolvex_only");
      if (translations === null) {
        setState(a, id, { override: null });
        return ok({ ok: true });
      }
      const cleaned = cleanTranslations(translations);
      if (cleaned.length === 0) return fail(400, "translations_required");
      setState(a, id, { override: cleaned });
      return ok({ ok: true });
    }
    return null;
  }

  // ---- Groups ----

  const groupOf = (group) => ({ id: group.id, name: group.name, color: group.color, count: group.wordIds.length });
  const nameTaken = (a, name, except) =>
    [...a.groups.values()].some((g) => g.id !== except && g.name.toLowerCase() === name.toLowerCase());

  function checkedName(a, name, except) {
    if (typeof name !== "string") return { error: fail(400, "invalid_request") };
    const trimmed = name.replace(EDGES, "");
    if (trimmed === "" || [...trimmed].length > GROUP_NAME_LIMIT) return { error: fail(400, "invalid_group_name") };
    if (nameTaken(a, trimmed, except)) return { error: fail(409, "duplicate_group_name") };
    return { name: trimmed };
  }

  function checkedWords(a, wordIds) {
    if (!isTextList(wordIds) || wordIds.length === 0) return { error: fail(400, "group_words_required") };
    if (wordIds.some((id) => !findVisible(a, id))) return { error: fail(404, "word_not_found") };
    return { ids: [...new Set(wordIds)] };
  }

  const validColor = (color) => color === null || WORD_GROUP_COLORS.includes(color);

  function createGroup(a, body) {
    if (!isObject(body)) return fail(400, "invalid_request");
    const color = body.color ?? null;
    if (!validColor(color)) return fail(400, "invalid_color");
    const named = checkedName(a, body.name);
    if (named.error) return named.error;
    const words = checkedWords(a, body.wordIds);
    if (words.error) return words.error;
    const group = { id: randomUUID(), name: named.name, color, wordIds: words.ids };
    a.groups.set(group.id, group);
    return ok(groupOf(group));
  }

  function groupAction(a, id, action, body) {
    const group = a.groups.get(id);
    if (!group) return fail(404, "word_group_not_found");
    if (action === "delete") {
      a.groups.delete(id);
      return ok({ ok: true });
    }
    if (action === "add" || action === "remove") {
      const words = checkedWords(a, body?.wordIds);
      if (words.error) return words.error;
      if (action === "add") group.wordIds = [...new Set([...group.wordIds, ...words.ids])];
      else group.wordIds = group.wordIds.filter((w) => !words.ids.includes(w));
      // A group without words is gone.
      if (group.wordIds.length === 0) {
        a.groups.delete(id);
        return ok({ deleted: true });
      }
      return ok({ ...groupOf(group), deleted: false });
    }
    if (action === "rename") {
      const named = checkedName(a, body?.name, id);
      if (named.error) return named.error;
      group.name = named.name;
      return ok(groupOf(group));
    }
    if (action === "color") {
      const color = body?.color ?? null;
      if (!validColor(color)) return fail(400, "invalid_color");
      group.color = color;
      return ok(groupOf(group));
    }
    return null;
  }

  /** The answer of a word-bank or word-group route, or null for any other path. */
  function handle({ method, path: routePath, query, uid, json }) {
    const a = accountOf(uid);
    if (routePath === WORD_BANK && method === "GET") return list(a, new URLSearchParams(query.replace(/^\?/, "")));
    if (routePath === `${WORD_BANK}/keys` && method === "GET") {
      const keys = visible(a).map((w) => ({ id: w.id, english_key: w.english_key, source: w.source }));
      return ok(keys.sort((x, y) => byteOrder(x.english_key, y.english_key) || byteOrder(x.id, y.id)));
    }
    if (routePath === `${WORD_BANK}/draw` && method === "POST") return draw(a, json);
    if (routePath === `${WORD_BANK}/weekly` && method === "POST") {
      const weekKey = json?.weekKey;
      if (typeof weekKey !== "string" || isBlank(weekKey)) return fail(400, "week_key_required");
      return ok(weeklySet(a, weekKey));
    }
    if (routePath === `${WORD_BANK}/import` && method === "POST") return importEntries(uid, a, json);
    if (routePath === WORD_GROUPS && method === "GET") return ok({ groups: [...a.groups.values()].map(groupOf) });
    if (routePath === WORD_GROUPS && method === "POST") return createGroup(a, json);
    const one = /^\/v1\/study\/(word-bank|word-groups)\/([^/]+)\/([a-z]+)$/.exec(routePath);
    if (one && method === "POST") {
      let id;
      try {
        id = decodeURIComponent(one[2]);
      } catch {
        return fail(400, "invalid_request");
      }
      return one[1] === "word-bank" ? wordAction(a, id, one[3], json) : groupAction(a, id, one[3], json);
    }
    return null;
  }

  return {
    handle,
    /** The built-in word of a key, for tests that name words. */
    builtinWord: (key) => builtin.find((w) => w.english_key === key) ?? null,
    /** An account's rows as the listing shows them (filter "all", alphabetical), for checks. */
    rowsOf: (uid) => {
      const a = accountOf(uid);
      return visible(a).sort(orderOf("alpha")).map((w) => rowOf(a, w));
    },
    groupsOf: (uid) => [...accountOf(uid).groups.values()].map((g) => ({ ...groupOf(g), wordIds: [...g.wordIds] })),
    reset() {
      accounts.clear();
    },
  };
}
