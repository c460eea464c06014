// The flashcard setup screen's state, one hook per concern: where the cards come from, the practice options, the
// number of cards, the word bank pool being read, the start's status, and the starts themselves.

import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import type { Dictionary } from "../foundation/dictionary";
import { requestLearning } from "../foundation/learning-service/learningRepository";
import type { LearningResult } from "../foundation/learning-service/learningOutputs";
import {
  capSampleText,
  extractMaterialFromFile,
  fileFailureTextOf,
  materialFileTexts,
} from "../foundation/material/materialFiles";
import { flashcardsRunPath } from "../foundation/routes";
import type { Language } from "../foundation/text";
import {
  drawWordPool,
  getWeeklySet,
  listWordBank,
  listWordGroups,
  weekKeyFor,
  type WordBankRow,
  type WordGroup,
} from "../foundation/word-bank/wordRepository";
import { errorTextOf } from "../platform";
import type { FlashcardDirection } from "./flashcardDeck";
import { requestFlashcardExamples, type FlashcardExample } from "./flashcardExamples";
import {
  clampCustomCount,
  normalizeFlashcardPool,
  requestedCount,
  shuffleWords,
  type CountChoice,
  type FlashcardLaunch,
  type FlashcardMethod,
  type FlashcardPool,
  type FlashcardPromptStyle,
  type FlashcardRunMode,
} from "./flashcardLaunch";

export type Source = "wordbank" | "topic" | "material";
export type MaterialScope = "material_only" | "material_plus_knowledge";

interface RouteState {
  initialMaterialText?: unknown;
  topic?: unknown;
}

/** A group's words, page after page, until n are gathered or the group ends. */
export async function fetchGroupRows(accountId: string, groupId: string, n: number): Promise<{ rows: WordBankRow[]; pool_total: number }> {
  const rows: WordBankRow[] = [];
  let total = 0;
  for (;;) {
    const page = await listWordBank(accountId, "group", "", rows.length, Math.min(200, Math.max(n - rows.length, 1)), undefined, [], "alpha", undefined, groupId);
    total = page.total;
    rows.push(...page.rows);
    if (rows.length >= n || page.rows.length === 0 || rows.length >= page.total) break;
  }
  return { rows: rows.slice(0, n), pool_total: total };
}

const filled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

/**
 * The cards of an AI deck; a card without both faces is left out, since the run could neither ask nor
 * check it. An answer that is not flashcards has none, and neither has one whose every card is broken.
 */
export function sessionDeck(answer: unknown): WordBankRow[] {
  const result = answer as LearningResult | null;
  if (result?.outputType !== "flashcards" || !Array.isArray(result.cards)) return [];
  return result.cards.flatMap((card: unknown, i) => {
    const { front, back } = (card ?? {}) as { front?: unknown; back?: unknown };
    if (!filled(front) || !filled(back)) return [];
    const row: WordBankRow = {
      id: `session:${i}`,
      english: front,
      translations: [back],
      source: "user",
      learned: false,
      has_override: false,
      cefr: null,
      ngsl_rank: null,
      needs_practice: false,
    };
    return [row];
  });
}

/** Where the cards come from, and the topic or material of an AI deck; the route may bring either. */
export function useDeckSource(routeState: unknown) {
  const state = (routeState ?? {}) as RouteState;
  const initialMaterial = typeof state.initialMaterialText === "string" ? state.initialMaterialText : "";
  const [source, setSource] = useState<Source>(initialMaterial !== "" ? "material" : "wordbank");
  const [topic, setTopic] = useState(typeof state.topic === "string" ? state.topic : "");
  const [material, setMaterial] = useState(initialMaterial);
  return { source, setSource, topic, setTopic, material, setMaterial };
}

export type DeckSource = ReturnType<typeof useDeckSource>;

export interface PracticeOptions {
  direction: FlashcardDirection;
  method: FlashcardMethod;
  runMode: FlashcardRunMode;
  promptStyle: FlashcardPromptStyle;
  adaptive: boolean;
  scope: MaterialScope;
}

/** How the cards are practised, and whether the customisation panel is open. */
export function usePracticeOptions() {
  const [options, setOptions] = useState<PracticeOptions>({
    direction: "en_to_he",
    method: "self_check",
    runMode: "normal",
    promptStyle: "direct",
    adaptive: false,
    scope: "material_only",
  });
  const [customizeOpen, setCustomizeOpen] = useState(false);
  return {
    ...options,
    set<K extends keyof PracticeOptions>(key: K, value: PracticeOptions[K]) {
      setOptions((current) => ({ ...current, [key]: value }));
    },
    /** Direct translations have no adaptive examples. */
    setPromptStyle(style: FlashcardPromptStyle) {
      setOptions((current) => ({ ...current, promptStyle: style, adaptive: style === "direct" ? false : current.adaptive }));
    },
    customizeOpen,
    toggleCustomize: () => setCustomizeOpen((open) => !open),
  };
}

