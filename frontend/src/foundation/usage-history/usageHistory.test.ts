// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CloudError } from "../account-service/cloudErrors";
import { parseUsageHistory } from "./usageHistory";

type Fields = Record<string, unknown>;

const exam = (over: Fields = {}): Fields => ({
  receiptId: "r-exam_1",
  kind: "exam",
  occurredAt: "2025-03-01T09:30:00.000Z",
  status: "completed",
  estimatedChargeAgorot: 450,
  maximumAmountAgorot: 500,
  actualChargeAgorot: 300,
  releasedAmountAgorot: 200,
  finalBalanceAgorot: 1700,
  ...over,
});

const purchase = (over: Fields = {}): Fields => ({
  amountAgorot: 150,
  kind: "initial_bundle",
  occurredAt: "2025-03-02T10:00:00.000Z",
  ...over,
});

const learning = (over: Fields = {}): Fields => ({
  receiptId: "r-learn",
  kind: "learning_workspace",
  occurredAt: "2025-03-02T10:00:00.000Z",
  status: "completed",
  title: "Photosynthesis",
  purchases: [purchase(), purchase({ amountAgorot: 50, kind: "response_pack" })],
  estimatedChargeAgorot: 200,
  maximumAmountAgorot: 200,
  actualChargeAgorot: 200,
  releasedAmountAgorot: 0,
  finalBalanceAgorot: 1500,
  ...over,
});

const without = (record: Fields, key: string): Fields => {
  const copy = { ...record };
  delete copy[key];
  return copy;
};

const accepted = (records: unknown[]) => expect(parseUsageHistory({ records })).toEqual(records);

function refused(answer: unknown) {
  let failure: unknown;
  try {
    parseUsageHistory(answer);
  } catch (error) {
    failure = error;
  }
  expect(failure).toBeInstanceOf(CloudError);
  expect((failure as CloudError).code).toBe("unavailable");
}

describe("the answer", () => {
  it("takes the records as they came, in the service's order", () => {
    const records = [learning(), exam({ receiptId: "b" }), exam({ receiptId: "a", kind: "adaptive" })];
    const parsed = parseUsageHistory({ records });
    expect(parsed).toBe(records);
    expect(parsed.map((r) => r.receiptId)).toEqual(["r-learn", "b", "a"]);
    accepted([]);
  });

  it.each([
    ["a list", [exam()]],
    ["null", null],
    ["a text", "records"],
    ["a second key", { records: [], next: null }],
    ["no records key", {}],
    ["records not a list", { records: { 0: exam() } }],
    ["records null", { records: null }],
  ])("refuses %s", (_, answer) => refused(answer));

  it("holds at most 20 records", () => {
    const records = (n: number) => Array.from({ length: n }, (_, i) => exam({ receiptId: `r${i}` }));
    accepted(records(20));
    refused({ records: records(21) });
  });

  it("refuses a receipt id seen before, in any two kinds", () => {
    refused({ records: [exam({ receiptId: "same" }), exam({ receiptId: "same" })] });
    refused({ records: [exam({ receiptId: "same" }), learning({ receiptId: "same" })] });
    refused({ records: [learning({ receiptId: "same" }), exam({ receiptId: "same", kind: "adaptive" })] });
  });

  it("refuses a record that is not an object", () => {
    refused({ records: [null] });
    refused({ records: [[exam()]] });
    refused({ records: ["r1"] });
  });
});

