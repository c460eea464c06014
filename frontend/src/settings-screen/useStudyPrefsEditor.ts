// The settings screen's working copy of the study preferences: loaded once when the screen opens; the
// grade scale and the descriptions switch are applied together, English focus is saved at each toggle.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AccountPrefs } from "../platform";
import { DEFAULT_GRADE_SCALE } from "../foundation/exam/examModel";
import { loadAccountPrefs, saveAccountPrefs } from "../foundation/settings/settingsRepository";

/** Five whole numbers from 1 to 99, each above the one before: what the screen lets the learner apply. */
export function isValidGradeScale(scale: readonly number[]): boolean {
  return (
    scale.length === DEFAULT_GRADE_SCALE.length &&
    scale.every((v, i) => Number.isInteger(v) && v >= 1 && v <= 99 && (i === 0 || v > scale[i - 1]))
  );
}

function defaults(): AccountPrefs {
  return { englishFocus: false, gradeScale: [...DEFAULT_GRADE_SCALE], showGradeDescriptions: false };
}

export function useStudyPrefsEditor(accountId: string | null) {
  const [prefs, setPrefs] = useState<AccountPrefs>(defaults);
  // The fields as typed: an emptied field reads as 0 in the scale but stays empty on screen.
  const [fields, setFields] = useState<string[]>(() => DEFAULT_GRADE_SCALE.map(String));
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedNote, setSavedNote] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [focusFailed, setFocusFailed] = useState(false);
  // What the account holds as far as this screen knows: the English focus toggle sends this with only the
  // switch changed, so edits of the scale that were never applied are never saved by it.
  const stored = useRef<AccountPrefs | null>(null);
  // One save at a time: two in flight could land in either order.
  const busy = useRef(false);
  const open = useRef(true);
  const initialAccount = useRef(accountId);

  useEffect(() => {
    let live = true;
    open.current = true;
    const id = initialAccount.current;
    if (id !== null) {
      loadAccountPrefs(id).then(
        (loadedPrefs) => {
          if (!live) return;
          stored.current = loadedPrefs;
          setPrefs(loadedPrefs);
          setFields(loadedPrefs.gradeScale.map(String));
          setLoaded(true);
        },
        () => live && setLoadFailed(true),
      );
    }
    return () => {
      live = false;
      open.current = false;
    };
  }, []);

  const editThreshold = useCallback((index: number, text: string) => {
    setFields((current) => current.map((field, i) => (i === index ? text : field)));
    setPrefs((current) => ({
      ...current,
      gradeScale: current.gradeScale.map((value, i) => (i === index ? (text.trim() === "" ? 0 : Number(text)) : value)),
    }));
    setSavedNote(false);
  }, []);

  const toggleDescriptions = useCallback(() => {
    setPrefs((current) => ({ ...current, showGradeDescriptions: !current.showGradeDescriptions }));
    setSavedNote(false);
  }, []);

  const toggleEnglishFocus = useCallback(async () => {
    const base = stored.current;
    if (accountId === null || !loaded || base === null || busy.current) return;
    busy.current = true;
    setFocusFailed(false);
    const sent: AccountPrefs = { ...base, englishFocus: !base.englishFocus };
    try {
      await saveAccountPrefs(accountId, sent);
      stored.current = sent;
      if (open.current) setPrefs((current) => ({ ...current, englishFocus: sent.englishFocus }));
    } catch {
      if (open.current) setFocusFailed(true);
    } finally {
      busy.current = false;
    }
  }, [accountId, loaded]);

  const valid = isValidGradeScale(prefs.gradeScale);

  const apply = useCallback(async () => {
    if (accountId === null || !loaded || !valid || busy.current) return;
    busy.current = true;
    setSaving(true);
    setSavedNote(false);
    setSaveFailed(false);
    const sent = prefs;
    try {
      await saveAccountPrefs(accountId, sent);
      stored.current = sent;
      if (open.current) setSavedNote(true);
    } catch {
      if (open.current) setSaveFailed(true);
    } finally {
      busy.current = false;
      if (open.current) setSaving(false);
    }
  }, [accountId, loaded, valid, prefs]);

  return {
    prefs,
    fields,
    loaded,
    loadFailed,
    saving,
    savedNote,
    saveFailed,
    focusFailed,
    valid,
    canSave: accountId !== null && loaded,
    editThreshold,
    toggleDescriptions,
    toggleEnglishFocus,
    apply,
  };
}

export type StudyPrefsEditor = ReturnType<typeof useStudyPrefsEditor>;