export type PracticeOptionsState = ReturnType<typeof usePracticeOptions>;

/** The number of cards: a choice, a custom count, and the custom field's text while the learner has emptied it. */
export function useCardCount() {
  const [choice, setChoice] = useState<CountChoice>("30");
  const [custom, setCustom] = useState(30);
  // Otherwise the field shows the count itself.
  const [draft, setDraft] = useState<string | null>(null);
  return { choice, setChoice, custom, setCustom, draft, setDraft };
}

export type CardCount = ReturnType<typeof useCardCount>;

/** The start's status: its error (a dictionary key's text, a failure or null), and the AI work under way. */
export function useSetupStatus() {
  const [error, setError] = useState<unknown>(null);
  const [preparing, setPreparing] = useState(false);
  const [generating, setGenerating] = useState(false);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);
  return { error, setError, preparing, setPreparing, generating, setGenerating, shown };
}

export type SetupStatus = ReturnType<typeof useSetupStatus>;

interface PoolLoad {
  rows: WordBankRow[];
  total: number;
}

interface PoolContext {
  accountId: string | null;
  source: Source;
  hosted: boolean;
  searchParams: URLSearchParams;
  language: Language;
  count: CardCount;
  setError: SetupStatus["setError"];
}

/** The word bank pool (a view of the bank or a group) and the words read from it for the count chosen. */
export function useWordPool({ accountId, source, hosted, searchParams, language, count, setError }: PoolContext) {
  const [pool, setPool] = useState<FlashcardPool>(() => normalizeFlashcardPool(searchParams.get("pool"), hosted));
  const [groupId, setGroupId] = useState<string | null>(() =>
    normalizeFlashcardPool(searchParams.get("pool"), hosted) === "group" ? searchParams.get("groupId") : null,
  );
  const [groups, setGroups] = useState<WordGroup[]>([]);
  const [load, setLoad] = useState<PoolLoad>({ rows: [], total: 0 });
  // While a pool is read, the count on the button may already be the new one and the rows not yet.
  const [loadingPool, setLoadingPool] = useState(false);
  const { choice: countChoice, custom: customCount, setCustom: setCustomCount } = count;

  const requested = requestedCount(countChoice, customCount, load.total);

  // A count typed for an earlier pool must not outgrow the pool now shown.
  useEffect(() => {
    if (!loadingPool && countChoice === "custom") setCustomCount((n) => clampCustomCount(n, load.total));
  }, [loadingPool, countChoice, load.total, setCustomCount]);

  useEffect(() => {
    let current = true;
    void (async () => {
      if (accountId === null || source !== "wordbank") {
        setLoad({ rows: [], total: 0 });
        setLoadingPool(false);
        return;
      }
      setError(null);
      setLoadingPool(true);
      try {
        if (pool === "group") {
          const list = (await listWordGroups(accountId)).groups;
          if (!current) return;
          setGroups(list);
          if (groupId === null) return setLoad({ rows: [], total: 0 });
          if (!list.some((g) => g.id === groupId)) {
            setGroupId(null);
            return setLoad({ rows: [], total: 0 });
          }
          const fetched = await fetchGroupRows(accountId, groupId, Math.max(requested, 1));
          if (current) setLoad({ rows: fetched.rows, total: fetched.pool_total });
          return;
        }
        const weekKey = weekKeyFor();
        if (pool === "week") {
          const ids = shuffleWords(await getWeeklySet(accountId, weekKey));
          const draw = await drawWordPool(accountId, "this_week", ids.length, weekKey);
          const byId = new Map(draw.rows.map((row) => [row.id, row]));
          const all = ids.flatMap((id) => byId.get(id) ?? []);
          const rows = countChoice === "all" ? all : all.slice(0, Math.max(requested, 0));
          if (current) setLoad({ rows, total: draw.pool_total });
          return;
        }
        const draw = await drawWordPool(accountId, pool, requested, weekKey);
        if (current) setLoad({ rows: draw.rows, total: draw.pool_total });
      } catch {
        if (current) setError("wordBankLoadFailed");
      } finally {
        if (current) setLoadingPool(false);
      }
    })();
    return () => {
      current = false;
    };
    // `requested` follows the count choice; only "all" follows the pool's own total.
  }, [accountId, source, pool, groupId, countChoice, customCount, language, requested, setError]);

  return {
    pool,
    groupId,
    setGroupId,
    groups,
    load,
    loadingPool,
    practiceSize: Math.min(requested, load.total),
    choosePool(next: FlashcardPool) {
      setPool(next);
      setGroupId(null);
      count.setChoice("30");
    },
  };
}

