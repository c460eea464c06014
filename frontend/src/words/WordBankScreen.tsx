// The word bank screen: the learner browses the bank by view (this week's set, not learned, learned, needs
// practice, own words, word groups, all), searches, filters by level, sorts and pages by scrolling; selects
// words and marks them learned or not; resets a built-in word's translations, deletes own words, adds and
// imports words and, in hosted mode, keeps words in groups.

import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { errorCodeOf } from "../foundation/account-service/cloudErrors";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { AppFrame } from "../foundation/frame/AppFrame";
import { useDialogFocusReturn } from "../foundation/frame/dialogFocusReturn";
import { isCloudMode } from "../foundation/mode";
import { useTextDirection } from "../foundation/preferenceStore";
import { templateChooserPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import {
  addWordsToGroup,
  CEFR_LEVELS,
  createWordGroup,
  deleteWord,
  deleteWordGroup,
  getWeeklySet,
  listWordBank,
  listWordGroups,
  removeWordsFromGroup,
  renameWordGroup,
  setWordGroupColor,
  setWordLearned,
  setWordOverride,
  weekKeyFor,
  type WordBankRow,
  type WordGroup,
  type WordGroupColor,
} from "../foundation/word-bank/wordRepository";
import { WordBankAddPanel, type AddPanelErrorKey } from "./WordBankAddPanel";
import {
  appendUniqueRows,
  emptyTextKey,
  initialView,
  isGroupsList,
  isGroupView,
  isWeekView,
  listingFilter,
  matchesMarks,
  nextPage,
  reloaded,
  WEEK_METER_LIMIT,
  withFilter,
  withGroup,
  withLevelToggled,
  withSearch,
  withSort,
  WORD_BANK_FILTERS,
  WORD_BANK_PAGE_SIZE,
  type WordBankFilter,
  type WordBankView,
} from "./wordBankView";
import { GroupCards, GroupChrome, GroupComposer, GroupPicker, GroupSign, type GroupErrorKey } from "./WordGroupControls";
import "./wordBank.css";

type ErrorKey = AddPanelErrorKey | "wordBankUpdateFailed" | "wordBankDeleteFailed" | "wordBankGroupSaveFailed";

const FILTER_LABEL: Record<WordBankFilter, keyof Dictionary> = {
  week: "wordBankThisWeek",
  not_learned: "wordBankNotLearned",
  learned: "wordBankLearned",
  needs_practice: "needsPractice",
  mine: "wordBankMine",
  groups: "wordBankGroups",
  all: "wordBankAll",
};

const isAbort = (failure: unknown) => errorCodeOf(failure) === "aborted";

export function WordBankScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const [searchParams] = useSearchParams();
  const accountId = useAccountId();
  const direction = useTextDirection();
  const hosted = isCloudMode();

  const [view, setView] = useState<WordBankView>(() => initialView(searchParams.get("filter")));
  const [rows, setRows] = useState<WordBankRow[]>([]);
  const [total, setTotal] = useState(0);
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [meter, setMeter] = useState({ learned: 0, total: 0 });
  const [meterRevision, setMeterRevision] = useState(0);
  const [groups, setGroups] = useState<WordGroup[]>([]);
  // A failed group list shows in the groups list itself, not as an empty one.
  const [groupsFailed, setGroupsFailed] = useState(false);
  const [groupsRevision, setGroupsRevision] = useState(0);
  const [error, setError] = useState<ErrorKey | null>(null);
  const [notice, setNotice] = useState<"wordBankImportComplete" | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [composerOpen, setComposerOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [renameOpen, setRenameOpen] = useState(false);
  const [confirmingGroupDelete, setConfirmingGroupDelete] = useState(false);
  const [groupName, setGroupName] = useState("");
  const [groupColor, setGroupColor] = useState<WordGroupColor | null>(null);
  const [groupError, setGroupError] = useState<GroupErrorKey | null>(null);

  // Answers to any request but the newest are dropped.
  const requests = useRef(0);
  // Set while a further page is on its way, so that the sentinel asks once.
  const loadingGuard = useRef(false);
  const viewNow = useRef(view);
  viewNow.current = view;
  const rowsNow = useRef(rows);
  rowsNow.current = rows;

  const sentinel = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const addClose = useRef<HTMLButtonElement>(null);
  const deleteCancel = useRef<HTMLButtonElement>(null);
  const composerName = useRef<HTMLInputElement>(null);
  const renameName = useRef<HTMLInputElement>(null);
  const addFocus = useDialogFocusReturn(addOpen, addClose, addButton);
  const deleteFocus = useDialogFocusReturn(deletingId !== null, deleteCancel, searchField);

  const weekView = isWeekView(view);
  const groupsList = isGroupsList(view);
  const groupView = isGroupView(view);
  const openGroup = groupView ? (groups.find((group) => group.id === view.groupId) ?? null) : null;

  const closeGroupPanels = () => {
    setComposerOpen(false);
    setPickerOpen(false);
    setRenameOpen(false);
    setConfirmingGroupDelete(false);
    setGroupError(null);
  };

  const forgetListing = () => {
    requests.current += 1;
    loadingGuard.current = false;
    setLoadingMore(false);
    setRows([]);
    setTotal(0);
  };

  const changeView = (change: (view: WordBankView) => WordBankView) => {
    forgetListing();
    setError(null);
    closeGroupPanels();
    setSelection(new Set());
    setView(change);
  };
  // For the listing's late failure: the load itself must not restart on every render.
  const changeViewNow = useRef(changeView);
  changeViewNow.current = changeView;

  // After an edit: the same view from its start, and the week meter again; selection and notice stay.
  const reloadListing = () => {
    forgetListing();
    setView(reloaded);
    setMeterRevision((n) => n + 1);
  };

  const refreshGroups = () => setGroupsRevision((n) => n + 1);

  // ---- Loading ----

  useEffect(() => {
    if (accountId === null) {
      requests.current += 1;
      return;
    }
    if (isGroupsList(view)) {
      requests.current += 1;
      setRows([]);
      setTotal(0);
      setError(null);
      return;
    }
    const request = ++requests.current;
    const controller = new AbortController();
    const current = () => request === requests.current && !controller.signal.aborted;
    setError(null);
    (async () => {
      let weekKey: string | undefined;
      if (isWeekView(view)) {
        weekKey = weekKeyFor();
        await getWeeklySet(accountId, weekKey);
        if (!current()) return;
      }
      const answer = await listWordBank(
        accountId,
        listingFilter(view),
        view.search,
        view.after === null ? view.page * WORD_BANK_PAGE_SIZE : 0,
        WORD_BANK_PAGE_SIZE,
        weekKey,
        // The week view shows the whole weekly set: its level chips are hidden.
        isWeekView(view) ? [] : view.levels,
        view.sort,
        controller.signal,
        isGroupView(view) ? view.groupId! : undefined,
        view.after ?? undefined,
      );
      if (request !== requests.current) return;
      setRows((loaded) => (view.page === 0 ? answer.rows : appendUniqueRows(loaded, answer.rows)));
      setTotal(answer.total);
      loadingGuard.current = false;
      setLoadingMore(false);
    })().catch((failure: unknown) => {
      if (request !== requests.current || controller.signal.aborted || isAbort(failure)) return;
      loadingGuard.current = false;
      setLoadingMore(false);
      if (errorCodeOf(failure) === "word_group_not_found") {
        refreshGroups();
        changeViewNow.current((v) => withGroup(v, null));
        return;
      }
      setError("wordBankLoadFailed");
    });
    return () => controller.abort();
  }, [accountId, view]);

  useEffect(() => {
    if (accountId === null || !weekView) return;
    let live = true;
    (async () => {
      const weekKey = weekKeyFor();
      await getWeeklySet(accountId, weekKey);
      const list = await listWordBank(accountId, "week", "", 0, WEEK_METER_LIMIT, weekKey);
      if (live) setMeter({ learned: list.rows.filter((row) => row.learned).length, total: list.total });
    })().catch(() => {
      // The meter keeps what it showed.
    });
    return () => {
      live = false;
    };
  }, [accountId, weekView, meterRevision]);

  useEffect(() => {
    if (accountId === null || !hosted) return;
    let live = true;
    listWordGroups(accountId).then(
      (answer) => {
        if (!live) return;
        setGroups(answer.groups);
        setGroupsFailed(false);
      },
      () => {
        if (!live) return;
        setGroups([]);
        setGroupsFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [accountId, hosted, groupsRevision]);

  // Paging: the sentinel after the grid asks for the next page once it scrolls into view.
  // Rows that a mark moved out of the view stay shown but are not counted against the listing's total.
  const listedRows = rows.filter((row) => matchesMarks(view.filter, row)).length;
  const morePages = !weekView && !groupsList && listedRows < total;
  useEffect(() => {
    const target = sentinel.current;
    if (!target || !morePages || loadingMore || typeof IntersectionObserver === "undefined") return;
    const forView = view;
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      if (viewNow.current !== forView || loadingGuard.current) return;
      loadingGuard.current = true;
      setLoadingMore(true);
      const last = rowsNow.current[rowsNow.current.length - 1];
      setView((v) => (v === forView ? nextPage(v, last?.id ?? null) : v));
    });
    observer.observe(target);
    return () => observer.disconnect();
  }, [view, morePages, loadingMore, rows.length]);

  // The group panels follow the selection: none left closes them, another count closes the rename editor.
  const selectedCount = selection.size;
  const lastCount = useRef(selectedCount);
  useEffect(() => {
    if (selectedCount === 0) {
      setComposerOpen(false);
      setPickerOpen(false);
      setGroupError(null);
    } else if (selectedCount !== lastCount.current) {
      setRenameOpen(false);
    }
    lastCount.current = selectedCount;
  }, [selectedCount]);

  useEffect(() => {
    if (composerOpen) composerName.current?.focus();
  }, [composerOpen]);
  useEffect(() => {
    if (renameOpen) renameName.current?.focus();
  }, [renameOpen]);

  // ---- Selection and marks ----

  const toggle = (id: string) =>
    setSelection((selected) => {
      const next = new Set(selected);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const selectedRows = rows.filter((row) => selection.has(row.id));
  const canMarkLearned = selectedRows.some((row) => !row.learned) || selectedRows.length < selection.size;
  const canMarkUnlearned = selectedRows.some((row) => row.learned);

  const mark = async (learned: boolean) => {
    if (accountId === null || selection.size === 0 || busy) return;
    setError(null);
    setBusy(true);
    const ids = [...selection];
    try {
      await Promise.all(ids.map((id) => setWordLearned(accountId, id, learned)));
    } catch {
      setError("wordBankUpdateFailed");
      return;
    } finally {
      setBusy(false);
    }
    const marked = (row: WordBankRow) => (selection.has(row.id) ? { ...row, learned, needs_practice: learned ? false : row.needs_practice } : row);
    const selected = rows.filter((row) => selection.has(row.id));
    const changed = selected.filter((row) => row.learned !== learned).length;
    const listed = (list: WordBankRow[]) => list.filter((row) => matchesMarks(view.filter, row)).length;
    // The total follows the words that left or rejoined the view, so that paging on neither skips nor stops early.
    const moved = listed(selected.map(marked)) - listed(selected);
    setRows((loaded) => loaded.map(marked));
    setTotal((count) => Math.max(0, count + moved));
    if (weekView) setMeter((m) => ({ ...m, learned: Math.max(0, m.learned + (learned ? changed : -changed)) }));
    setSelection(new Set());
  };

  const resetOverride = async (id: string) => {
    if (accountId === null || busy) return;
    setError(null);
    setBusy(true);
    try {
      await setWordOverride(accountId, id, null);
      reloadListing();
    } catch {
      setError("wordBankUpdateFailed");
    } finally {
      setBusy(false);
    }
  };

  const confirmDelete = async (id: string) => {
    if (accountId === null || busy) return;
    setBusy(true);
    try {
      await deleteWord(accountId, id);
      setDeletingId(null);
      setSelection((selected) => {
        const next = new Set(selected);
        next.delete(id);
        return next;
      });
      refreshGroups();
      reloadListing();
    } catch {
      setError("wordBankDeleteFailed");
    } finally {
      setBusy(false);
    }
  };

  // ---- Groups ----

  const groupChange = async (change: () => Promise<void>, onNameTaken?: () => void) => {
    if (accountId === null || busy) return;
    setBusy(true);
    try {
      await change();
    } catch (failure) {
      if (onNameTaken && errorCodeOf(failure) === "duplicate_group_name") onNameTaken();
      else setError("wordBankGroupSaveFailed");
    } finally {
      setBusy(false);
    }
  };

  const createGroup = () => {
    if (accountId === null) return;
    if (selection.size === 0) return setGroupError("wordBankGroupNeedsWords");
    const name = trimWhiteSpace(groupName);
    if (name === "") return setGroupError("wordBankGroupNameRequired");
    setGroupError(null);
    setError(null);
    void groupChange(
      async () => {
        await createWordGroup(accountId, name, [...selection], groupColor);
        setComposerOpen(false);
        setGroupName("");
        setGroupColor(null);
        setSelection(new Set());
        refreshGroups();
      },
      () => setGroupError("wordBankGroupNameTaken"),
    );
  };

  const addToGroup = (group: WordGroup) => {
    if (accountId === null || selection.size === 0) return;
    setError(null);
    void groupChange(async () => {
      await addWordsToGroup(accountId, group.id, [...selection]);
      setPickerOpen(false);
      setSelection(new Set());
      refreshGroups();
    });
  };

  const removeFromGroup = () => {
    const groupId = view.groupId;
    if (accountId === null || groupId === null || selection.size === 0) return;
    setError(null);
    void groupChange(async () => {
      const answer = await removeWordsFromGroup(accountId, groupId, [...selection]);
      setSelection(new Set());
      refreshGroups();
      if ((answer as { deleted?: unknown } | null)?.deleted === true) changeView((v) => withGroup(v, null));
      else reloadListing();
    });
  };

  const renameGroup = () => {
    const groupId = view.groupId;
    if (accountId === null || groupId === null) return;
    const name = trimWhiteSpace(groupName);
    if (name === "") return setGroupError("wordBankGroupNameRequired");
    setGroupError(null);
    void groupChange(
      async () => {
        await renameWordGroup(accountId, groupId, name);
        setRenameOpen(false);
        setGroupName("");
        refreshGroups();
      },
      () => setGroupError("wordBankGroupNameTaken"),
    );
  };

  const colorGroup = (color: WordGroupColor | null) => {
    const groupId = view.groupId;
    if (accountId === null || groupId === null) return;
    void groupChange(async () => {
      await setWordGroupColor(accountId, groupId, color);
      refreshGroups();
    });
  };

  const deleteGroup = () => {
    const groupId = view.groupId;
    if (accountId === null || groupId === null) return;
    void groupChange(async () => {
      await deleteWordGroup(accountId, groupId);
      setConfirmingGroupDelete(false);
      refreshGroups();
      changeView((v) => withGroup(v, null));
    });
  };

  // ---- Layout ----

  const filters = WORD_BANK_FILTERS.filter((filter) => filter !== "groups" || hosted);

  const heroText = () => {
    if (groupsList) return <p className="lead">{t.wordBankGroupsLead}</p>;
    if (groupView && openGroup)
      return (
        <p className="lead wordbank-group-heading">
          <GroupSign color={openGroup.color} />
          <strong>{openGroup.name}</strong>
        </p>
      );
    if (weekView)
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
  };

  const wordCard = (row: WordBankRow) => {
    const selected = selection.has(row.id);
    const own = row.source === "user";
    const waiting = deletingId === row.id;
    return (
      <article key={row.id} className={["wordbank-word", row.learned && "learned", selected && "selected"].filter(Boolean).join(" ")}>
        <button
          type="button"
          className="wordbank-word-main"
          aria-pressed={selected}
          aria-label={t.wordBankSelectWord(row.english)}
          onClick={() => toggle(row.id)}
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
        {(row.has_override || own) && (
          <div className="wordbank-word-actions">
            {row.has_override && !own && (
              <button type="button" className="secondary" disabled={busy} onClick={() => void resetOverride(row.id)}>
                {t.resetToNolvex}
              </button>
            )}
            {own && waiting && (
              <button ref={deleteCancel} type="button" className="secondary" onClick={() => setDeletingId(null)}>
                {t.cancel}
              </button>
            )}
            {own && (
              <button
                type="button"
                className="secondary"
                disabled={busy}
                onClick={(event) => {
                  if (waiting) return void confirmDelete(row.id);
                  deleteFocus.captureOpener(event.currentTarget);
                  setError(null);
                  setDeletingId(row.id);
                }}
              >
                {t.deleteWord}
              </button>
            )}
          </div>
        )}
      </article>
    );
  };

  return (
    <AppFrame module="exam">
      <main className="exam-workspace wordbank-workspace">
        <section className="exam-hero wordbank-hero">
          <div>
            <p className="eyebrow">{t.flashcardsTemplate}</p>
            <h1>{t.wordBank}</h1>
            {heroText()}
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
          {!groupsList && (
            <input
              ref={searchField}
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

        {groupView && (
          <GroupChrome
            group={openGroup}
            renameOpen={renameOpen}
            confirmingDelete={confirmingGroupDelete}
            name={groupName}
            groupError={groupError}
            busy={busy}
            renameInput={renameName}
            onBack={() => changeView((v) => withGroup(v, null))}
            onOpenRename={() => {
              setGroupName(openGroup?.name ?? "");
              setGroupError(null);
              setConfirmingGroupDelete(false);
              setRenameOpen(true);
            }}
            onCloseRename={() => {
              setRenameOpen(false);
              setGroupError(null);
            }}
            onName={setGroupName}
            onRename={renameGroup}
            onColor={colorGroup}
            onAskDelete={(open) => {
              if (open) setRenameOpen(false);
              setConfirmingGroupDelete(open);
            }}
            onDelete={deleteGroup}
          />
        )}

        {!weekView && !groupsList && (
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
              <span className="muted wordbank-count">{t.wordBankShowing(listedRows, total)}</span>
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
        )}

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
          <div className="wordbank-selection-bar">
            <span>
              {t.wordBankSelected(selection.size)}
              {hosted && composerOpen && (
                <>
                  {" · "}
                  <span className="muted">{t.wordBankSaveAsGroupHint}</span>
                </>
              )}
            </span>
            <div className="wordbank-selection-actions">
              {canMarkLearned && (
                <button type="button" className="primary" disabled={busy} onClick={() => void mark(true)}>
                  {t.markSelectedLearned}
                </button>
              )}
              {canMarkUnlearned && (
                <button type="button" className="secondary" disabled={busy} onClick={() => void mark(false)}>
                  {t.markSelectedUnlearned}
                </button>
              )}
              {hosted && !composerOpen && (
                <button
                  type="button"
                  className="secondary"
                  onClick={() => {
                    setPickerOpen(false);
                    setComposerOpen(true);
                  }}
                >
                  {t.wordBankSaveAsGroup}
                </button>
              )}
              {hosted && groups.length > 0 && (
                <button
                  type="button"
                  className="secondary"
                  onClick={() => {
                    setComposerOpen(false);
                    setPickerOpen(true);
                  }}
                >
                  {t.wordBankAddToGroup}
                </button>
              )}
              {hosted && groupView && (
                <button type="button" className="secondary" disabled={busy} onClick={removeFromGroup}>
                  {t.wordBankRemoveFromGroup}
                </button>
              )}
              <button type="button" className="secondary" onClick={() => setSelection(new Set())}>
                {t.clearSelection}
              </button>
            </div>
          </div>
        )}

        {hosted && composerOpen && (
          <GroupComposer
            name={groupName}
            color={groupColor}
            groupError={groupError}
            busy={busy}
            nameInput={composerName}
            onName={setGroupName}
            onColor={setGroupColor}
            onCreate={createGroup}
            onCancel={() => {
              setComposerOpen(false);
              setGroupError(null);
            }}
          />
        )}
        {hosted && pickerOpen && <GroupPicker groups={groups} busy={busy} onPick={addToGroup} onCancel={() => setPickerOpen(false)} />}

        <section className={`wordbank-grid ${weekView || groupsList ? "week" : "browse"}`} aria-live="polite">
          {groupsList && groupsFailed ? (
            <p className="field-error" role="alert">
              {t.wordBankLoadFailed}
            </p>
          ) : groupsList ? (
            <GroupCards groups={groups} onOpen={(group) => changeView((v) => withGroup(v, group.id))} />
          ) : rows.length > 0 ? (
            rows.map(wordCard)
          ) : (
            <p className="muted">{t[emptyTextKey(view)]}</p>
          )}
          {/* Inside the grid, which scrolls by itself: after it, the sentinel would always be in view. */}
          {morePages && (
            <div ref={sentinel} className="wordbank-sentinel">
              {loadingMore && (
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
