// The device's copies of hosted attempts, kept by the core per account and attempt. They exist only in the
// desktop build with hosted mode on; anywhere else every function here does nothing.
import { invoke } from "../../platform";
import { isDesktopCloudMode } from "../mode";

/** A copy as stored: the attempt record as last known here, `id` and `account_id` among its keys. */
export type ClaimedSitting = Record<string, unknown> & { id: string; account_id?: unknown };

const isSitting = (value: unknown): value is ClaimedSitting =>
  typeof value === "object" && value !== null && !Array.isArray(value) && typeof (value as { id?: unknown }).id === "string";

// A stored text that is not a record is no copy: it can be neither taken nor reconciled.
function parsed(text: string | null): ClaimedSitting | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isSitting(value) ? value : null;
  } catch {
    return null;
  }
}

export async function putClaimedSitting(record: ClaimedSitting): Promise<void> {
  if (!isDesktopCloudMode()) return;
  await invoke("put_claimed_sitting", { accountId: String(record.account_id ?? ""), payloadJson: JSON.stringify(record) });
}

export async function getClaimedSitting(accountId: string, attemptId: string): Promise<ClaimedSitting | null> {
  if (!isDesktopCloudMode()) return null;
  return parsed(await invoke("get_claimed_sitting", { accountId, attemptId }));
}

/** Most recently written first. */
export async function listClaimedSittings(accountId: string): Promise<ClaimedSitting[]> {
  if (!isDesktopCloudMode()) return [];
  return (await invoke("list_claimed_sittings", { accountId })).map(parsed).filter((copy) => copy !== null);
}

export async function deleteClaimedSitting(accountId: string, attemptId: string): Promise<void> {
  if (!isDesktopCloudMode()) return;
  await invoke("delete_claimed_sitting", { accountId, attemptId });
}
