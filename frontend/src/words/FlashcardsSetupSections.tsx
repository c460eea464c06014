// The sections of the flashcard setup screen: the source picker, the word pool, the topic or material of an
// AI deck, the customisation panel and the footer with the summary and the start.

import type { ReactNode } from "react";
import type { Dictionary } from "../foundation/dictionary";
import type { WordGroup } from "../foundation/word-bank/wordRepository";
import type { FlashcardDirection } from "./flashcardDeck";
import { clampCustomCount, type CountChoice, type FlashcardMethod, type FlashcardPool, type FlashcardRunMode } from "./flashcardLaunch";
import type { CardCount, DeckSource, PracticeOptionsState, Source, WordPool } from "./flashcardsSetupState";
import { GroupCards, GroupSign } from "./WordGroupControls";

type DictKey = keyof Dictionary;

const MATERIAL_ACCEPT =
  ".pdf,.docx,.pptx,application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document,application/vnd.openxmlformats-officedocument.presentationml.presentation";

export const DIRECTION_LABEL: Record<FlashcardDirection, DictKey> = { en_to_he: "englishToHebrew", he_to_en: "hebrewToEnglish" };
export const METHOD_LABEL: Record<FlashcardMethod, DictKey> = {
  self_check: "flashcardAnswerRevealAndRate",
  multiple_choice: "flashcardAnswerChoose",
  typing: "flashcardAnswerType",
};
export const MODE_LABEL: Record<FlashcardRunMode, DictKey> = { normal: "flashcardStudyMode", play: "flashcardGameMode" };
const POOL_LABEL: Record<FlashcardPool, DictKey> = {
  week: "wordBankThisWeek",
  needs_practice: "needsPractice",
  not_learned: "wordBankNotLearned",
  all: "wordBankAll",
  group: "wordBankGroups",
};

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

const SOURCES: Array<[Source, DictKey, DictKey]> = [
  ["wordbank", "flashcardWordBankSource", "flashcardWordBankSourceHint"],
  ["topic", "flashcardTopicSource", "flashcardTopicSourceHint"],
  ["material", "flashcardMaterialSource", "flashcardMaterialSourceHint"],
];

