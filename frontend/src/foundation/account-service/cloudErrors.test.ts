// @vitest-environment node
import { describe, expect, it } from "vitest";
import { AppError, appErrorOf } from "../../platform/errors";
import { StudyApiError } from "./cloudStudyClient";
import {
  CloudError,
  cloudErrorMessages,
  errorActionFor,
  errorCodeBehind,
  errorCodeOf,
  isKnownErrorMessage,
  localErrorMessages,
  localizedErrorMessage,
  screenTextOf,
  technicalDetailOf,
} from "./cloudErrors";
import { errorFromFirstLine, HostedJobError } from "./hostedAiClient";

// Every code with its message in English and in Hebrew, as the learner reads them.
const MESSAGES: Array<[string, string, string]> = [
  ["unauthorized", "Sign in again to use Nolvex cloud.", "יש להתחבר מחדש כדי להשתמש בענן של Nolvex."],
  [
    "forbidden",
    "Your account cannot use this in Nolvex cloud. Check your plan in Billing.",
    "החשבון שלך אינו יכול להשתמש בזה בענן של Nolvex. אפשר לבדוק את התוכנית בחיוב.",
  ],
  [
    "busy",
    "Another generation is already running for this account, possibly on another computer. Finish or cancel it before starting a new one.",
    "כבר מתבצעת יצירה בחשבון הזה, ייתכן שבמחשב אחר. יש לסיים או לבטל אותה לפני התחלת יצירה חדשה.",
  ],
  ["too_large", "This request is too large for Nolvex cloud.", "הבקשה גדולה מדי עבור הענן של Nolvex."],
  ["rate_limited", "Too many requests. Wait a moment and try again.", "נשלחו יותר מדי בקשות. יש להמתין מעט ולנסות שוב."],
  ["provider_failed", "Nolvex cloud could not complete this generation.", "הענן של Nolvex לא הצליח להשלים את היצירה."],
  ["unavailable", "Nolvex cloud is temporarily unavailable.", "הענן של Nolvex אינו זמין כרגע."],
  ["offline", "Nolvex cloud needs an internet connection.", "הענן של Nolvex דורש חיבור לאינטרנט."],
  ["cancelled", "This was cancelled. Nothing was charged.", "הפעולה בוטלה. לא חויבתם."],
  ["quote_required", "Recalculate the price before generating.", "יש לחשב מחדש את המחיר לפני היצירה."],
  ["quote_expired", "The price expired. Recalculate it and try again.", "תוקף המחיר פג. יש לחשב אותו מחדש ולנסות שוב."],
  ["quote_mismatch", "The exam settings changed. Recalculate the price and try again.", "הגדרות המבחן השתנו. יש לחשב מחדש את המחיר ולנסות שוב."],
  ["requote_required", "Pricing changed. Recalculate the price and try again.", "התמחור השתנה. יש לחשב מחדש את המחיר ולנסות שוב."],
  ["insufficient_credit", "There is not enough balance for this. Buy more in Billing.", "אין מספיק יתרה. אפשר לקנות עוד בחיוב."],
  ["learning_allowance_required", "Continue with 2 more AI responses for ₪0.50?", "להמשיך עם עוד 2 תשובות AI תמורת ₪0.50?"],
  ["learning_workspace_required", "Create a Learning Workspace before continuing.", "יש ליצור סביבת למידה לפני שממשיכים."],
  ["provider_not_configured", "No AI provider is set up. Open Settings, then try again.", "לא הוגדר ספק AI. פתחו את ההגדרות ונסו שוב."],
  ["flashcard_examples_timeout", "Example generation took too long. Try again.", "יצירת הדוגמאות ארכה יותר מדי. נסו שוב."],
  ["flashcard_examples_missing_result", "The examples did not come back. Try again.", "הדוגמאות לא חזרו. נסו שוב."],
  ["invalid_flashcards_result", "The cards could not be created. Try again.", "לא ניתן היה ליצור את הכרטיסיות. נסו שוב."],
  [
    "adaptive_not_supported",
    "Adaptive exams are not available with Nolvex cloud. Turn adaptive mode off to generate this exam.",
    "מבחנים מסתגלים אינם זמינים בענן של Nolvex. כבו את המצב המסתגל כדי ליצור את המבחן.",
  ],
  [
    "model_server_unreachable",
    "The model server on this computer did not answer. Check that it is running and that the address in Settings is right, then try again.",
    "שרת המודל במחשב הזה לא ענה. בדקו שהוא פועל ושהכתובת בהגדרות נכונה, ונסו שוב.",
  ],
  [
    "model_not_found",
    "The model server does not have the chosen model, or has not loaded it. Load or download the model in the server, or choose another one in Settings.",
    "בשרת המודל אין את המודל שנבחר, או שהמודל לא נטען. טענו או הורידו את המודל בשרת, או בחרו מודל אחר בהגדרות.",
  ],
  [
    "model_answer_cut_off",
    "The model's answer was cut off before it was complete. Raise the context or output length limit in the model server, ask for less (fewer questions or shorter material), or use a larger model.",
    "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.",
  ],
  [
    "model_answer_unusable",
    "The model's answer could not be used, even after it was asked to correct it. Try again, or use a larger model.",
    "לא ניתן היה להשתמש בתשובת המודל, גם אחרי שהתבקש לתקן אותה. נסו שוב, או השתמשו במודל גדול יותר.",
  ],
  [
    "model_context_exceeded",
    "The material or the conversation is too long for the model's context. Shorten it, or raise the model's context size in the model server.",
    "החומר או השיחה ארוכים מדי עבור ההקשר של המודל. קצרו אותם, או הגדילו את גודל ההקשר של המודל בשרת המודל.",
  ],
  [
    "model_answer_refused",
    "The model refused to answer. The technical details give its words; rephrase the request or choose another model in Settings.",
    "המודל סירב לענות. דבריו מופיעים בפרטים הטכניים; נסחו את הבקשה מחדש או בחרו מודל אחר בהגדרות.",
  ],
  [
    "model_server_error",
    "The model server reported an error. The technical details give its reason; check the server, then try again.",
    "שרת המודל דיווח על שגיאה. הסיבה מופיעה בפרטים הטכניים; בדקו את השרת ונסו שוב.",
  ],
  [
    "model_server_timed_out",
    "The model server took too long to answer. Try again; a smaller model or a shorter request answers sooner.",
    "שרת המודל התמהמה מדי בתשובה. נסו שוב; מודל קטן יותר או בקשה קצרה יותר יענו מהר יותר.",
  ],
  [
    "model_server_stalled",
    "The model server started its answer and then stopped sending. Check that it is still running (restart it if it hangs), then try again.",
    "שרת המודל התחיל לענות ואז הפסיק לשלוח. בדקו שהוא עדיין פועל (הפעילו אותו מחדש אם הוא תקוע), ונסו שוב.",
  ],
  [
    "provider_not_local",
    "The local AI address in Settings is not on this computer. Local AI works only with a model server on this computer (localhost).",
    "כתובת ה־AI המקומי בהגדרות אינה במחשב הזה. AI מקומי עובד רק עם שרת מודל במחשב הזה (localhost).",
  ],
  [
    "ai_task_failed",
    "The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened.",
    "משימת ה־AI נכשלה בגלל שגיאה פנימית. נסו שוב; אם היא נכשלת שוב, הפרטים הטכניים מתארים מה קרה.",
  ],
  ["cancelled_on_device", "This was cancelled.", "הפעולה בוטלה."],
];
const message = (code: string) => MESSAGES.find(([c]) => c === code)!;

