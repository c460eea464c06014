// The account's last hosted AI charges as the account service reports them. An answer is taken whole or not
// at all: one record that breaks a rule makes the history unavailable, so a learner never reads half of a
// statement of their money.
import { CloudError } from "../account-service/cloudErrors";
import { requestJson } from "../account-service/hostedAiClient";
import { isRecord } from "../records";

export type UsageKind = "exam" | "adaptive";
export type UsageStatus = "completed" | "no_charge" | "partial";

/** An exam generation or an adaptive exam. Amounts are whole agorot. */
export interface UsageRecord {
  receiptId: string;
  kind: UsageKind;
  occurredAt: string;
  status: UsageStatus;
  estimatedChargeAgorot: number;
  /** The temporary hold. */
  maximumAmountAgorot: number;
  actualChargeAgorot: number;
  releasedAmountAgorot: number;
  finalBalanceAgorot: number;
}

export interface LearningPurchase {
  amountAgorot: number;
  kind: "initial_bundle" | "response_pack";
  occurredAt: string;
}

/** A learning-workspace session: what was bought in it, all charged. */
export interface LearningUsageRecord {
  receiptId: string;
  kind: "learning_workspace";
  occurredAt: string;
  status: "completed";
  title: string | null;
  purchases: LearningPurchase[];
  estimatedChargeAgorot: number;
  maximumAmountAgorot: number;
  actualChargeAgorot: number;
  releasedAmountAgorot: number;
  finalBalanceAgorot: number;
}

export type UsageHistoryRecord = UsageRecord | LearningUsageRecord;

export const USAGE_HISTORY_PATH = "/v1/billing-history";
export const MAX_USAGE_RECORDS = 20;
export const MAX_LEARNING_TITLE = 60;

const RECEIPT_ID = /^[A-Za-z0-9_-]{1,128}$/;
const USAGE_KEYS = [
  "receiptId",
  "kind",
  "occurredAt",
  "status",
  "estimatedChargeAgorot",
  "maximumAmountAgorot",
  "actualChargeAgorot",
  "releasedAmountAgorot",
  "finalBalanceAgorot",
];
const LEARNING_KEYS = [...USAGE_KEYS, "title", "purchases"];
const PURCHASE_KEYS = ["amountAgorot", "kind", "occurredAt"];

type Fields = Record<string, unknown>;

class Breach extends Error {}

function demand(condition: boolean): void {
  if (!condition) throw new Breach();
}

/** Keys compared as sets: an extra or a missing key breaks; a key holding null is present. */
function hasExactKeys(value: Fields, keys: readonly string[]): boolean {
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(value, key));
}

function isAmount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

/** Only the one canonical UTC form with milliseconds: formatting the instant back gives the same text. */
function isTime(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const instant = new Date(value);
  return !Number.isNaN(instant.getTime()) && instant.toISOString() === value;
}

function isReceiptId(value: unknown): value is string {
  return typeof value === "string" && RECEIPT_ID.test(value);
}

function checkLearningRecord(record: Fields, seen: Set<string>): void {
  demand(hasExactKeys(record, LEARNING_KEYS));
  demand(isReceiptId(record.receiptId));
  demand(isTime(record.occurredAt));
  demand(record.kind === "learning_workspace");
  demand(record.status === "completed");
  const title = record.title;
  demand(title === null || (typeof title === "string" && [...title].length <= MAX_LEARNING_TITLE));
  demand(Array.isArray(record.purchases));
  const actual = record.actualChargeAgorot;
  demand(isAmount(record.estimatedChargeAgorot) && isAmount(record.maximumAmountAgorot) && isAmount(actual));
  demand(record.releasedAmountAgorot === 0);
  demand(isAmount(record.finalBalanceAgorot));
  let sum = 0;
  for (const purchase of record.purchases as unknown[]) {
    demand(isRecord(purchase) && hasExactKeys(purchase, PURCHASE_KEYS));
    const p = purchase as Fields;
    demand(p.kind === "initial_bundle" || p.kind === "response_pack");
    demand(isAmount(p.amountAgorot) && (p.amountAgorot as number) > 0);
    demand(isTime(p.occurredAt));
    sum += p.amountAgorot as number;
  }
  demand((record.purchases as unknown[]).length > 0);
  demand(Number.isSafeInteger(sum) && sum === actual);
  demand(actual === record.maximumAmountAgorot && actual === record.estimatedChargeAgorot);
  demand(!seen.has(record.receiptId as string));
}

function checkUsageRecord(record: unknown, seen: Set<string>): void {
  demand(isRecord(record) && hasExactKeys(record, USAGE_KEYS));
  const r = record as Fields;
  demand(isReceiptId(r.receiptId) && !seen.has(r.receiptId));
  demand(r.kind === "exam" || r.kind === "adaptive");
  demand(isTime(r.occurredAt));
  demand(r.status === "completed" || r.status === "no_charge" || r.status === "partial");
  const amounts = [
    r.estimatedChargeAgorot,
    r.maximumAmountAgorot,
    r.actualChargeAgorot,
    r.releasedAmountAgorot,
    r.finalBalanceAgorot,
  ];
  demand(amounts.every(isAmount));
  const maximum = r.maximumAmountAgorot as number;
  const actual = r.actualChargeAgorot as number;
  const released = r.releasedAmountAgorot as number;
  demand(released <= maximum);
  demand(actual + released === maximum);
  if (r.status === "no_charge") demand(actual === 0);
  if (r.status === "partial") demand(r.kind === "adaptive" && actual > 0);
}

/** The records as they came, in the service's order; `CloudError` "unavailable" when any rule breaks. */
export function parseUsageHistory(answer: unknown): UsageHistoryRecord[] {
  try {
    demand(isRecord(answer) && hasExactKeys(answer, ["records"]));
    const records = (answer as Fields).records;
    demand(Array.isArray(records) && records.length <= MAX_USAGE_RECORDS);
    const seen = new Set<string>();
    for (const record of records as unknown[]) {
      if (isRecord(record) && record.kind === "learning_workspace") {
        checkLearningRecord(record, seen);
      } else {
        checkUsageRecord(record, seen);
      }
      seen.add((record as Fields).receiptId as string);
    }
    return records as UsageHistoryRecord[];
  } catch (error) {
    if (error instanceof Breach) throw new CloudError("unavailable");
    throw error;
  }
}

/** The account's usage history; the request's `CloudError`, or "unavailable" for an answer that breaks a rule. */
export async function fetchUsageHistory(signal?: AbortSignal): Promise<UsageHistoryRecord[]> {
  return parseUsageHistory(await requestJson(USAGE_HISTORY_PATH, signal));
}
