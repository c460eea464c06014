// The flashcard setup: where the cards come from (the word bank, an AI deck about a topic, or one from study
// material), an optional customisation of the practice, and the start, which may first ask for the AI
// example cards of the first ten words. The run screen gets everything in its route state.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { screenTextOf } from "../foundation/account-service/cloudErrors";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { capSampleText, extractMaterialFromFile, materialFileTexts } from "../foundation/material/materialFiles";
import { isCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { flashcardsRunPath, templateChooserPath, wordBankPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { ErrorActionButton } from "../foundation/task-errors/ErrorActionButton";
import { TaskErrorLine } from "../foundation/task-errors/TaskErrorLine";
import { errorTextOf } from "../platform";
import {
  drawWordPool,
  getWeeklySet,
  listWordBank,
  listWordGroups,
  weekKeyFor,
  type WordBankRow,
  type WordGroup,
} from "../foundation/word-bank/wordRepository";
import type { FlashcardDirection } from "./flashcardDeck";
import { flashcardAiCost, remedyOf, requestFlashcardExamples, type FlashcardExample } from "./flashcardExamples";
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
import { requestLearning } from "../foundation/learning-service/learningRepository";
import type { LearningResult } from "../foundation/learning-service/learningOutputs";
import { GroupCards, GroupSign } from "./WordGroupControls";
import "./flashcards.css";

type Source = "wordbank" | "topic" | "material";
type MaterialScope = "material_only" | "material_plus_knowledge";
type DictKey = keyof Dictionary;

const MATERIAL_ACCEPT =
  ".pdf,.docx,.pptx,application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document,application/vnd.openxmlformats-officedocument.presentationml.presentation";

const DIRECTION_LABEL: Record<FlashcardDirection, DictKey> = { en_to_he: "englishToHebrew", he_to_en: "hebrewToEnglish" };
const METHOD_LABEL: Record<FlashcardMethod, DictKey> = {
  self_check: "flashcardAnswerRevealAndRate",
  multiple_choice: "flashcardAnswerChoose",
  typing: "flashcardAnswerType",
};
const MODE_LABEL: Record<FlashcardRunMode, DictKey> = { normal: "flashcardStudyMode", play: "flashcardGameMode" };
const POOL_LABEL: Record<FlashcardPool, DictKey> = {
  week: "wordBankThisWeek",
  needs_practice: "needsPractice",
  not_learned: "wordBankNotLearned",
  all: "wordBankAll",
  group: "wordBankGroups",
};

interface RouteState {
  initialMaterialText?: unknown;
  topic?: unknown;
}

interface PoolLoad {
  rows: WordBankRow[];
  total: number;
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

function Chips<V extends string>(props: { title: string; options: ReadonlyArray<[V, string]>; value: V; onChange: (value: V) => void; extra?: ReactNode }) {
  return (
    <div className="flashcards-option-group">
      <p className="eyebrow">{props.title}</p>
      <div className="controls" role="group" aria-label={props.title}>
        {props.options.map(([value, label]) => (
          <button key={value} type="button" className={value === props.value ? "chip active" : "chip"} aria-pressed={value === props.value} onClick={() => props.onChange(value)}>
            {label}
          </button>
        ))}
        {props.extra}
      </div>
    </div>
  );
}

export function FlashcardsSetupScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const location = useLocation();
  const [searchParams] = useSearchParams();
  const accountId = useAccountId();
  const language = usePreferenceStore((state) => state.language);
  const routeState = (location.state ?? {}) as RouteState;
  const initialMaterial = typeof routeState.initialMaterialText === "string" ? routeState.initialMaterialText : "";
  const hosted = isCloudMode();

  const [source, setSource] = useState<Source>(initialMaterial !== "" ? "material" : "wordbank");
  const [pool, setPool] = useState<FlashcardPool>(() => normalizeFlashcardPool(searchParams.get("pool"), hosted));
  const [groupId, setGroupId] = useState<string | null>(() =>
    normalizeFlashcardPool(searchParams.get("pool"), hosted) === "group" ? searchParams.get("groupId") : null,
  );
  const [groups, setGroups] = useState<WordGroup[]>([]);
  const [load, setLoad] = useState<PoolLoad>({ rows: [], total: 0 });
  // While a pool is read, the count on the button may already be the new one and the rows not yet.
  const [loadingPool, setLoadingPool] = useState(false);
  const [countChoice, setCountChoice] = useState<CountChoice>("30");
  const [customCount, setCustomCount] = useState(30);
  // The custom field's text while the learner has emptied it; otherwise the field shows the count itself.
  const [customDraft, setCustomDraft] = useState<string | null>(null);
  const [direction, setDirection] = useState<FlashcardDirection>("en_to_he");
  const [method, setMethod] = useState<FlashcardMethod>("self_check");
  const [runMode, setRunMode] = useState<FlashcardRunMode>("normal");
  const [promptStyle, setPromptStyle] = useState<FlashcardPromptStyle>("direct");
  const [adaptive, setAdaptive] = useState(false);
  const [topic, setTopic] = useState(typeof routeState.topic === "string" ? routeState.topic : "");
  const [material, setMaterial] = useState(initialMaterial);
  const [scope, setScope] = useState<MaterialScope>("material_only");
  const [preparing, setPreparing] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [customizeOpen, setCustomizeOpen] = useState(false);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);

  const requested = requestedCount(countChoice, customCount, load.total);
  const practiceSize = Math.min(requested, load.total);
  const waitingForGroup = pool === "group" && groupId === null;
  const customEmpty = countChoice === "custom" && customDraft !== null;

  // A count typed for an earlier pool must not outgrow the pool now shown.
  useEffect(() => {
    if (!loadingPool && countChoice === "custom") setCustomCount((count) => clampCustomCount(count, load.total));
  }, [loadingPool, countChoice, load.total]);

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
  }, [accountId, source, pool, groupId, countChoice, customCount, language, requested]);

  const choosePool = (next: FlashcardPool) => {
    setPool(next);
    setGroupId(null);
    setCountChoice("30");
  };

  const startFromWordBank = async () => {
    if (accountId === null) return;
    const deck = load.rows.slice(0, practiceSize);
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
      if (shown.current) setMaterial(extracted.text);
    } catch (failure) {
      // A file the learner can fix is named in words; anything else keeps its own text.
      if (shown.current) setError(screenTextOf(failure, materialFileTexts(t)) ?? errorTextOf(failure));
    } finally {
      if (shown.current) setGenerating(false);
    }
  };

  const countOptions: Array<[CountChoice, string]> =
    pool === "week"
      ? [["30", "30"], ["all", t.allWeeklyWords]]
      : pool === "group"
        ? [["30", "30"], ["60", "60"], ["custom", t.customLength], ["all", t.wordBankAll]]
        : [["30", "30"], ["60", "60"], ["custom", t.customLength]];
  const pools: FlashcardPool[] = ["week", "needs_practice", "not_learned", "all", ...(hosted ? (["group"] as const) : [])];
  const examplesWanted = source === "wordbank" && method === "multiple_choice" && promptStyle === "example";
  const price =
    source !== "wordbank"
      ? t.flashcardAiDeckCost
      : examplesWanted
        ? t.flashcardAiExamplesCost(flashcardAiCost("examples", Math.max(practiceSize, 1)))
        : null;
  const summary =
    source === "wordbank"
      ? t.flashcardWordBankSummary(practiceSize, t[DIRECTION_LABEL[direction]] as string, t[METHOD_LABEL[method]] as string, t[MODE_LABEL[runMode]] as string)
      : t.flashcardGeneratedSummary(
          source === "topic" ? t.flashcardTopicSource : t.flashcardMaterialSource,
          t.flashcardAnswerRevealAndRate,
          t[MODE_LABEL[runMode]] as string,
        );
  const chosenGroup = groups.find((g) => g.id === groupId) ?? null;
  const errorShown = error === "wordBankLoadFailed" ? t.wordBankLoadFailed : error;
  const sources: Array<[Source, DictKey, DictKey]> = [
    ["wordbank", "flashcardWordBankSource", "flashcardWordBankSourceHint"],
    ["topic", "flashcardTopicSource", "flashcardTopicSourceHint"],
    ["material", "flashcardMaterialSource", "flashcardMaterialSourceHint"],
  ];

  return (
    <AppFrame module="exam">
      <main className="exam-workspace flashcards-builder">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.flashcardsTemplate}</p>
            <h1>{t.buildFlashcards}</h1>
            <p className="lead">{t.buildFlashcardsLead}</p>
          </div>
          <div className="actions">
            <button type="button" className="secondary" onClick={() => navigate(templateChooserPath())}>
              {t.backToTemplates}
            </button>
          </div>
        </section>

        <section className="flashcards-builder-panel">
          <div className="flashcards-quick-start">
            <p className="eyebrow">{t.flashcardQuickStart}</p>
            <div className="flashcards-source-picker" role="radiogroup" aria-label={t.flashcardSource}>
              {sources.map(([value, title, hint]) => (
                <button
                  key={value}
                  type="button"
                  role="radio"
                  aria-checked={source === value}
                  className={source === value ? "flashcards-source-card active" : "flashcards-source-card"}
                  onClick={() => setSource(value)}
                >
                  <span className="flashcards-source-card-mark" aria-hidden="true">
                    {source === value ? "✓" : ""}
                  </span>
                  <span>
                    <strong>{t[title] as string}</strong>
                    <small>{t[hint] as string}</small>
                  </span>
                </button>
              ))}
            </div>
          </div>

          {source === "wordbank" ? (
            <div className="flashcards-quick-wordbank">
              <p className="eyebrow">{t.wordPool}</p>
              <div className="controls" role="group" aria-label={t.wordPool}>
                {pools.map((value) => (
                  <button key={value} type="button" className={pool === value ? "chip active" : "chip"} aria-pressed={pool === value} onClick={() => choosePool(value)}>
                    {t[POOL_LABEL[value]] as string}
                  </button>
                ))}
              </div>
              {pool === "group" && groupId === null ? (
                <div className="wordbank-grid week">
                  <GroupCards groups={groups} onOpen={(group) => setGroupId(group.id)} />
                </div>
              ) : null}
              {pool === "group" && chosenGroup ? (
                <div className="wordbank-group-chrome">
                  <p className="lead wordbank-group-heading">
                    <GroupSign color={chosenGroup.color} />
                    {chosenGroup.name}
                  </p>
                  <button type="button" className="secondary" onClick={() => setGroupId(null)}>
                    {t.wordBankBackToGroups}
                  </button>
                </div>
              ) : null}
            </div>
          ) : null}

          {source === "topic" ? (
            <label className="flashcards-session-source">
              <span className="eyebrow">{t.flashcardTopicSource}</span>
              <input type="text" dir="auto" value={topic} placeholder={t.flashcardsTopicPlaceholder} onChange={(e) => setTopic(e.target.value)} />
            </label>
          ) : null}

          {source === "material" ? (
            <div className="flashcards-session-source">
              <p className="eyebrow">{t.flashcardMaterialSource}</p>
              <textarea dir="auto" value={material} placeholder={t.pastedMaterialPlaceholder} aria-label={t.flashcardMaterialSource} onChange={(e) => setMaterial(e.target.value)} />
              <label className="secondary flashcards-material-file">
                {t.chooseMaterialFile}
                <input
                  type="file"
                  accept={MATERIAL_ACCEPT}
                  disabled={generating}
                  onChange={(e) => {
                    void chooseFile(e.target.files?.[0]);
                    e.target.value = "";
                  }}
                />
              </label>
            </div>
          ) : null}

          <div className="flashcards-customize">
            <button
              id="flashcards-customize-toggle"
              type="button"
              className="flashcards-customize-toggle"
              aria-expanded={customizeOpen}
              aria-controls="flashcards-customize-panel"
              onClick={() => setCustomizeOpen((open) => !open)}
            >
              <span>{t.customizeSession}</span>
              <span aria-hidden="true">{customizeOpen ? "−" : "+"}</span>
            </button>
            {customizeOpen ? (
              <div id="flashcards-customize-panel" className="flashcards-customize-panel" role="region" aria-labelledby="flashcards-customize-toggle">
                {source === "wordbank" ? (
                  <>
                    <Chips
                      title={t.flashcardNumberOfCards}
                      options={countOptions}
                      value={countChoice}
                      onChange={(choice) => {
                        setCountChoice(choice);
                        setCustomDraft(null);
                      }}
                      extra={
                        countChoice === "custom" ? (
                          <input
                            type="number"
                            className="settings-input flashcards-custom-length"
                            aria-label={t.customLength}
                            min={1}
                            max={Math.max(load.total, 1)}
                            value={customDraft ?? String(customCount)}
                            onChange={(e) => {
                              if (e.target.value.trim() === "") return setCustomDraft("");
                              setCustomDraft(null);
                              setCustomCount(clampCustomCount(Number(e.target.value), load.total));
                            }}
                            onBlur={() => setCustomDraft(null)}
                          />
                        ) : null
                      }
                    />
                    <Chips
                      title={t.flashcardCardDirection}
                      options={[["en_to_he", t.englishToHebrew], ["he_to_en", t.hebrewToEnglish]]}
                      value={direction}
                      onChange={setDirection}
                    />
                    <Chips
                      title={t.flashcardAnswerMethod}
                      options={[
                        ["self_check", t.flashcardAnswerRevealAndRate],
                        ["multiple_choice", t.flashcardAnswerChoose],
                        ["typing", t.flashcardAnswerType],
                      ]}
                      value={method}
                      onChange={setMethod}
                    />
                    {method === "multiple_choice" ? (
                      <Chips
                        title={t.mcPromptStyle}
                        options={[["direct", t.directTranslation], ["example", t.aiExample]]}
                        value={promptStyle}
                        onChange={(style) => {
                          setPromptStyle(style);
                          if (style === "direct") setAdaptive(false);
                        }}
                      />
                    ) : null}
                    {method === "multiple_choice" && promptStyle === "example" ? (
                      <Chips
                        title={t.adaptiveExamples}
                        options={[["off", t.offLabel], ["on", t.onLabel]]}
                        value={adaptive ? "on" : "off"}
                        onChange={(value) => setAdaptive(value === "on")}
                      />
                    ) : null}
                  </>
                ) : null}
                {source === "material" ? (
                  <Chips
                    title={t.flashcardMaterialScope}
                    options={[["material_only", t.flashcardUseOnlyMyMaterial], ["material_plus_knowledge", t.flashcardUseMaterialAndKnowledge]]}
                    value={scope}
                    onChange={setScope}
                  />
                ) : null}
                <Chips
                  title={t.flashcardSessionMode}
                  options={[["normal", t.flashcardStudyMode], ["play", t.flashcardGameMode]]}
                  value={runMode}
                  onChange={setRunMode}
                />
              </div>
            ) : null}
          </div>

          {source === "wordbank" && error === null && load.total === 0 && !waitingForGroup && !loadingPool ? (
            <p className="muted" role="status">
              {t.noWordsToPractice}
            </p>
          ) : null}
        </section>

        <footer className="flashcards-builder-footer">
          <p className="inline-notice flashcards-session-summary" aria-live="polite">
            {summary}
          </p>
          {error !== null ? <TaskErrorLine error={errorShown} /> : null}
          <div className="controls flashcards-builder-actions">
            {price ? <span className="flashcards-ai-cost">{price}</span> : null}
            {error !== null ? <ErrorActionButton error={remedyOf(error)} /> : null}
            {source === "wordbank" ? (
              <>
                <button type="button" className="secondary" onClick={() => navigate(wordBankPath())}>
                  {t.manageEnglishWordBank}
                </button>
                <button type="button" className="primary" disabled={practiceSize === 0 || customEmpty || preparing || waitingForGroup || loadingPool} onClick={() => void startFromWordBank()}>
                  {preparing ? t.preparingExamples : t.startPractice(practiceSize)}
                </button>
              </>
            ) : (
              <button
                type="button"
                className="primary"
                disabled={generating || (source === "topic" ? topic.trim() === "" : material.trim() === "")}
                onClick={() => void generateDeck()}
              >
                {generating ? t.generatingExamples : t.generateFlashcards}
              </button>
            )}
          </div>
        </footer>
      </main>
    </AppFrame>
  );
}