describe("error messages", () => {
  it("the tables hold exactly these codes, the same in both languages", () => {
    const codes = (tables: typeof cloudErrorMessages) => [Object.keys(tables.en), Object.keys(tables.he)];
    const all = [...codes(cloudErrorMessages)[0], ...codes(localErrorMessages)[0]];
    expect(all.sort()).toEqual(MESSAGES.map(([code]) => code).sort());
    expect(codes(cloudErrorMessages)[1]).toEqual(codes(cloudErrorMessages)[0]);
    expect(codes(localErrorMessages)[1]).toEqual(codes(localErrorMessages)[0]);
  });

  // A cancel is the one code whose message follows where the work ran: below.
  it.each(MESSAGES.filter(([code]) => code !== "cancelled"))("%s reads the same as a CloudError, an error and a bare text, in both languages", (code, en, he) => {
    const failures = [new CloudError(code), new Error(code), code, new StudyApiError(409, code), appErrorOf(code), appErrorOf({ message: code })];
    for (const failure of failures) {
      expect([localizedErrorMessage(failure, "en"), localizedErrorMessage(failure, "he")]).toEqual([en, he]);
    }
    expect([en, he, code].map(isKnownErrorMessage)).toEqual([true, true, true]);
  });

  it.each<[string, unknown, string]>([
    ["a transport status", "HTTP 502", "Nolvex cloud could not complete this generation."],
    ["a transport status in any case", new Error("http 404 Not Found"), "Nolvex cloud could not complete this generation."],
    ["the generic failure", "generation failed", "Nolvex cloud could not complete this generation."],
    ["nothing", undefined, "Nolvex cloud could not complete this generation."],
    ["null", null, "Nolvex cloud could not complete this generation."],
    ["the empty text", "", "Nolvex cloud could not complete this generation."],
    ["the text undefined", "undefined", "Nolvex cloud could not complete this generation."],
    ["an unknown code", "attempt_not_found", "attempt_not_found"],
    ["HTTP without a status", "HTTP error", "HTTP error"],
    ["a code the page's object prototype has", "constructor", "constructor"],
    ["a CloudError with a message of its own", new CloudError("busy", undefined, "Try later"), "Try later"],
    ["a CloudError whose message is its code", new CloudError("busy", undefined, "busy"), cloudErrorMessages.en.busy],
  ])("%s", (_name, failure, expected) => {
    expect(localizedErrorMessage(failure, "en")).toBe(expected);
  });

  it("knows codes and shown messages, not other texts", () => {
    expect([
      isKnownErrorMessage(cloudErrorMessages.en.offline),
      isKnownErrorMessage(new CloudError("offline")),
      isKnownErrorMessage("whatever"),
      isKnownErrorMessage(null),
      isKnownErrorMessage(new CloudError("busy", undefined, "Try later")),
    ]).toEqual([true, true, false, false, true]);
  });

  it("leads to signing in or to billing by the code", () => {
    expect(
      [new CloudError("unauthorized"), "unauthorized", new CloudError("insufficient_credit"), "forbidden", new CloudError("offline"), null].map(
        errorActionFor,
      ),
    ).toEqual(["signin", "signin", "billing", "billing", undefined, undefined]);
    expect([errorCodeOf(new CloudError("")), errorCodeOf(""), errorCodeOf({ message: "x" }), errorCodeOf(42)]).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
    ]);
  });
});

