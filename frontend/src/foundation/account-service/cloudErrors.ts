// The one vocabulary of failures on the page: the account service's codes and the page's own, their
// messages in both languages, and how any failure becomes a code, a message and a remedy. Every screen that
// shows a failure asks here: `localizedErrorMessage`, or `screenTextOf` for the codes it words itself.
import { AppError, errorTextOf } from "../../platform";
import type { Language } from "../text";
import { localAiErrorMessages, localAiFailureOf } from "./localAiErrors";

/**
 * The failure of an account-service call. `message` is the code unless the caller hands a ready message;
 * `billing` is the metering state of a hosted exam generation, carried here and set by its caller.
 */
export class CloudError extends AppError {
  readonly availableBalanceAgorot?: number;
  billing?: unknown;

  constructor(code: string, availableBalanceAgorot?: number, message?: string, billing?: unknown) {
    super(code, message ?? code);
    this.name = "CloudError";
    if (availableBalanceAgorot !== undefined) this.availableBalanceAgorot = availableBalanceAgorot;
    if (billing !== undefined) this.billing = billing;
  }
}

type MessageTable = Readonly<Record<string, string>>;

export const cloudErrorMessages: Readonly<Record<Language, MessageTable>> = {
  en: {
    unauthorized: "Sign in again to use Nolvex cloud.",
    forbidden: "Your account cannot use this in Nolvex cloud. Check your plan in Billing.",
    busy: "Another generation is already running for this account, possibly on another computer. Finish or cancel it before starting a new one.",
    too_large: "This request is too large for Nolvex cloud.",
    rate_limited: "Too many requests. Wait a moment and try again.",
    provider_failed: "Nolvex cloud could not complete this generation.",
    unavailable: "Nolvex cloud is temporarily unavailable.",
    offline: "Nolvex cloud needs an internet connection.",
    cancelled: "This was cancelled. Nothing was charged.",
    quote_required: "Recalculate the price before generating.",
    quote_expired: "The price expired. Recalculate it and try again.",
    quote_mismatch: "The exam settings changed. Recalculate the price and try again.",
    requote_required: "Pricing changed. Recalculate the price and try again.",
    insufficient_credit: "There is not enough balance for this. Buy more in Billing.",
    learning_allowance_required: "Continue with 2 more AI responses for ₪0.50?",
    learning_workspace_required: "Create a Learning Workspace before continuing.",
  },
  he: {
    unauthorized: "יש להתחבר מחדש כדי להשתמש בענן של Nolvex.",
    forbidden: "החשבון שלך אינו יכול להשתמש בזה בענן של Nolvex. אפשר לבדוק את התוכנית בחיוב.",
    busy: "כבר מתבצעת יצירה בחשבון הזה, ייתכן שבמחשב אחר. יש לסיים או לבטל אותה לפני התחלת יצירה חדשה.",
    too_large: "הבקשה גדולה מדי עבור הענן של Nolvex.",
    rate_limited: "נשלחו יותר מדי בקשות. יש להמתין מעט ולנסות שוב.",
    provider_failed: "הענן של Nolvex לא הצליח להשלים את היצירה.",
    unavailable: "הענן של Nolvex אינו זמין כרגע.",
    offline: "הענן של Nolvex דורש חיבור לאינטרנט.",
    cancelled: "הפעולה בוטלה. לא חויבתם.",
    quote_required: "יש לחשב מחדש את המחיר לפני היצירה.",
    quote_expired: "תוקף המחיר פג. יש לחשב אותו מחדש ולנסות שוב.",
    quote_mismatch: "הגדרות המבחן השתנו. יש לחשב מחדש את המחיר ולנסות שוב.",
    requote_required: "התמחור השתנה. יש לחשב מחדש את המחיר ולנסות שוב.",
    insufficient_credit: "אין מספיק יתרה. אפשר לקנות עוד בחיוב.",
    learning_allowance_required: "להמשיך עם עוד 2 תשובות AI תמורת ₪0.50?",
    learning_workspace_required: "יש ליצור סביבת למידה לפני שממשיכים.",
  },
};

export const localErrorMessages: Readonly<Record<Language, MessageTable>> = {
  en: {
    provider_not_configured: "No AI provider is set up. Open Settings, then try again.",
    flashcard_examples_timeout: "Example generation took too long. Try again.",
    flashcard_examples_missing_result: "The examples did not come back. Try again.",
    invalid_flashcards_result: "The cards could not be created. Try again.",
    adaptive_not_supported: "Adaptive exams are not available with Nolvex cloud. Turn adaptive mode off to generate this exam.",
    cancelled_on_device: "This was cancelled.",
    ...localAiErrorMessages.en,
  },
  he: {
    provider_not_configured: "לא הוגדר ספק AI. פתחו את ההגדרות ונסו שוב.",
    flashcard_examples_timeout: "יצירת הדוגמאות ארכה יותר מדי. נסו שוב.",
    flashcard_examples_missing_result: "הדוגמאות לא חזרו. נסו שוב.",
    invalid_flashcards_result: "לא ניתן היה ליצור את הכרטיסיות. נסו שוב.",
    adaptive_not_supported: "מבחנים מסתגלים אינם זמינים בענן של Nolvex. כבו את המצב המסתגל כדי ליצור את המבחן.",
    cancelled_on_device: "הפעולה בוטלה.",
    ...localAiErrorMessages.he,
  },
};

