import { Fragment, useEffect, useState } from "react";
import { useDictionary, type Dictionary } from "../dictionary";
import { usePreferenceStore } from "../preferenceStore";
import { useAccountId } from "../sign-in/signInAuth";
import { formatAgorot, formatDate } from "../formatting";
import { fetchUsageHistory, type LearningPurchase, type UsageHistoryRecord } from "./usageHistory";
import "./usageHistory.css";

type CardStatus = "loading" | "ready" | "empty" | "unavailable";

interface CardState {
  /** The account the state belongs to: what another account loaded is never shown. */
  accountId: string | null;
  status: CardStatus;
  records: UsageHistoryRecord[];
}

function kindLabel(record: UsageHistoryRecord, t: Dictionary): string {
  if (record.kind === "learning_workspace") return t.learningWorkspace;
  return record.kind === "adaptive" ? t.adaptiveExam : t.examGeneration;
}

function statusLabel(record: UsageHistoryRecord, t: Dictionary): string {
  if (record.status === "completed") return t.billingCompleted;
  return record.status === "partial" ? t.billingPartiallyCompleted : t.billingNoCharge;
}

function purchaseLabel(purchase: LearningPurchase, t: Dictionary): string {
  return purchase.kind === "initial_bundle" ? t.learningInitialBundle : t.learningResponsePack;
}

/** The account's last hosted AI charges, one expandable row each; loads again whenever the account changes. */
export function UsageHistoryCard() {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language);
  const accountId = useAccountId();
  const [state, setState] = useState<CardState>({ accountId: null, status: "loading", records: [] });
  const [expanded, setExpanded] = useState<{ accountId: string | null; receiptId: string } | null>(null);

  useEffect(() => {
    setExpanded(null);
    if (!accountId) {
      setState({ accountId, status: "unavailable", records: [] });
      return;
    }
    setState({ accountId, status: "loading", records: [] });
    const controller = new AbortController();
    let current = true;
    fetchUsageHistory(controller.signal).then(
      (records) => {
        if (current) setState({ accountId, status: records.length > 0 ? "ready" : "empty", records });
      },
      () => {
        if (current) setState({ accountId, status: "unavailable", records: [] });
      },
    );
    return () => {
      current = false;
      controller.abort();
    };
  }, [accountId]);

  // Until the effect has run for a new account, the card shows that account loading, not the last one's list.
  const shown: CardState = state.accountId === accountId ? state : { accountId, status: "loading", records: [] };
  const open = expanded?.accountId === accountId ? expanded.receiptId : null;
  const money = (agorot: number) => formatAgorot(agorot, language);

  return (
    <section className="billing-history" aria-labelledby="billing-history-heading">
      <p className="eyebrow" id="billing-history-heading">
        {t.usageHistory}
      </p>
      {shown.status === "loading" && (
        <p className="billing-history-state" role="status">
          {t.billingHistoryLoading}
        </p>
      )}
      {shown.status === "empty" && <p className="billing-history-state">{t.billingHistoryEmpty}</p>}
      {shown.status === "unavailable" && (
        <p className="billing-history-state" role="alert">
          {t.billingHistoryUnavailable}
        </p>
      )}
      {shown.status === "ready" && (
        <div className="billing-history-table-wrap">
          <table className="billing-history-table">
            <caption className="sr-only">{t.usageHistory}</caption>
            <thead>
              <tr>
                <th scope="col">{t.historyItem}</th>
                <th scope="col">{t.historyDate}</th>
                <th scope="col">{t.historyStatus}</th>
                <th scope="col">{t.historyCharged}</th>
              </tr>
            </thead>
            <tbody>
              {shown.records.map((record) => {
                const id = record.receiptId;
                const isOpen = open === id;
                const date = formatDate(record.occurredAt, language);
                const toggleId = `billing-history-toggle-${id}`;
                const detailsId = `billing-history-details-${id}`;
                return (
                  <Fragment key={id}>
                    <tr>
                      <th scope="row">
                        <button
                          type="button"
                          className="billing-history-toggle"
                          id={toggleId}
                          aria-expanded={isOpen}
                          aria-controls={detailsId}
                          onClick={() => setExpanded(isOpen ? null : { accountId, receiptId: id })}
                        >
                          <span className="billing-history-item-label">
                            <span>{kindLabel(record, t)}</span>
                            {record.kind === "learning_workspace" && (
                              <span className="billing-history-learning-title" title={record.title ?? undefined}>
                                {record.title ?? t.learningSessionFallback(date)}
                              </span>
                            )}
                          </span>
                          <span className="billing-history-chevron" aria-hidden="true">
                            {isOpen ? "⌃" : "⌄"}
                          </span>
                        </button>
                      </th>
                      <td>{date}</td>
                      <td>{statusLabel(record, t)}</td>
                      <td className="billing-history-money">{money(record.actualChargeAgorot)}</td>
                    </tr>
                    {isOpen && (
                      <tr className="billing-history-details" id={detailsId} aria-labelledby={toggleId}>
                        <td colSpan={4}>
                          {record.kind === "learning_workspace" ? (
                            <div className="billing-history-learning-details">
                              <p>
                                <span>{t.learningCreditsUsed}</span> <strong>{money(record.actualChargeAgorot)}</strong>
                              </p>
                              <ol>
                                {record.purchases.map((purchase, index) => (
                                  <li key={index}>
                                    <span>{purchaseLabel(purchase, t)}</span>{" "}
                                    <strong>{money(purchase.amountAgorot)}</strong>
                                  </li>
                                ))}
                              </ol>
                            </div>
                          ) : (
                            <dl>
                              {(
                                [
                                  [t.estimatedCharge, record.estimatedChargeAgorot],
                                  [t.maximum, record.maximumAmountAgorot],
                                  [t.actuallyCharged, record.actualChargeAgorot],
                                  [t.creditReleased, record.releasedAmountAgorot],
                                  [t.finalBalance, record.finalBalanceAgorot],
                                ] as const
                              ).map(([term, amount]) => (
                                <div key={term}>
                                  <dt>{term}</dt>
                                  <dd>{money(amount)}</dd>
                                </div>
                              ))}
                            </dl>
                          )}
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