describe("a cancel", () => {
  it("says nothing of charges unless the account service's work was cancelled", () => {
    const [, hostedEn, hostedHe] = message("cancelled");
    const [, localEn, localHe] = message("cancelled_on_device");
    for (const failure of ["cancelled", new Error("cancelled"), appErrorOf("cancelled")]) {
      expect([localizedErrorMessage(failure, "en"), localizedErrorMessage(failure, "he"), isKnownErrorMessage(failure)]).toEqual([localEn, localHe, true]);
    }
    expect([localizedErrorMessage(new CloudError("cancelled"), "en"), localizedErrorMessage(new CloudError("cancelled"), "he")]).toEqual([hostedEn, hostedHe]);
    // A hosted job's failure already carries its message in the interface's language.
    expect(localizedErrorMessage(new HostedJobError(hostedHe, new CloudError("cancelled")), "en")).toBe(hostedHe);
  });
});

describe("a core rejection, however the shell hands it over", () => {
  const providerFailed = MESSAGES.find(([code]) => code === "provider_failed")!;
  const timedOut = MESSAGES.find(([code]) => code === "model_server_timed_out")!;
  // The text the core rejects with, its code, and what the learner reads in English and in Hebrew.
  it.each<[string, string, string, string]>([
    ["offline", "offline", cloudErrorMessages.en.offline, cloudErrorMessages.he.offline],
    ["model_server_timed_out: no answer within 120 s", "model_server_timed_out", timedOut[1], timedOut[2]],
    ["attempt_not_found", "attempt_not_found", "attempt_not_found", "attempt_not_found"],
    [
      "sample_temp_write_failed: No space left on device",
      "sample_temp_write_failed",
      "sample_temp_write_failed: No space left on device",
      "sample_temp_write_failed: No space left on device",
    ],
    ["worker job timed out", "ai_task_failed", message("ai_task_failed")[1], message("ai_task_failed")[2]],
    ["HTTP 502", "HTTP 502", providerFailed[1], providerFailed[2]],
  ])("%j", (text, code, en, he) => {
    // A bare text, an Error and an object with a message: all one AppError with the text kept whole.
    for (const failure of [appErrorOf(text), appErrorOf(new Error(text)), appErrorOf({ message: text })]) {
      expect(failure).toBeInstanceOf(AppError);
      expect([errorCodeOf(failure), failure.message]).toEqual([code, text]);
      expect([localizedErrorMessage(failure, "en"), localizedErrorMessage(failure, "he")]).toEqual([en, he]);
    }
  });

  it("reaches a screen's own wording by its code, the detail after the code included", () => {
    const table = { sample_file_too_large: "Too large.", sample_temp_write_failed: "Could not be read." };
    expect(
      [
        appErrorOf("sample_file_too_large"),
        appErrorOf("sample_temp_write_failed: No space left on device"),
        new Error("sample_file_too_large"),
        new CloudError("sample_file_too_large", undefined, "a message of the service's own"),
        appErrorOf("unsupported_sample_file_type"),
        appErrorOf("constructor"),
        null,
      ].map((failure) => screenTextOf(failure, table)),
    ).toEqual(["Too large.", "Could not be read.", "Too large.", "Too large.", undefined, undefined, undefined]);
  });

  it("finds the code behind a message already shown", () => {
    const hosted = new HostedJobError(cloudErrorMessages.en.unauthorized, new CloudError("unauthorized"));
    expect([errorCodeOf(hosted), errorCodeBehind(hosted)]).toEqual([cloudErrorMessages.en.unauthorized, "unauthorized"]);
    expect([appErrorOf("model_server_error: boom"), "offline", null].map(errorCodeBehind)).toEqual(["model_server_error", "offline", undefined]);
  });
});

