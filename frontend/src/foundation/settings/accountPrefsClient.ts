// The account's study preferences: from the account service's profile route in hosted mode, from the core
// in local mode; always normalised on the way in, sent as given on the way out.
import { invoke, type AccountPrefs } from "../../platform";
import { studyRequest } from "../account-service/cloudStudyClient";
import { DEFAULT_GRADE_SCALE } from "../exam/examModel";
import { isCloudMode } from "../mode";

const PROFILE_PATH = "/v1/study/settings/profile";

export function fetchProfilePrefs(): Promise<unknown> {
  return studyRequest(PROFILE_PATH);
}

export function saveProfilePrefs(prefs: AccountPrefs): Promise<unknown> {
  return studyRequest(PROFILE_PATH, { method: "POST", body: { prefs } });
}

function acceptedScale(raw: unknown): number[] | null {
  if (!Array.isArray(raw)) return null;
  const values = raw.filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  if (values.length !== DEFAULT_GRADE_SCALE.length) return null;
  const fits = values.every((v, i) => v >= 1 && v <= 99 && (i === 0 || v > values[i - 1]));
  return fits ? values : null;
}

/** Any value as preferences: switches on only when stored as true, a scale only when it holds. */
export function normalizeAccountPrefs(raw: unknown): AccountPrefs {
  const value = (typeof raw === "object" && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  return {
    englishFocus: value.englishFocus === true,
    gradeScale: acceptedScale(value.gradeScale) ?? [...DEFAULT_GRADE_SCALE],
    showGradeDescriptions: value.showGradeDescriptions === true,
  };
}

export async function loadAccountPrefs(accountId: string): Promise<AccountPrefs> {
  if (isCloudMode()) return normalizeAccountPrefs(await fetchProfilePrefs());
  return normalizeAccountPrefs(await invoke("get_account_prefs", { accountId }));
}

export async function saveAccountPrefs(accountId: string, prefs: AccountPrefs): Promise<void> {
  if (isCloudMode()) await saveProfilePrefs(prefs);
  else await invoke("set_account_prefs", { accountId, json: prefs });
}
