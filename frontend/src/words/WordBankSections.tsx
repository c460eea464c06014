// The sections of the word bank screen, drawn from what the screen's hooks hold: the hero's lead or week meter,
// the view toolbar, the level and sort bar, the selection bar and one word's card.

import { memo, type RefObject } from "react";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { useTextDirection } from "../foundation/preferenceStore";
import { CEFR_LEVELS, type WordBankRow, type WordGroup } from "../foundation/word-bank/wordRepository";
import {
  withFilter,
  withLevelToggled,
  withSearch,
  withSort,
  type WordBankFilter,
  type WordBankView,
} from "./wordBankView";
import { GroupSign } from "./WordGroupControls";

const FILTER_LABEL: Record<WordBankFilter, keyof Dictionary> = {
  week: "wordBankThisWeek",
  not_learned: "wordBankNotLearned",
  learned: "wordBankLearned",
  needs_practice: "needsPractice",
  mine: "wordBankMine",
  groups: "wordBankGroups",
  all: "wordBankAll",
};

type ChangeView = (change: (view: WordBankView) => WordBankView) => void;

export function WordBankLead(props: { groupsList: boolean; openGroup: WordGroup | null; weekView: boolean; meter: { learned: number; total: number } }) {
  const t = useDictionary();
  const { meter } = props;
  if (props.groupsList) return <p className="lead">{t.wordBankGroupsLead}</p>;
  if (props.openGroup)
    return (
      <p className="lead wordbank-group-heading">
        <GroupSign color={props.openGroup.color} />
        <strong>{props.openGroup.name}</strong>
      </p>
    );
  if (props.weekView)
    return (
      <div className="wordbank-meter">
        <div className="wordbank-meter-top">
          <span>{t.wordBankLearnedThisWeek}</span>
          <strong>{t.wordBankWeekProgress(meter.learned, meter.total)}</strong>
        </div>
        <div
          className="wordbank-meter-bar"
          role="progressbar"
          aria-valuenow={meter.learned}
          aria-valuemin={0}
          aria-valuemax={meter.total}
          aria-label={t.wordBankLearnedThisWeek}
        >
          <span style={{ width: `${meter.total > 0 ? (meter.learned / meter.total) * 100 : 0}%` }} />
        </div>
      </div>
    );
  return <p className="lead">{t.wordBankLead}</p>;
}

export function WordBankToolbar(props: {
  filters: readonly WordBankFilter[];
  view: WordBankView;
  groupsList: boolean;
  searchField: RefObject<HTMLInputElement | null>;
  changeView: ChangeView;
}) {
  const t = useDictionary();
  const { filters, view, changeView } = props;
  return (
    <div className="wordbank-toolbar">
      <div className="controls wordbank-filters" role="group" aria-label={t.wordBank}>
        {filters.map((filter) => (
          <button
            key={filter}
            type="button"
            className={filter === view.filter ? "chip active" : "chip"}
            aria-pressed={filter === view.filter}
            onClick={() => changeView((v) => withFilter(v, filter))}
          >
            {t[FILTER_LABEL[filter]] as string}
          </button>
        ))}
      </div>
      <label className="wordbank-filter-picker">
        <span className="sr-only">{t.wordBank}</span>
        <select
          aria-label={t.wordBank}
          value={view.filter}
          onChange={(event) => changeView((v) => withFilter(v, event.target.value as WordBankFilter))}
        >
          {filters.map((filter) => (
            <option key={filter} value={filter}>
              {t[FILTER_LABEL[filter]] as string}
            </option>
          ))}
        </select>
      </label>
      {!props.groupsList && (
        <input
          ref={props.searchField}
          type="search"
          dir="auto"
          value={view.search}
          placeholder={t.searchWordBank}
          aria-label={t.searchWordBank}
          onChange={(event) => {
            const search = event.target.value;
            changeView((v) => withSearch(v, search));
          }}
        />
      )}
    </div>
  );
}

export function WordBankBrowseBar(props: { view: WordBankView; shownRows: number; total: number; changeView: ChangeView }) {
  const t = useDictionary();
  const direction = useTextDirection();
  const { view, changeView } = props;
  return (
    <>
      <div className="wordbank-browse-bar">
        <div className="wordbank-browse-group" role="group" aria-label={t.wordBankLevelLabel}>
          <span className="muted">{t.wordBankLevelLabel}</span>
          {CEFR_LEVELS.map((level) => (
            <button
              key={level}
              type="button"
              className={view.levels.includes(level) ? "chip active" : "chip"}
              aria-pressed={view.levels.includes(level)}
              onClick={() => changeView((v) => withLevelToggled(v, level))}
            >
              {level}
            </button>
          ))}
        </div>
        <div className="wordbank-browse-group" role="group" aria-label={t.wordBankSortLabel}>
          <span className="muted">{t.wordBankSortLabel}</span>
          {(["alpha", "frequency"] as const).map((sort) => (
            <button
              key={sort}
              type="button"
              className={view.sort === sort ? "chip active" : "chip"}
              aria-pressed={view.sort === sort}
              onClick={() => changeView((v) => withSort(v, sort))}
            >
              {sort === "alpha" ? t.wordBankSortAlpha : t.wordBankSortFrequency}
            </button>
          ))}
        </div>
        <span className="muted wordbank-count">{t.wordBankShowing(props.shownRows, props.total)}</span>
      </div>
      <details className="wordbank-level-guide" dir={direction}>
        <summary>{t.wordBankLevelGuide}</summary>
        <div className="wordbank-level-guide-grid">
          {CEFR_LEVELS.map((level) => (
            <p key={level} data-cefr-level={level}>
              <strong>{level}</strong>
              <span>{t.wordBankLevelDescription(level)}</span>
            </p>
          ))}
        </div>
      </details>
    </>
  );
}

