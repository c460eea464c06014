// The word bank screen: the learner browses the bank by view (this week's set, not learned, learned, needs
// practice, own words, word groups, all), searches, filters by level, sorts and pages by scrolling; selects
// words and marks them learned or not; resets a built-in word's translations, deletes own words, adds and
// imports words and, in hosted mode, keeps words in groups. Its state is in `wordBankState.ts`, its sections in
// `WordBankSections.tsx`.

import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { isCloudMode } from "../foundation/mode";
import { templateChooserPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { WordBankAddPanel } from "./WordBankAddPanel";
import { hasWordActions, WordBankBrowseBar, WordBankLead, WordBankSelectionBar, WordBankToolbar, WordCard, type WordCardActions } from "./WordBankSections";
import {
  useGroupPanels,
  useSteadyActions,
  useWeekMeter,
  useWordBankEdits,
  useWordBankListing,
  useWordGroups,
  useWordSelection,
} from "./wordBankState";
import { emptyTextKey, isGroupsList, isGroupView, isWeekView, withGroup, WORD_BANK_FILTERS, type WordBankView } from "./wordBankView";
import { WordCardChunks } from "./WordCardChunks";
import { GroupCards, GroupChrome, GroupComposer, GroupPicker } from "./WordGroupControls";
import "./wordBank.css";

export function WordBankScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const [searchParams] = useSearchParams();
  const accountId = useAccountId();
  const hosted = isCloudMode();

  const listing = useWordBankListing(accountId, searchParams.get("filter"), () => {
    groups.refresh();
    leaveGroup();
  });
  const { view, rows } = listing;
  const weekView = isWeekView(view);
  const groupsList = isGroupsList(view);
  const groupView = isGroupView(view);
  const week = useWeekMeter(accountId, weekView);
  const groups = useWordGroups(accountId, hosted);
  const selected = useWordSelection();
  const { selection } = selected;
  const panels = useGroupPanels(selection.size);

  const [notice, setNotice] = useState<"wordBankImportComplete" | null>(null);
  const [addOpen, setAddOpen] = useState(false);

  const searchField = useRef<HTMLInputElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const addClose = useRef<HTMLButtonElement>(null);
  const deleteCancel = useRef<HTMLButtonElement>(null);
  const grid = useRef<HTMLElement>(null);
  // A reset takes its button away with the word's own translations: the word's card takes the focus once the
  // reloaded listing shows it again (the search field when it is gone).
  const refocusWord = useRef<string | null>(null);

  const changeView = (change: (view: WordBankView) => WordBankView) => {
    listing.change(change);
    panels.closeAll();
    selected.clear();
  };
  const leaveGroup = () => changeView((v) => withGroup(v, null));
  const reloadListing = () => {
    listing.reload();
    week.refresh();
  };

  const edits = useWordBankEdits({
    accountId,
    listing,
    selection: selected,
    panels,
    weekView,
    addLearned: week.addLearned,
    refreshGroups: groups.refresh,
    reloadListing,
    leaveGroup,
  });
  const addFocus = useDialogFocusReturn(addOpen, addClose, addButton);
  const deleteFocus = useDialogFocusReturn(edits.deletingId !== null, deleteCancel, searchField);
  const cardActions = useSteadyActions<WordCardActions>({
    toggle: selected.toggle,
    reset: (id) => {
      refocusWord.current = id;
      void edits.resetOverride(id).then((reset) => {
        if (!reset) refocusWord.current = null;
      });
    },
    cancelDelete: () => edits.askDelete(null),
    delete: (id, opener) => {
      if (edits.deletingId === id) return void edits.confirmDelete(id);
      deleteFocus.captureOpener(opener);
      setError(null);
      edits.askDelete(id);
    },
  });

  useEffect(() => {
    const id = refocusWord.current;
    if (id === null || rows.length === 0) return;
    refocusWord.current = null;
    const cards = grid.current ? [...grid.current.querySelectorAll<HTMLElement>("[data-word-id]")] : [];
    (cards.find((card) => card.dataset.wordId === id)?.querySelector<HTMLElement>(".wordbank-word-main") ?? searchField.current)?.focus();
  }, [rows]);

  const openGroup = groupView ? (groups.groups.find((group) => group.id === view.groupId) ?? null) : null;
  const selectedRows = rows.filter((row) => selection.has(row.id));
  const filters = WORD_BANK_FILTERS.filter((filter) => filter !== "groups" || hosted);
  const { error, setError } = listing;
  const { busy } = edits;

  return (
    <AppFrame module="exam">
      <main className="exam-workspace wordbank-workspace">
        <section className="exam-hero wordbank-hero">
          <div>
            <p className="eyebrow">{t.flashcardsTemplate}</p>
            <h1>{t.wordBank}</h1>
            <WordBankLead groupsList={groupsList} openGroup={groupView ? openGroup : null} weekView={weekView} meter={week.meter} />
          </div>
          <div className="actions">
            <button
              ref={addButton}
              type="button"
              className="primary"
              onClick={(event) => {
                addFocus.captureOpener(event.currentTarget);
                setAddOpen(true);
              }}
            >
              {t.addWords}
            </button>
            <button type="button" className="secondary" onClick={() => navigate(templateChooserPath())}>
              {t.backToTemplates}
            </button>
          </div>
        </section>

        <WordBankToolbar filters={filters} view={view} groupsList={groupsList} searchField={searchField} changeView={changeView} />

        {groupView && (
          <GroupChrome
            group={openGroup}
            renameOpen={panels.renameOpen}
            confirmingDelete={panels.confirmingDelete}
            name={panels.name}
            groupError={panels.groupError}
            busy={busy}
            renameInput={panels.renameName}
            onBack={leaveGroup}
            onOpenRename={() => panels.openRename(openGroup?.name ?? "")}
            onCloseRename={panels.closeRename}
            onName={panels.setName}
            onRename={edits.renameGroup}
            onColor={edits.colorGroup}
            onAskDelete={panels.askDelete}
            onDelete={edits.deleteGroup}
          />
        )}

        {!weekView && !groupsList && <WordBankBrowseBar view={view} shownRows={rows.length} total={listing.shownTotal} changeView={changeView} />}

        {error && (
          <p className="field-error" role="alert">
            {t[error]}
          </p>
        )}
        {notice && (
          <p className="inline-notice" role="status">
            {t[notice]}
          </p>
        )}

        {selection.size > 0 && (
          <WordBankSelectionBar
            count={selection.size}
            hosted={hosted}
            composerOpen={panels.composerOpen}
            canMarkLearned={selectedRows.some((row) => !row.learned) || selectedRows.length < selection.size}
            canMarkUnlearned={selectedRows.some((row) => row.learned)}
            canAddToGroup={groups.groups.length > 0}
            groupView={groupView}
            busy={busy}
            onMark={(learned) => void edits.mark(learned)}
            onSaveAsGroup={panels.openComposer}
            onAddToGroup={panels.openPicker}
            onRemoveFromGroup={edits.removeFromGroup}
            onClear={selected.clear}
          />
        )}

        {hosted && panels.composerOpen && (
          <GroupComposer
            name={panels.name}
            color={panels.color}
            groupError={panels.groupError}
            busy={busy}
            nameInput={panels.composerName}
            onName={panels.setName}
            onColor={panels.setColor}
            onCreate={edits.createGroup}
            onCancel={panels.closeComposer}
          />
        )}
        {hosted && panels.pickerOpen && <GroupPicker groups={groups.groups} busy={busy} onPick={edits.addToGroup} onCancel={panels.closePicker} />}

        <section ref={grid} className={`wordbank-grid ${weekView || groupsList ? "week" : "browse"}`} aria-live="polite">
          {groupsList && groups.failed ? (
            <p className="field-error" role="alert">
              {t.wordBankLoadFailed}
            </p>
          ) : groupsList ? (
            <GroupCards groups={groups.groups} onOpen={(group) => changeView((v) => withGroup(v, group.id))} />
          ) : rows.length > 0 ? (
            <WordCardChunks
              rows={rows}
              grid={grid}
              card={(row) => (
                <WordCard
                  key={row.id}
                  row={row}
                  selected={selection.has(row.id)}
                  waiting={edits.deletingId === row.id}
                  weekView={weekView}
                  // Only a card with controls shows an edit in progress; the others need not draw again.
                  busy={busy && hasWordActions(row)}
                  deleteCancel={deleteCancel}
                  actions={cardActions}
                />
              )}
            />
          ) : (
            <p className="muted">{t[emptyTextKey(view)]}</p>
          )}
          {/* Inside the grid, which scrolls by itself: after it, the sentinel would always be in view. */}
          {listing.morePages && (
            <div ref={listing.sentinel} className="wordbank-sentinel">
              {listing.loadingMore && (
                <span className="wordbank-loading" role="status" aria-label={t.wordBankLoadingMore}>
                  <span aria-hidden="true" />
                  <span aria-hidden="true" />
                  <span aria-hidden="true" />
                </span>
              )}
            </div>
          )}
        </section>

        <p className="attribution wordbank-attribution">{t.wordBankAttribution}</p>

        <WordBankAddPanel
          open={addOpen}
          accountId={accountId}
          closeButton={addClose}
          error={error === "wordBankLoadFailed" || error === "wordBankAddFailed" ? error : null}
          onError={setError}
          onNotice={setNotice}
          onClose={() => setAddOpen(false)}
          onImported={reloadListing}
        />
      </main>
    </AppFrame>
  );
}
