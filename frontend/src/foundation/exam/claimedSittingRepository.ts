// The device's copies of hosted attempts, kept by the core per account and attempt: `ClaimedSittingRepository`,
// chosen in app/. They exist only in the desktop build with hosted mode on (the hosted implementation);
// locally every call does nothing.
import { invoke } from "../../platform";
import { dataAccess } from "../dataAccess";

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

export interface ClaimedSittingRepository {
  putClaimedSitting(record: ClaimedSitting): Promise<void>;
  getClaimedSitting(accountId: string, attemptId: string): Promise<ClaimedSitting | null>;
  /** Most recently written first. */
  listClaimedSittings(accountId: string): Promise<ClaimedSitting[]>;
  deleteClaimedSitting(accountId: string, attemptId: string): Promise<void>;
}

export const localClaimedSittingRepository: ClaimedSittingRepository = {
  putClaimedSitting: async () => undefined,
  getClaimedSitting: async () => null,
  listClaimedSittings: async () => [],
  deleteClaimedSitting: async () => undefined,
};

export const hostedClaimedSittingRepository: ClaimedSittingRepository = {
  async putClaimedSitting(record) {
    await invoke("put_claimed_sitting", { accountId: String(record.account_id ?? ""), payloadJson: JSON.stringify(record) });
  },
  getClaimedSitting: async (accountId, attemptId) => parsed(await invoke("get_claimed_sitting", { accountId, attemptId })),
  listClaimedSittings: async (accountId) =>
    (await invoke("list_claimed_sittings", { accountId })).map(parsed).filter((copy) => copy !== null),
  async deleteClaimedSitting(accountId, attemptId) {
    await invoke("delete_claimed_sitting", { accountId, attemptId });
  },
};

/** The device's copies, local (none) or hosted as app/ chose. */
export const claimedSittingRepository = dataAccess({ local: localClaimedSittingRepository, hosted: hostedClaimedSittingRepository });
export const { putClaimedSitting, getClaimedSitting, listClaimedSittings, deleteClaimedSitting } = claimedSittingRepository.calls;