export interface SelectionBarProps {
  count: number;
  hosted: boolean;
  composerOpen: boolean;
  canMarkLearned: boolean;
  canMarkUnlearned: boolean;
  canAddToGroup: boolean;
  groupView: boolean;
  busy: boolean;
  onMark(learned: boolean): void;
  onSaveAsGroup(): void;
  onAddToGroup(): void;
  onRemoveFromGroup(): void;
  onClear(): void;
}

export function WordBankSelectionBar(props: SelectionBarProps) {
  const t = useDictionary();
  const { hosted, busy } = props;
  return (
    <div className="wordbank-selection-bar">
      <span>
        {t.wordBankSelected(props.count)}
        {hosted && props.composerOpen && (
          <>
            {" · "}
            <span className="muted">{t.wordBankSaveAsGroupHint}</span>
          </>
        )}
      </span>
      <div className="wordbank-selection-actions">
        {props.canMarkLearned && (
          <button type="button" className="primary" disabled={busy} onClick={() => props.onMark(true)}>
            {t.markSelectedLearned}
          </button>
        )}
        {props.canMarkUnlearned && (
          <button type="button" className="secondary" disabled={busy} onClick={() => props.onMark(false)}>
            {t.markSelectedUnlearned}
          </button>
        )}
        {hosted && !props.composerOpen && (
          <button type="button" className="secondary" onClick={props.onSaveAsGroup}>
            {t.wordBankSaveAsGroup}
          </button>
        )}
        {hosted && props.canAddToGroup && (
          <button type="button" className="secondary" onClick={props.onAddToGroup}>
            {t.wordBankAddToGroup}
          </button>
        )}
        {hosted && props.groupView && (
          <button type="button" className="secondary" disabled={busy} onClick={props.onRemoveFromGroup}>
            {t.wordBankRemoveFromGroup}
          </button>
        )}
        <button type="button" className="secondary" onClick={props.onClear}>
          {t.clearSelection}
        </button>
      </div>
    </div>
  );
}

/** What a word card asks of the screen, by the card's word id; one object for the screen's whole life. */
export interface WordCardActions {
  toggle(id: string): void;
  reset(id: string): void;
  cancelDelete(): void;
  /** The first press asks for a confirmation, which the second gives. */
  delete(id: string, opener: HTMLButtonElement): void;
}

export interface WordCardProps {
  row: WordBankRow;
  selected: boolean;
  /** The own word asks to be deleted: its delete control confirms, and a cancel control shows. */
  waiting: boolean;
  weekView: boolean;
  busy: boolean;
  deleteCancel: RefObject<HTMLButtonElement | null>;
  actions: WordCardActions;
}

/**
 * One word. A card draws again only when one of its own props changes, so a long list stays cheap when one
 * card is selected or a page is added: the screen keeps each row's object and hands every card the same
 * actions.
 */
export const WordCard = memo(function WordCard({ row, selected, waiting, weekView, busy, deleteCancel, actions }: WordCardProps) {
  const t = useDictionary();
  const own = row.source === "user";
  return (
    <article className={["wordbank-word", row.learned && "learned", selected && "selected"].filter(Boolean).join(" ")} data-word-id={row.id}>
      <button
        type="button"
        className="wordbank-word-main"
        aria-pressed={selected}
        aria-label={t.wordBankSelectWord(row.english)}
        onClick={() => actions.toggle(row.id)}
      >
        <span className="wordbank-word-text">
          <span className="wordbank-english" dir="ltr">
            {row.english}
          </span>
          <span className="wordbank-translations" dir="rtl">
            {row.translations.join(", ")}
          </span>
        </span>
        <span className="wordbank-word-meta">
          {own ? (
            <span className="template-source-badge">{t.myWord}</span>
          ) : row.has_override ? (
            <span className="template-source-badge">{t.wordBankOverridden}</span>
          ) : null}
          {row.needs_practice && <span className="wordbank-needs-practice">{t.needsPractice}</span>}
          {row.cefr && !weekView && <span className="wordbank-level">{row.cefr}</span>}
          <span className="wordbank-mark" aria-hidden="true" />
        </span>
      </button>
      {hasWordActions(row) && (
        <div className="wordbank-word-actions">
          {row.has_override && !own && (
            <button type="button" className="secondary" disabled={busy} onClick={() => actions.reset(row.id)}>
              {t.resetToNolvex}
            </button>
          )}
          {own && waiting && (
            <button ref={deleteCancel} type="button" className="secondary" onClick={actions.cancelDelete}>
              {t.cancel}
            </button>
          )}
          {own && (
            <button type="button" className="secondary" disabled={busy} onClick={(event) => actions.delete(row.id, event.currentTarget)}>
              {t.deleteWord}
            </button>
          )}
        </div>
      )}
    </article>
  );
});

/** Whether a card has controls besides its selection, which an edit in progress disables. */
export const hasWordActions = (row: WordBankRow) => row.has_override || row.source === "user";