describe("an exam or adaptive record", () => {
  it.each([
    ["128 letters, digits, _ and -", exam({ receiptId: `${"aZ9_-".repeat(25)}abc` })],
    ["maximum 500, actual 300, released 200", exam()],
    ["no charge with the hold released", exam({ status: "no_charge", actualChargeAgorot: 0, releasedAmountAgorot: 500 })],
    ["a partial adaptive exam", exam({ kind: "adaptive", status: "partial", actualChargeAgorot: 100, releasedAmountAgorot: 400 })],
    ["the largest safe amount", exam({ finalBalanceAgorot: Number.MAX_SAFE_INTEGER, estimatedChargeAgorot: 0 })],
    ["a time at the turn of a leap day", exam({ occurredAt: "2024-02-29T23:59:59.999Z" })],
  ])("passes with %s", (_, record) => accepted([record]));

  it.each([
    ["129 characters in the receipt id", exam({ receiptId: "a".repeat(129) })],
    ["a dot in the receipt id", exam({ receiptId: "r.1" })],
    ["a space in the receipt id", exam({ receiptId: "r 1" })],
    ["an empty receipt id", exam({ receiptId: "" })],
    ["a numeric receipt id", exam({ receiptId: 17 })],
    ["an unknown kind", exam({ kind: "export" })],
    ["no milliseconds", exam({ occurredAt: "2025-03-01T09:30:00Z" })],
    ["an offset", exam({ occurredAt: "2025-03-01T11:30:00.000+02:00" })],
    ["a date alone", exam({ occurredAt: "2025-03-01" })],
    ["a day that does not exist", exam({ occurredAt: "2025-02-30T09:30:00.000Z" })],
    ["a time as a number", exam({ occurredAt: 1740821400000 })],
    ["an unknown status", exam({ status: "refunded" })],
    ["released 150 of a 500 hold with 300 charged", exam({ releasedAmountAgorot: 150 })],
    ["more released than held", exam({ maximumAmountAgorot: 100, actualChargeAgorot: 0, releasedAmountAgorot: 200 })],
    ["no charge with a charge", exam({ status: "no_charge" })],
    ["a partial exam generation", exam({ status: "partial" })],
    ["a partial adaptive exam with nothing charged", exam({ kind: "adaptive", status: "partial", actualChargeAgorot: 0, releasedAmountAgorot: 500 })],
    ["an amount of 12.5", exam({ finalBalanceAgorot: 12.5 })],
    ["an amount of -1", exam({ estimatedChargeAgorot: -1 })],
    ["an amount as the text \"100\"", exam({ estimatedChargeAgorot: "100" })],
    ["an amount of 2^53", exam({ finalBalanceAgorot: 2 ** 53 })],
    ["an amount of null", exam({ estimatedChargeAgorot: null })],
    ["an extra key", exam({ note: "x" })],
    ["an extra key holding null", exam({ note: null })],
    ["a missing key", without(exam(), "finalBalanceAgorot")],
    ["a learning record's keys", exam({ title: null, purchases: [] })],
  ])("fails with %s", (_, record) => refused({ records: [exam({ receiptId: "ok" }), record] }));
});

describe("a learning-workspace record", () => {
  it.each([
    ["purchases 150 and 50 charged 200", learning()],
    ["no title", learning({ title: null })],
    ["a title of 60 characters outside the BMP (120 UTF-16 units)", learning({ title: "𝒜".repeat(60) })],
    ["one purchase", learning({ purchases: [purchase({ amountAgorot: 200 })] })],
  ])("passes with %s", (_, record) => accepted([record]));

  it.each([
    ["an estimate of 180", learning({ estimatedChargeAgorot: 180 })],
    ["a hold of 180", learning({ maximumAmountAgorot: 180 })],
    ["purchases that do not add up", learning({ actualChargeAgorot: 210, estimatedChargeAgorot: 210, maximumAmountAgorot: 210 })],
    ["no purchases", learning({ purchases: [], actualChargeAgorot: 0, estimatedChargeAgorot: 0, maximumAmountAgorot: 0 })],
    ["purchases that are not a list", learning({ purchases: purchase() })],
    ["a purchase of 0", learning({ purchases: [purchase({ amountAgorot: 200 }), purchase({ amountAgorot: 0 })] })],
    ["a purchase of an unknown kind", learning({ purchases: [purchase({ amountAgorot: 200, kind: "gift" })] })],
    ["a purchase without milliseconds", learning({ purchases: [purchase({ amountAgorot: 200, occurredAt: "2025-03-02T10:00:00Z" })] })],
    ["a purchase with an extra key", learning({ purchases: [{ ...purchase({ amountAgorot: 200 }), note: "x" }] })],
    ["a purchase that is not an object", learning({ purchases: [200] })],
    ["a title of 61 code points", learning({ title: "a".repeat(61) })],
    ["a title that is not a text", learning({ title: 5 })],
    ["released 1", learning({ releasedAmountAgorot: 1 })],
    ["a status other than completed", learning({ status: "partial" })],
    ["no title key", without(learning(), "title")],
    ["a time without milliseconds", learning({ occurredAt: "2025-03-02T10:00:00Z" })],
    ["a bad receipt id", learning({ receiptId: "r/1" })],
    ["a final balance of -5", learning({ finalBalanceAgorot: -5 })],
  ])("fails with %s", (_, record) => refused({ records: [record] }));
});