describe("the failure of an error answer", () => {
  it.each<[string, string, string, number | undefined]>([
    ['{"code":"busy"}\n{"code":"later"}', "unavailable", "busy", undefined],
    ['  {"code":"insufficient_credit","availableBalanceAgorot":120}  ', "unavailable", "insufficient_credit", 120],
    ['{"availableBalanceAgorot":7}', "provider_failed", "provider_failed", 7],
    ['{"code":"","availableBalanceAgorot":1.5}', "unavailable", "unavailable", undefined],
    ['"busy"', "unavailable", "unavailable", undefined],
    ["null", "unavailable", "unavailable", undefined],
    ["<html><body>Bad gateway</body></html>", "provider_failed", "provider_failed", undefined],
    ["", "unavailable", "unavailable", undefined],
  ])("%j with default %s", (body, fallback, code, balance) => {
    const error = errorFromFirstLine(body, fallback);
    expect([error.code, error.availableBalanceAgorot, error.message]).toEqual([code, balance, code]);
  });
});

describe("failures of AI work on this computer", () => {
  const cutOff =
    "The model's answer was cut off: the model server stopped it at its length limit (finish_reason \"length\") after 812 characters.";
  // The worker's and the core's texts as a command rejects with them: the code shown, the rest kept as details.
  it.each([
    [`model_answer_cut_off: ${cutOff}`, "model_answer_cut_off", cutOff],
    ["model_server_unreachable: Could not reach the model server at http://127.0.0.1:11434/v1 (Couldn't connect to server).", "model_server_unreachable", "Could not reach the model server at http://127.0.0.1:11434/v1 (Couldn't connect to server)."],
    ["model_server_error: The model server reported an error while answering: the request exceeds the available context size", "model_server_error", "The model server reported an error while answering: the request exceeds the available context size"],
    ["model_not_found: The model server answered with HTTP status 404: model \"m\" not found", "model_not_found", "The model server answered with HTTP status 404: model \"m\" not found"],
    ["model_answer_unusable: The model's answer could not be used: the answer is not JSON (expected value at line 1 column 1).", "model_answer_unusable", "The model's answer could not be used: the answer is not JSON (expected value at line 1 column 1)."],
    ["generated draft failed validation: a question does not have 4 choices", "model_answer_unusable", "generated draft failed validation: a question does not have 4 choices"],
    ["model_server_stalled: The model server started its answer and then stopped sending: nothing came for 5 minutes.", "model_server_stalled", "The model server started its answer and then stopped sending: nothing came for 5 minutes."],
    ["model_context_exceeded: The model server answered with HTTP status 400: the request exceeds the available context size, try increasing it", "model_context_exceeded", "The model server answered with HTTP status 400: the request exceeds the available context size, try increasing it"],
    ["model_answer_refused: The model refused to answer: I can't help with that.", "model_answer_refused", "The model refused to answer: I can't help with that."],
    // Faults of the worker and of the core's worker runtime: a general sentence, their whole text the details.
    ...[
      "internal error: std::bad_alloc",
      "unknown job kind `grade_everything`",
      "invalid request: missing field `kind`",
      "invalid payload for job kind `recheck_attempt`: missing field `input`",
      "worker job failed",
      "worker job timed out",
      "worker process exited unexpectedly",
      "worker process did not start",
      "failed to start worker `/opt/nolvex/nolvex-worker`: No such file or directory (os error 2)",
      "poisoned lock: another task failed inside",
      "learning request returned no answer",
      "generation job returned no draft",
    ].map((text) => [text, "ai_task_failed", text]),
  ])("%s", (text, code, detail) => {
    for (const failure of [text, new Error(text)]) {
      expect(errorCodeOf(failure)).toBe(code);
      expect(isKnownErrorMessage(failure)).toBe(true);
      expect(technicalDetailOf(failure)).toBe(detail);
      const [, en, he] = MESSAGES.find(([c]) => c === code)!;
      expect(localizedErrorMessage(failure, "en")).toBe(en);
      expect(localizedErrorMessage(failure, "he")).toBe(he);
    }
  });

  it("leaves every other text as it was", () => {
    for (const text of ["attempt_not_found", "disk_full: no space", "cancelled", "model_answer_cut_off", "the worker job timed out"]) {
      expect(technicalDetailOf(text)).toBeUndefined();
      expect(errorCodeOf(text)).toBe(text);
    }
    // The account service's failures keep their codes, whatever their message says.
    expect(errorCodeOf(new CloudError("busy", undefined, "model_server_error: x"))).toBe("busy");
    expect(technicalDetailOf(new CloudError("busy", undefined, "model_server_error: x"))).toBeUndefined();
  });
});