export type WordPool = ReturnType<typeof useWordPool>;

interface StartContext {
  t: Dictionary;
  accountId: string | null;
  language: Language;
  deckSource: DeckSource;
  options: PracticeOptionsState;
  pool: WordPool;
  status: SetupStatus;
}

/** The starts: practice from the word bank (perhaps after asking for example cards), an AI deck, a material file. */
export function useFlashcardStarts({ t, accountId, language, deckSource, options, pool, status }: StartContext) {
  const navigate = useNavigate();
  const { source, topic, material } = deckSource;
  const { direction, method, runMode, promptStyle, adaptive, scope } = options;
  const { shown, setError, setPreparing, setGenerating } = status;

  const startFromWordBank = async () => {
    if (accountId === null) return;
    const deck = pool.load.rows.slice(0, pool.practiceSize);
    const needsExamples = method === "multiple_choice" && promptStyle === "example";
    const jobId = crypto.randomUUID();
    let initialExamples: Record<number, FlashcardExample> = {};
    if (needsExamples) {
      setPreparing(true);
      setError(null);
      try {
        const items = await requestFlashcardExamples(
          {
            direction,
            difficultyTarget: 50,
            words: deck.slice(0, 10).map((card) => ({ english: card.english, translations: card.translations })),
            choiceCount: 4,
          },
          { jobId, cardCount: deck.length },
        );
        initialExamples = Object.fromEntries(items.map((item, i) => [i, item]));
      } catch (failure) {
        if (shown.current) setError(failure);
        return;
      } finally {
        if (shown.current) setPreparing(false);
      }
      if (!shown.current) return;
    }
    const launch: FlashcardLaunch = {
      deck,
      direction,
      method,
      runMode,
      promptStyle: method === "multiple_choice" ? promptStyle : "direct",
      adaptiveExamples: needsExamples && adaptive,
      accountId,
      initialExamples,
      ...(needsExamples ? { flashcardExamplesJobId: jobId } : {}),
      source: "wordbank",
      contentLanguage: "en",
    };
    navigate(flashcardsRunPath(), { state: launch });
  };

  const generateDeck = async () => {
    if (accountId === null) return;
    const text = capSampleText(material).text;
    if (source === "topic" ? topic.trim() === "" : text.trim() === "") return;
    setGenerating(true);
    setError(null);
    try {
      const answer = await requestLearning({
        question: source === "topic" ? `Create self-check flashcards about: ${topic.trim()}` : "Create self-check flashcards from the supplied material.",
        answerLanguage: language,
        ...(source === "material" ? { material: { text, groundingMode: scope } } : {}),
        outputType: "flashcards",
        jobId: `flashcards-${crypto.randomUUID()}`,
        ids: { flashcardJobId: crypto.randomUUID() },
      });
      const deck = sessionDeck(answer);
      if (deck.length === 0) throw new Error("invalid_flashcards_result");
      if (!shown.current) return;
      const launch: FlashcardLaunch = {
        deck,
        direction: "en_to_he",
        method: "self_check",
        runMode,
        promptStyle: "direct",
        adaptiveExamples: false,
        source: "session",
        accountId,
        initialExamples: {},
        contentLanguage: language,
      };
      navigate(flashcardsRunPath(), { state: launch });
    } catch (failure) {
      if (shown.current) setError(failure);
    } finally {
      if (shown.current) setGenerating(false);
    }
  };

  const chooseFile = async (file: File | undefined) => {
    if (!file) return;
    setGenerating(true);
    setError(null);
    try {
      const extracted = await extractMaterialFromFile(file);
      if (shown.current) deckSource.setMaterial(extracted.text);
    } catch (failure) {
      // A file the learner can fix is named in words; anything else keeps its own text.
      if (shown.current) setError(fileFailureTextOf(failure, materialFileTexts(t)) ?? errorTextOf(failure));
    } finally {
      if (shown.current) setGenerating(false);
    }
  };

  return { startFromWordBank, generateDeck, chooseFile };
}
