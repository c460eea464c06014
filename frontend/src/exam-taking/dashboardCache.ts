// What the exam screens showed last, so that they open with it at once while their loads run. One entry per
// cache, for the account that was loaded last; a reader answers null for any other account, so a switch of
// account never shows the previous learner's figures. Kept for the life of the page, never persisted.
import type { StoredExam } from "../platform";
import { listUnstartedExams, type AttemptListEntry } from "../foundation/exam/attemptRepository";
import type { ProgressSnapshot } from "./progressSummary";

export interface WeeklyWordsProgress {
  learned: number;
  total: number;
}

export interface DashboardPrefsEntry {
  accountId: string;
  englishFocus: boolean;
  /** This week's words; null while unknown or without the English focus. */
  progress: WeeklyWordsProgress | null;
  showGradeDescriptions: boolean;
}

interface Entry<T> {
  accountId: string;
  value: T;
}

function accountCache<T>() {
  let entry: Entry<T> | null = null;
  return {
    read: (accountId: string): T | null => (entry !== null && entry.accountId === accountId ? entry.value : null),
    write: (accountId: string, value: T) => {
      entry = { accountId, value };
    },
  };
}

const dashboardPrefsCache = accountCache<DashboardPrefsEntry>();
const savedExamsCache = accountCache<StoredExam[]>();
const progressCache = accountCache<ProgressSnapshot>();
const previousTestsCache = accountCache<AttemptListEntry[]>();

export const cachedDashboardPrefs = dashboardPrefsCache.read;
export const cachedSavedExams = savedExamsCache.read;
export const cachedProgress = progressCache.read;
export const cachedPreviousTests = previousTestsCache.read;

export const rememberDashboardPrefs = (entry: DashboardPrefsEntry) => dashboardPrefsCache.write(entry.accountId, entry);
export const rememberSavedExams = savedExamsCache.write;
export const rememberProgress = progressCache.write;
export const rememberPreviousTests = previousTestsCache.write;

/** The saved exams, with one more try at once after a failure; the second failure is passed on. */
export async function listUnstartedExamsWithRetry(accountId: string): Promise<StoredExam[]> {
  try {
    return await listUnstartedExams(accountId);
  } catch {
    return listUnstartedExams(accountId);
  }
}