// Own keys only: a code such as "constructor" must not find something of the object's prototype.
function lookUp(table: MessageTable, code: string): string | undefined {
  return Object.hasOwn(table, code) ? table[code] : undefined;
}

/**
 * The code of a failure: a CloudError's code as the service sent it, an AppError's code, else a bare text
 * or an error's text; a local AI failure's text gives the code it names. Nothing for anything else.
 */
export function errorCodeOf(failure: unknown): string | undefined {
  let code: string | undefined;
  if (failure instanceof CloudError) code = failure.code;
  else if (failure instanceof AppError) code = localAiFailureOf(failure.message)?.code ?? failure.code;
  else if (typeof failure === "string" || failure instanceof Error) {
    const text = errorTextOf(failure);
    code = localAiFailureOf(text)?.code ?? text;
  }
  return code === "" ? undefined : code;
}

/**
 * The code behind a failure, also when its text is already the message to show: a hosted job's error
 * (runHostedOrLocalJob) keeps its code beside that message.
 */
export function errorCodeBehind(failure: unknown): string | undefined {
  if (failure instanceof AppError) return errorCodeOf(failure);
  const code = failure instanceof Error ? (failure as { code?: unknown }).code : undefined;
  return typeof code === "string" && code !== "" ? code : errorCodeOf(failure);
}

/** The technical text of a local AI failure, shown on request beside its message; nothing for others. */
export function technicalDetailOf(failure: unknown): string | undefined {
  const text = typeof failure === "string" ? failure : failure instanceof Error && !(failure instanceof CloudError) ? failure.message : undefined;
  return text === undefined ? undefined : localAiFailureOf(text)?.detail;
}

export function errorMessageFor(code: string, language: Language): string | undefined {
  const lang: Language = language === "he" ? "he" : "en";
  return lookUp(cloudErrorMessages[lang], code) ?? lookUp(localErrorMessages[lang], code);
}

const EVERY_MESSAGE = new Set(
  (["en", "he"] as const).flatMap((lang) => [
    ...Object.values(cloudErrorMessages[lang]),
    ...Object.values(localErrorMessages[lang]),
  ]),
);

/** A known code, or a text that already is one of the messages (as a job's localized error is). */
export function isKnownErrorMessage(failure: unknown): boolean {
  const code = errorCodeOf(failure);
  if (code !== undefined && errorMessageFor(code, "en") !== undefined) return true;
  return EVERY_MESSAGE.has(code ?? "");
}

export type ErrorAction = "signin" | "billing";

/** The remedy of a failure: signing in again, or opening billing. */
export function errorActionFor(failure: unknown): ErrorAction | undefined {
  const code = errorCodeOf(failure);
  if (code === "unauthorized") return "signin";
  // The billing tab is where the AI source is chosen and set up.
  if (code === "insufficient_credit" || code === "forbidden" || code === "provider_not_configured") return "billing";
  return undefined;
}

// Transport texts that say nothing to a learner.
const GENERIC_FAILURE = /^http\s\d/i;

/** The text to show for any failure, in that language: its code's message, else its own text. */
export function localizedErrorMessage(failure: unknown, language: Language): string {
  if (failure instanceof CloudError && failure.message !== "" && failure.message !== failure.code) return failure.message;
  let code = errorCodeOf(failure);
  // A job cancelled on this computer was never charged for, and its message says nothing of charges.
  if (code === "cancelled" && !(failure instanceof CloudError)) code = "cancelled_on_device";
  const message = code === undefined ? undefined : errorMessageFor(code, language);
  if (message !== undefined) return message;
  const text = failure === null || failure === undefined ? "" : errorTextOf(failure);
  if (GENERIC_FAILURE.test(text) || text === "generation failed" || text === "" || text === "undefined" || text === "null")
    return errorMessageFor("provider_failed", language)!;
  return text;
}

/**
 * The text a screen words a failure's code in, from its own table (code → dictionary text); nothing when the
 * code is not in the table, for the caller's general text.
 */
export function screenTextOf<T extends string>(failure: unknown, table: Readonly<Record<string, T>>): T | undefined {
  const code = errorCodeOf(failure);
  return code !== undefined && Object.hasOwn(table, code) ? table[code] : undefined;
}