export function SourcePicker({ t, source, setSource }: { t: Dictionary; source: Source; setSource(source: Source): void }) {
  return (
    <div className="flashcards-quick-start">
      <p className="eyebrow">{t.flashcardQuickStart}</p>
      <div className="flashcards-source-picker" role="radiogroup" aria-label={t.flashcardSource}>
        {SOURCES.map(([value, title, hint]) => (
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
  );
}

export function PoolPicker({ t, hosted, pool }: { t: Dictionary; hosted: boolean; pool: WordPool }) {
  const pools: FlashcardPool[] = ["week", "needs_practice", "not_learned", "all", ...(hosted ? (["group"] as const) : [])];
  const chosenGroup: WordGroup | null = pool.groups.find((g) => g.id === pool.groupId) ?? null;
  return (
    <div className="flashcards-quick-wordbank">
      <p className="eyebrow">{t.wordPool}</p>
      <div className="controls" role="group" aria-label={t.wordPool}>
        {pools.map((value) => (
          <button key={value} type="button" className={pool.pool === value ? "chip active" : "chip"} aria-pressed={pool.pool === value} onClick={() => pool.choosePool(value)}>
            {t[POOL_LABEL[value]] as string}
          </button>
        ))}
      </div>
      {pool.pool === "group" && pool.groupId === null ? (
        <div className="wordbank-grid week">
          <GroupCards groups={pool.groups} onOpen={(group) => pool.setGroupId(group.id)} />
        </div>
      ) : null}
      {pool.pool === "group" && chosenGroup ? (
        <div className="wordbank-group-chrome">
          <p className="lead wordbank-group-heading">
            <GroupSign color={chosenGroup.color} />
            {chosenGroup.name}
          </p>
          <button type="button" className="secondary" onClick={() => pool.setGroupId(null)}>
            {t.wordBankBackToGroups}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function TopicField({ t, deckSource }: { t: Dictionary; deckSource: DeckSource }) {
  return (
    <label className="flashcards-session-source">
      <span className="eyebrow">{t.flashcardTopicSource}</span>
      <input type="text" dir="auto" value={deckSource.topic} placeholder={t.flashcardsTopicPlaceholder} onChange={(e) => deckSource.setTopic(e.target.value)} />
    </label>
  );
}

export function MaterialField(props: { t: Dictionary; deckSource: DeckSource; generating: boolean; chooseFile(file: File | undefined): void }) {
  const { t, deckSource } = props;
  return (
    <div className="flashcards-session-source">
      <p className="eyebrow">{t.flashcardMaterialSource}</p>
      <textarea
        dir="auto"
        value={deckSource.material}
        placeholder={t.pastedMaterialPlaceholder}
        aria-label={t.flashcardMaterialSource}
        onChange={(e) => deckSource.setMaterial(e.target.value)}
      />
      <label className="secondary flashcards-material-file">
        {t.chooseMaterialFile}
        <input
          type="file"
          accept={MATERIAL_ACCEPT}
          disabled={props.generating}
          onChange={(e) => {
            props.chooseFile(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
      </label>
    </div>
  );
}

export interface CustomizePanelProps {
  t: Dictionary;
  source: Source;
  options: PracticeOptionsState;
  count: CardCount;
  pool: WordPool;
}

/** The customisation: a toggle, and under it the options of the source chosen. */
export function CustomizePanel({ t, source, options, count, pool }: CustomizePanelProps) {
  const { method, promptStyle } = options;
  const total = pool.load.total;
  const countOptions: Array<[CountChoice, string]> =
    pool.pool === "week"
      ? [["30", "30"], ["all", t.allWeeklyWords]]
      : pool.pool === "group"
        ? [["30", "30"], ["60", "60"], ["custom", t.customLength], ["all", t.wordBankAll]]
        : [["30", "30"], ["60", "60"], ["custom", t.customLength]];
  return (
    <div className="flashcards-customize">
      <button
        id="flashcards-customize-toggle"
        type="button"
        className="flashcards-customize-toggle"
        aria-expanded={options.customizeOpen}
        aria-controls="flashcards-customize-panel"
        onClick={options.toggleCustomize}
      >
        <span>{t.customizeSession}</span>
        <span aria-hidden="true">{options.customizeOpen ? "−" : "+"}</span>
      </button>
      {options.customizeOpen ? (
        <div id="flashcards-customize-panel" className="flashcards-customize-panel" role="region" aria-labelledby="flashcards-customize-toggle">
          {source === "wordbank" ? (
            <>
              <Chips
                title={t.flashcardNumberOfCards}
                options={countOptions}
                value={count.choice}
                onChange={(choice) => {
                  count.setChoice(choice);
                  count.setDraft(null);
                }}
                extra={
                  count.choice === "custom" ? (
                    <input
                      type="number"
                      className="settings-input flashcards-custom-length"
                      aria-label={t.customLength}
                      min={1}
                      max={Math.max(total, 1)}
                      value={count.draft ?? String(count.custom)}
                      onChange={(e) => {
                        if (e.target.value.trim() === "") return count.setDraft("");
                        count.setDraft(null);
                        count.setCustom(clampCustomCount(Number(e.target.value), total));
                      }}
                      onBlur={() => count.setDraft(null)}
                    />
                  ) : null
                }
              />
              <Chips
                title={t.flashcardCardDirection}
                options={[["en_to_he", t.englishToHebrew], ["he_to_en", t.hebrewToEnglish]]}
                value={options.direction}
                onChange={(value) => options.set("direction", value)}
              />
              <Chips
                title={t.flashcardAnswerMethod}
                options={[
                  ["self_check", t.flashcardAnswerRevealAndRate],
                  ["multiple_choice", t.flashcardAnswerChoose],
                  ["typing", t.flashcardAnswerType],
                ]}
                value={method}
                onChange={(value) => options.set("method", value)}
              />
              {method === "multiple_choice" ? (
                <Chips
                  title={t.mcPromptStyle}
                  options={[["direct", t.directTranslation], ["example", t.aiExample]]}
                  value={promptStyle}
                  onChange={options.setPromptStyle}
                />
              ) : null}
              {method === "multiple_choice" && promptStyle === "example" ? (
                <Chips
                  title={t.adaptiveExamples}
                  options={[["off", t.offLabel], ["on", t.onLabel]]}
                  value={options.adaptive ? "on" : "off"}
                  onChange={(value) => options.set("adaptive", value === "on")}
                />
              ) : null}
            </>
          ) : null}
          {source === "material" ? (
            <Chips
              title={t.flashcardMaterialScope}
              options={[["material_only", t.flashcardUseOnlyMyMaterial], ["material_plus_knowledge", t.flashcardUseMaterialAndKnowledge]]}
              value={options.scope}
              onChange={(value) => options.set("scope", value)}
            />
          ) : null}
          <Chips
            title={t.flashcardSessionMode}
            options={[["normal", t.flashcardStudyMode], ["play", t.flashcardGameMode]]}
            value={options.runMode}
            onChange={(value) => options.set("runMode", value)}
          />
        </div>
      ) : null}
    </div>
  );
}
