// The word bank screen's state, one hook per concern: the listing (view, rows, paging), the week meter, the
// word groups, the selection, the group panels, and the edits that change words and groups.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorCodeOf } from "../foundation/account-service/cloudErrors";
import { trimWhiteSpace } from "../foundation/exam/whiteSpace";
import {
  addWordsToGroup,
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
import type { AddPanelErrorKey } from "./WordBankAddPanel";
import {
  appendUniqueRows,
  initialView,
  isGroupsList,
  isGroupView,
  isWeekView,
  listingFilter,
  matchesMarks,
  nextPage,
  reloaded,
  WEEK_METER_LIMIT,
  WORD_BANK_PAGE_SIZE,
  type WordBankView,
} from "./wordBankView";
import type { GroupErrorKey } from "./WordGroupControls";

export type WordBankErrorKey = AddPanelErrorKey | "wordBankUpdateFailed" | "wordBankDeleteFailed" | "wordBankGroupSaveFailed";

const isAbort = (failure: unknown) => errorCodeOf(failure) === "aborted";

/**
 * The listing of the view: loads it whenever the view changes (the newest request wins), and asks for the next
 * page once the sentinel after the grid scrolls into view. `onGroupGone` runs when the open group no longer exists.
 */
export function useWordBankListing(accountId: string | null, initialFilter: string | null, onGroupGone: () => void) {
  const [view, setView] = useState<WordBankView>(() => initialView(initialFilter));
  const [rows, setRows] = useState<WordBankRow[]>([]);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<WordBankErrorKey | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);

  // Answers to any request but the newest are dropped.
  const requests = useRef(0);
  // Set while a further page is on its way, so that the sentinel asks once.
  const loadingGuard = useRef(false);
  const viewNow = useRef(view);
  viewNow.current = view;
  const rowsNow = useRef(rows);
  rowsNow.current = rows;
  // For the listing's late failure: the load itself must not restart on every render.
  const groupGone = useRef(onGroupGone);
  groupGone.current = onGroupGone;
  const sentinel = useRef<HTMLDivElement>(null);

  const forget = () => {
    requests.current += 1;
    loadingGuard.current = false;
    setLoadingMore(false);
    setRows([]);
    setTotal(0);
  };

  // Asked for as soon as the view is committed, before the page is drawn: a page that waited for the frame
  // after would come a frame later.
  useLayoutEffect(() => {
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
        groupGone.current();
        return;
      }
      setError("wordBankLoadFailed");
    });
    return () => controller.abort();
  }, [accountId, view]);

  // Rows that a mark moved out of the view stay shown until the next load. `total` counts the listing's rows
  // as the store now has them, so that paging on neither skips nor stops early; the count on screen also
  // counts the rows that left, so that it is the number of rows the learner sees.
  const listedRows = rows.filter((row) => matchesMarks(view.filter, row)).length;
  const morePages = !isWeekView(view) && !isGroupsList(view) && listedRows < total;
  const shownTotal = total + rows.length - listedRows;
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

  return {
    view,
    rows,
    total,
    error,
    setError,
    loadingMore,
    shownTotal,
    morePages,
    sentinel,
    /** A new view, from its start. */
    change(change: (view: WordBankView) => WordBankView) {
      forget();
      setError(null);
      setView(change);
    },
    /** The same view from its start, after an edit. */
    reload() {
      forget();
      setView(reloaded);
    },
    /** Marks the rows of `ids` learned or not; the total follows the words that left or rejoined the view. */
    applyMark(ids: ReadonlySet<string>, learned: boolean): number {
      const marked = (row: WordBankRow) => (ids.has(row.id) ? { ...row, learned, needs_practice: learned ? false : row.needs_practice } : row);
      const selected = rows.filter((row) => ids.has(row.id));
      const changed = selected.filter((row) => row.learned !== learned).length;
      const listed = (list: WordBankRow[]) => list.filter((row) => matchesMarks(view.filter, row)).length;
      // So that paging on neither skips nor stops early.
      const moved = listed(selected.map(marked)) - listed(selected);
      setRows((loaded) => loaded.map(marked));
      setTotal((count) => Math.max(0, count + moved));
      return changed;
    },
  };
}

export type WordBankListing = ReturnType<typeof useWordBankListing>;

