// The builder's word-bank tab: a pool of the learner's English words, words added by search, the words
// unchecked, and whether the rest is filled from the bank. Its state belongs to the builder, which keeps it
// while the other tab is shown and reads the chosen words from it.
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { isCloudMode } from "../foundation/mode";
import { wordBankPath } from "../foundation/routes";
import type { Language } from "../foundation/text";
import { weekKeyFor, type WordGroup } from "../foundation/word-bank/wordRepository";
import type { WordBankRow } from "../platform";
import {
  chosenWordsOf,
  clampWordCount,
  DEFAULT_WORD_COUNT,
  extraWordRow,
  fillCandidatesExist,
  isSameWord,
  loadPool,
  MAX_WORD_COUNT,
  MIN_WORD_COUNT,
  PICKER_POOLS,
  rowsShown,
  SEARCH_RESULTS,
  wordBankReader,
  type FillMode,
  type ListStatus,
  type PickerPool,
  type WordBankReader,
} from "./vocabularyPicker";
import { isFixedWordSource } from "./vocabulary";

export interface VocabularyPickerOptions {
  accountId: string | null;
  /** The tab exists (English template, English focus on). */
  shown: boolean;
  /** The tab is the one open. */
  active: boolean;
  language: Language;
  wordLimit: number;
  /** The words of a resumed generation. */
  initialWords: readonly string[];
  /** Sets the builder's form error; null clears it. */
  setFormError: (error: "wordBankLoadFailed" | null) => void;
  reader?: WordBankReader;
}

export interface VocabularyPicker {
  pool: PickerPool;
  groupId: string | null;
  groups: WordGroup[];
  status: ListStatus;
  total: number;
  count: number;
  rows: WordBankRow[];
  poolRows: WordBankRow[];
  excluded: string[];
  chosen: string[];
  fillMode: FillMode;
  fillWords: string[] | null;
  canFill: boolean;
  search: string;
  results: WordBankRow[];
  wordLimit: number;
  choosePool(pool: PickerPool): void;
  chooseGroup(groupId: string | null): void;
  setCount(count: number): void;
  setSearch(text: string): void;
  addResult(row: WordBankRow): void;
  setChecked(english: string, checked: boolean): void;
  setFillMode(mode: FillMode): void;
}

