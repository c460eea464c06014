// Failures of AI work on a model server on this computer. The worker reports each as a code, ": " and an
// English technical text; the core passes some failures on in its own fixed words, and the worker's and the
// core's own faults come as English texts without a code. The page shows the code's message (a general one
// for the faults) and keeps the technical text for whoever asks for it.

type MessageTable = Readonly<Record<string, string>>;

export const localAiErrorMessages: { readonly en: MessageTable; readonly he: MessageTable } = {
  en: {
    model_server_unreachable:
      "The model server on this computer did not answer. Check that it is running and that the address in Settings is right, then try again.",
    model_not_found:
      "The model server does not have the chosen model, or has not loaded it. Load or download the model in the server, or choose another one in Settings.",
    model_answer_cut_off:
      "The model's answer was cut off before it was complete. Raise the context or output length limit in the model server, ask for less (fewer questions or shorter material), or use a larger model.",
    model_answer_unusable:
      "The model's answer could not be used, even after it was asked to correct it. Try again, or use a larger model.",
    model_context_exceeded:
      "The material or the conversation is too long for the model's context. Shorten it, or raise the model's context size in the model server.",
    model_answer_refused:
      "The model refused to answer. The technical details give its words; rephrase the request or choose another model in Settings.",
    model_server_error:
      "The model server reported an error. The technical details give its reason; check the server, then try again.",
    model_server_timed_out:
      "The model server took too long to answer. Try again; a smaller model or a shorter request answers sooner.",
    model_server_stalled:
      "The model server started its answer and then stopped sending. Check that it is still running (restart it if it hangs), then try again.",
    provider_not_local:
      "The local AI address in Settings is not on this computer. Local AI works only with a model server on this computer (localhost).",
    ai_task_failed:
      "The AI task failed because of an internal error. Try again; if it fails again, the technical details say what happened.",
  },
  he: {
    model_server_unreachable:
      "שרת המודל במחשב הזה לא ענה. בדקו שהוא פועל ושהכתובת בהגדרות נכונה, ונסו שוב.",
    model_not_found:
      "בשרת המודל אין את המודל שנבחר, או שהמודל לא נטען. טענו או הורידו את המודל בשרת, או בחרו מודל אחר בהגדרות.",
    model_answer_cut_off:
      "תשובת המודל נקטעה לפני שהושלמה. הגדילו בשרת המודל את מגבלת ההקשר או את אורך הפלט, בקשו פחות (פחות שאלות או חומר קצר יותר), או השתמשו במודל גדול יותר.",
    model_answer_unusable:
      "לא ניתן היה להשתמש בתשובת המודל, גם אחרי שהתבקש לתקן אותה. נסו שוב, או השתמשו במודל גדול יותר.",
    model_context_exceeded:
      "החומר או השיחה ארוכים מדי עבור ההקשר של המודל. קצרו אותם, או הגדילו את גודל ההקשר של המודל בשרת המודל.",
    model_answer_refused:
      "המודל סירב לענות. דבריו מופיעים בפרטים הטכניים; נסחו את הבקשה מחדש או בחרו מודל אחר בהגדרות.",
    model_server_error:
      "שרת המודל דיווח על שגיאה. הסיבה מופיעה בפרטים הטכניים; בדקו את השרת ונסו שוב.",
    model_server_timed_out:
      "שרת המודל התמהמה מדי בתשובה. נסו שוב; מודל קטן יותר או בקשה קצרה יותר יענו מהר יותר.",
    model_server_stalled:
      "שרת המודל התחיל לענות ואז הפסיק לשלוח. בדקו שהוא עדיין פועל (הפעילו אותו מחדש אם הוא תקוע), ונסו שוב.",
    provider_not_local:
      "כתובת ה־AI המקומי בהגדרות אינה במחשב הזה. AI מקומי עובד רק עם שרת מודל במחשב הזה (localhost).",
    ai_task_failed:
      "משימת ה־AI נכשלה בגלל שגיאה פנימית. נסו שוב; אם היא נכשלת שוב, הפרטים הטכניים מתארים מה קרה.",
  },
};

/** A failure of local AI work: the code the page has a message for, and the technical text. */
export interface LocalAiFailure {
  code: string;
  detail: string;
}

// The core's own words for a failure of the same kind, and the texts of faults of the worker program and of
// the core's worker runtime (a job it could not start, follow or read the result of), whatever the job was.
const CORE_TEXTS: ReadonlyArray<readonly [RegExp, string]> = [
  [/^generated draft failed validation: /, "model_answer_unusable"],
  [/^(internal error: |unknown job kind `|invalid request: |invalid payload for job kind `|failed to start worker `|poisoned lock: )/, "ai_task_failed"],
  [/^worker (job failed|job timed out|process did not start|process exited unexpectedly)$/, "ai_task_failed"],
  [/^[a-z ]+ returned no (result|draft|answer|text)$/, "ai_task_failed"],
];

/** The code and technical text of a local AI failure's text; nothing for any other text. */
export function localAiFailureOf(text: string): LocalAiFailure | undefined {
  const colon = text.indexOf(": ");
  if (colon > 0) {
    const code = text.slice(0, colon);
    if (Object.hasOwn(localAiErrorMessages.en, code)) return { code, detail: text.slice(colon + 2) };
  }
  for (const [pattern, code] of CORE_TEXTS) if (pattern.test(text)) return { code, detail: text };
  return undefined;
}