/** This week's learned words out of the weekly set, shown in the week view. */
export function useWeekMeter(accountId: string | null, weekView: boolean) {
  const [meter, setMeter] = useState({ learned: 0, total: 0 });
  const [revision, setRevision] = useState(0);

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
  }, [accountId, weekView, revision]);

  return {
    meter,
    refresh: () => setRevision((n) => n + 1),
    addLearned: (count: number) => setMeter((m) => ({ ...m, learned: Math.max(0, m.learned + count) })),
  };
}

/** The account's word groups (hosted mode). A failed list shows in the groups list itself, not as an empty one. */
export function useWordGroups(accountId: string | null, hosted: boolean) {
  const [groups, setGroups] = useState<WordGroup[]>([]);
  const [failed, setFailed] = useState(false);
  const [revision, setRevision] = useState(0);

  useEffect(() => {
    if (accountId === null || !hosted) return;
    let live = true;
    listWordGroups(accountId).then(
      (answer) => {
        if (!live) return;
        setGroups(answer.groups);
        setFailed(false);
      },
      () => {
        if (!live) return;
        setGroups([]);
        setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [accountId, hosted, revision]);

  return { groups, failed, refresh: () => setRevision((n) => n + 1) };
}

/**
 * An object of functions that keeps its identity for the component's whole life, each calling the function of
 * the same name from the latest render: children that take it need not draw again when the component does.
 */
export function useSteadyActions<T extends { [K in keyof T]: (...args: never[]) => unknown }>(latest: T): T {
  const current = useRef(latest);
  current.current = latest;
  const [steady] = useState(() => {
    const call = (name: keyof T) => (...args: never[]) => current.current[name](...args);
    return Object.fromEntries(Object.keys(latest).map((name) => [name, call(name as keyof T)])) as T;
  });
  return steady;
}

/** The selected words, by id. */
export function useWordSelection() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  return {
    selection,
    toggle: (id: string) =>
      setSelection((selected) => {
        const next = new Set(selected);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    remove: (id: string) =>
      setSelection((selected) => {
        const next = new Set(selected);
        next.delete(id);
        return next;
      }),
    clear: () => setSelection(new Set()),
  };
}

export type WordSelection = ReturnType<typeof useWordSelection>;

/**
 * The group panels: the composer, the picker, the open group's rename editor and delete confirmation, with the
 * name and colour being edited. They follow the selection: none left closes the composer and picker, another
 * count closes the rename editor. An editor that opens takes the focus.
 */
export function useGroupPanels(selectedCount: number) {
  const [composerOpen, setComposerOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [renameOpen, setRenameOpen] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [name, setName] = useState("");
  const [color, setColor] = useState<WordGroupColor | null>(null);
  const [groupError, setGroupError] = useState<GroupErrorKey | null>(null);
  const composerName = useRef<HTMLInputElement>(null);
  const renameName = useRef<HTMLInputElement>(null);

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

  return {
    composerOpen,
    pickerOpen,
    renameOpen,
    confirmingDelete,
    name,
    color,
    groupError,
    composerName,
    renameName,
    setName,
    setColor,
    setGroupError,
    closeAll() {
      setComposerOpen(false);
      setPickerOpen(false);
      setRenameOpen(false);
      setConfirmingDelete(false);
      setGroupError(null);
    },
    openComposer() {
      setPickerOpen(false);
      setComposerOpen(true);
    },
    closeComposer() {
      setComposerOpen(false);
      setGroupError(null);
    },
    /** After a group was made of the selection. */
    composed() {
      setComposerOpen(false);
      setName("");
      setColor(null);
    },
    openPicker() {
      setComposerOpen(false);
      setPickerOpen(true);
    },
    closePicker: () => setPickerOpen(false),
    openRename(currentName: string) {
      setName(currentName);
      setGroupError(null);
      setConfirmingDelete(false);
      setRenameOpen(true);
    },
    closeRename() {
      setRenameOpen(false);
      setGroupError(null);
    },
    renamed() {
      setRenameOpen(false);
      setName("");
    },
    askDelete(open: boolean) {
      if (open) setRenameOpen(false);
      setConfirmingDelete(open);
    },
    deleted: () => setConfirmingDelete(false),
  };
}

export type GroupPanels = ReturnType<typeof useGroupPanels>;

interface EditContext {
  accountId: string | null;
  listing: WordBankListing;
  selection: WordSelection;
  panels: GroupPanels;
  weekView: boolean;
  addLearned(count: number): void;
  refreshGroups(): void;
  /** The same view from its start, and the week meter again; selection and notice stay. */
  reloadListing(): void;
  /** Leaves the open group for the groups list. */
  leaveGroup(): void;
}

/** The edits of words and groups; one runs at a time (`busy`). `deletingId` is the own word asking to be deleted. */
export function useWordBankEdits(context: EditContext) {
  const { accountId, listing, panels, weekView, addLearned, refreshGroups, reloadListing, leaveGroup } = context;
  const { selection } = context.selection;
  const { setError } = listing;
  const [busy, setBusy] = useState(false);
  const [deletingId, setDeletingId] = useState<string | null>(null);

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
    const changed = listing.applyMark(selection, learned);
    if (weekView) addLearned(learned ? changed : -changed);
    context.selection.clear();
  };

  /** Answers whether the word was reset (and the listing reloaded). */
  const resetOverride = async (id: string): Promise<boolean> => {
    if (accountId === null || busy) return false;
    setError(null);
    setBusy(true);
    try {
      await setWordOverride(accountId, id, null);
      reloadListing();
      return true;
    } catch {
      setError("wordBankUpdateFailed");
      return false;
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
      context.selection.remove(id);
      refreshGroups();
      reloadListing();
    } catch {
      setError("wordBankDeleteFailed");
    } finally {
      setBusy(false);
    }
  };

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

  const nameTaken = () => panels.setGroupError("wordBankGroupNameTaken");

  const createGroup = () => {
    if (accountId === null) return;
    if (selection.size === 0) return panels.setGroupError("wordBankGroupNeedsWords");
    const name = trimWhiteSpace(panels.name);
    if (name === "") return panels.setGroupError("wordBankGroupNameRequired");
    panels.setGroupError(null);
    setError(null);
    void groupChange(async () => {
      await createWordGroup(accountId, name, [...selection], panels.color);
      panels.composed();
      context.selection.clear();
      refreshGroups();
    }, nameTaken);
  };

  const addToGroup = (group: WordGroup) => {
    if (accountId === null || selection.size === 0) return;
    setError(null);
    void groupChange(async () => {
      await addWordsToGroup(accountId, group.id, [...selection]);
      panels.closePicker();
      context.selection.clear();
      refreshGroups();
    });
  };

  const groupId = listing.view.groupId;

  const removeFromGroup = () => {
    if (accountId === null || groupId === null || selection.size === 0) return;
    setError(null);
    void groupChange(async () => {
      const answer = await removeWordsFromGroup(accountId, groupId, [...selection]);
      context.selection.clear();
      refreshGroups();
      if ((answer as { deleted?: unknown } | null)?.deleted === true) leaveGroup();
      else reloadListing();
    });
  };

  const renameGroup = () => {
    if (accountId === null || groupId === null) return;
    const name = trimWhiteSpace(panels.name);
    if (name === "") return panels.setGroupError("wordBankGroupNameRequired");
    panels.setGroupError(null);
    void groupChange(async () => {
      await renameWordGroup(accountId, groupId, name);
      panels.renamed();
      refreshGroups();
    }, nameTaken);
  };

  const colorGroup = (color: WordGroupColor | null) => {
    if (accountId === null || groupId === null) return;
    void groupChange(async () => {
      await setWordGroupColor(accountId, groupId, color);
      refreshGroups();
    });
  };

  const deleteGroup = () => {
    if (accountId === null || groupId === null) return;
    void groupChange(async () => {
      await deleteWordGroup(accountId, groupId);
      panels.deleted();
      refreshGroups();
      leaveGroup();
    });
  };

  return {
    busy,
    deletingId,
    askDelete: (id: string | null) => setDeletingId(id),
    mark,
    resetOverride,
    confirmDelete,
    createGroup,
    addToGroup,
    removeFromGroup,
    renameGroup,
    colorGroup,
    deleteGroup,
  };
}

export type WordBankEdits = ReturnType<typeof useWordBankEdits>;