export function useVocabularyPicker(options: VocabularyPickerOptions): VocabularyPicker {
  const { accountId, shown, active, language, wordLimit, setFormError, reader = wordBankReader } = options;
  const [pool, setPool] = useState<PickerPool>("this_week");
  const [groupId, setGroupId] = useState<string | null>(null);
  const [groups, setGroups] = useState<WordGroup[]>([]);
  const [poolRows, setPoolRows] = useState<WordBankRow[]>([]);
  const [total, setTotal] = useState(0);
  const [count, setCountState] = useState(DEFAULT_WORD_COUNT);
  const [status, setStatus] = useState<ListStatus>("idle");
  const [excluded, setExcluded] = useState<string[]>([]);
  const [fillMode, setFillMode] = useState<FillMode>("repeat");
  const [fillWords, setFillWords] = useState<string[] | null>(null);
  const [extras, setExtras] = useState<WordBankRow[]>(() => options.initialWords.map(extraWordRow));
  const [search, setSearch] = useState("");
  const [results, setResults] = useState<WordBankRow[]>([]);

  // The pool the list holds. Coming back to the tab does not draw again, nor forget what was unchecked.
  const deliveredKey = useRef<string | null>(null);
  const formError = useRef(setFormError);
  formError.current = setFormError;
  const extrasNow = useRef(extras);
  extrasNow.current = extras;

  const resetList = () => {
    deliveredKey.current = null;
    formError.current(null);
    setStatus("loading");
    setPoolRows([]);
    setTotal(0);
    setExcluded([]);
  };

  const loadKey = JSON.stringify([accountId, pool, count, groupId, language]);
  useEffect(() => {
    if (accountId === null || !shown || !active || deliveredKey.current === loadKey) return;
    let live = true;
    const weekKey = weekKeyFor();
    resetList();
    loadPool(reader, accountId, pool, count, groupId, weekKey).then(
      (content) => {
        if (!live) return;
        setGroups(content.groups);
        if (pool === "group") setGroupId(content.groupId);
        setPoolRows(content.rows);
        setTotal(content.total);
        setExcluded([]);
        setExtras(extrasNow.current.filter((extra) => !content.rows.some((row) => isSameWord(row, extra))));
        formError.current(null);
        setStatus("ready");
        deliveredKey.current = JSON.stringify([accountId, pool, count, pool === "group" ? content.groupId : groupId, language]);
      },
      () => {
        if (!live) return;
        setPoolRows([]);
        setTotal(0);
        setExcluded([]);
        formError.current("wordBankLoadFailed");
        setStatus("failed");
      },
    );
    return () => {
      live = false;
    };
    // The key names every input of a load, so it changes whenever one of them does.
  }, [accountId, shown, active, loadKey, reader, pool, count, groupId, language]);

  useEffect(() => {
    const text = trimWhiteSpace(search);
    if (accountId === null || !shown || !active || text === "") {
      setResults([]);
      return;
    }
    let live = true;
    reader.listWordBank(accountId, "all", text, 0, SEARCH_RESULTS).then(
      (list) => live && setResults(list.rows.slice(0, SEARCH_RESULTS)),
      () => live && setResults([]),
    );
    return () => {
      live = false;
    };
  }, [accountId, shown, active, search, reader]);

  const rows = useMemo(() => rowsShown(poolRows, status, extras), [poolRows, status, extras]);
  const chosen = useMemo(() => chosenWordsOf(rows, excluded), [rows, excluded]);
  const fillWanted = accountId !== null && shown && status === "ready" && chosen.length > 0 && chosen.length < wordLimit;

  useEffect(() => {
    setFillWords(null);
    if (!fillWanted || accountId === null) return;
    let live = true;
    reader.drawWordPool(accountId, "all", MAX_WORD_COUNT, weekKeyFor()).then(
      (draw) => live && setFillWords(draw.rows.map((row) => row.english)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [fillWanted, accountId, reader]);

  const canFill = fillCandidatesExist(chosen, excluded, fillWords, wordLimit);
  useEffect(() => {
    if (!canFill && fillMode === "fill") setFillMode("repeat");
  }, [canFill, fillMode]);

  return {
    pool,
    groupId,
    groups,
    status,
    total,
    count,
    rows,
    poolRows,
    excluded,
    chosen,
    fillMode,
    fillWords,
    canFill,
    search,
    results,
    wordLimit,
    choosePool(next) {
      if (next === pool && !(next === "group" && groupId !== null)) return;
      resetList();
      setPool(next);
      setGroupId(null);
    },
    chooseGroup(next) {
      resetList();
      setGroupId(next);
    },
    setCount(next) {
      if (next === count) return;
      resetList();
      setCountState(next);
    },
    setSearch,
    addResult(row) {
      if (!poolRows.some((other) => isSameWord(other, row)) && !extras.some((other) => isSameWord(other, row)))
        setExtras([...extras, row]);
      setSearch("");
      setResults([]);
    },
    setChecked(english, checked) {
      setExcluded((list) => (checked ? list.filter((word) => word !== english) : list.includes(english) ? list : [...list, english]));
    },
    setFillMode,
  };
}

const POOL_LABEL: Record<PickerPool, (t: Dictionary) => string> = {
  this_week: (t) => t.wordBankThisWeek,
  needs_practice: (t) => t.needsPractice,
  not_learned: (t) => t.wordBankNotLearned,
  mine: (t) => t.wordBankMine,
  all: (t) => t.wordBankAll,
  group: (t) => t.wordBankGroups,
};

function emptyText(t: Dictionary, pool: PickerPool): string {
  if (pool === "this_week") return t.wordBankWeekEmpty;
  if (pool === "needs_practice") return t.wordBankNoNeedsPractice;
  if (pool === "mine") return t.wordBankNoWordsOfYourOwn;
  return t.wordBankEmpty;
}

function GroupSign({ group }: { group: WordGroup }) {
  return group.color ? <span className="wordbank-group-sign" data-color={group.color} aria-hidden="true" /> : null;
}

export function VocabularyPanel({ picker }: { picker: VocabularyPicker }) {
  const t = useDictionary();
  const navigate = useNavigate();
  const [countText, setCountText] = useState(String(picker.count));
  useEffect(() => setCountText(String(picker.count)), [picker.count]);

  const pools = PICKER_POOLS.filter((pool) => pool !== "group" || isCloudMode());
  const group = picker.groups.find((candidate) => candidate.id === picker.groupId);
  const openWordBank = (
    <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
      {t.openWordBank}
    </button>
  );
  const chosen = picker.chosen.length;

  return (
    <div
      id="builder-wordbank-panel"
      className="builder-wordbank-panel"
      role="tabpanel"
      aria-labelledby="builder-wordbank-tab"
    >
      <div className="length-mode-control" role="group" aria-label={t.wordPool}>
        {pools.map((pool) => (
          <button
            key={pool}
            type="button"
            className={picker.pool === pool ? "chip active" : "chip"}
            aria-pressed={picker.pool === pool}
            onClick={() => picker.choosePool(pool)}
          >
            {POOL_LABEL[pool](t)}
          </button>
        ))}
      </div>
      {picker.pool === "group" && picker.groupId === null ? (
        <div className="wordbank-grid week">
          {picker.groups.map((item) => (
            <button key={item.id} type="button" className="wordbank-group-card" onClick={() => picker.chooseGroup(item.id)}>
              <GroupSign group={item} />
              <strong dir="auto">{item.name}</strong>
              <span className="muted">{t.wordBankGroupCount(item.count)}</span>
            </button>
          ))}
          {picker.status === "ready" && picker.groups.length === 0 && (
            <div className="builder-wordbank-empty">
              <p className="muted">{t.wordBankGroupsEmpty}</p>
              {openWordBank}
            </div>
          )}
        </div>
      ) : (
        <>
          {group && (
            <div className="builder-wordbank-group">
              <p className="wordbank-group-heading">
                <GroupSign group={group} />
                <strong dir="auto">{group.name}</strong>
              </p>
              <button type="button" className="secondary" onClick={() => picker.chooseGroup(null)}>
                {t.wordBankBackToGroups}
              </button>
            </div>
          )}
          {!isFixedWordSource(picker.pool) && (
            <label className="builder-wordbank-count">
              <span>{t.vocabularyCountLabel}</span>
              <input
                type="number"
                min={MIN_WORD_COUNT}
                max={MAX_WORD_COUNT}
                value={countText}
                onChange={(event) => {
                  const clamped = clampWordCount(event.currentTarget.value === "" ? Number.NaN : Number(event.currentTarget.value));
                  if (clamped === null) {
                    setCountText(event.currentTarget.value);
                    return;
                  }
                  setCountText(String(clamped));
                  picker.setCount(clamped);
                }}
                onBlur={() => setCountText(String(picker.count))}
              />
              <span className="muted">{t.vocabularyCountAvailable(picker.total)}</span>
            </label>
          )}
          <label className="builder-wordbank-add">
            <span>{t.vocabularyAddAWord}</span>
            <input type="search" dir="auto" value={picker.search} onChange={(event) => picker.setSearch(event.currentTarget.value)} />
          </label>
          {picker.results.length > 0 && (
            <div className="builder-wordbank-add-results">
              {picker.results.map((row) => (
                <button key={row.id} type="button" className="secondary" onClick={() => picker.addResult(row)}>
                  <strong dir="ltr">{row.english}</strong>
                  <span dir="rtl">{row.translations.join(", ")}</span>
                </button>
              ))}
            </div>
          )}
          <div className="builder-wordbank-list">
            {picker.status === "failed" && (
              <span className="field-error" role="alert">
                {t.wordBankLoadFailed}
              </span>
            )}
            {picker.rows.map((row) => (
              <label key={row.id} className="builder-wordbank-row">
                <input
                  type="checkbox"
                  checked={!picker.excluded.includes(row.english)}
                  onChange={(event) => picker.setChecked(row.english, event.currentTarget.checked)}
                />
                <strong dir="ltr">{row.english}</strong>
                <span dir="rtl">{row.translations.join(", ")}</span>
              </label>
            ))}
            {picker.status === "ready" && picker.rows.length === 0 && (
              <div className="builder-wordbank-empty">
                <p className="muted">{emptyText(t, picker.pool)}</p>
                {openWordBank}
              </div>
            )}
          </div>
        </>
      )}
      {chosen > 0 && (
        <>
          <p className="muted">
            {chosen > picker.wordLimit ? t.vocabularyExamCanUse(picker.wordLimit, chosen) : t.vocabularyExamWillUse(chosen)}
          </p>
          {chosen < picker.wordLimit && (
            <div className="length-mode-control" role="group">
              <button
                type="button"
                className={picker.fillMode === "repeat" ? "chip active" : "chip"}
                aria-pressed={picker.fillMode === "repeat"}
                onClick={() => picker.setFillMode("repeat")}
              >
                {t.vocabularyRepeatMyWords}
              </button>
              {picker.canFill && (
                <button
                  type="button"
                  className={picker.fillMode === "fill" ? "chip active" : "chip"}
                  aria-pressed={picker.fillMode === "fill"}
                  onClick={() => picker.setFillMode("fill")}
                >
                  {t.vocabularyFillTheRest}
                </button>
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}
