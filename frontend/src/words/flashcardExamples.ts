// AI example cards: for up to ten words at a time an example sentence to ask and answer options, written by
// the account service (hosted provider) or the worker program with the local model server. Also the prices
// the flashcard screens state before AI work starts, and the direction of a mixed Hebrew and English text.
import { errorCodeBehind } from "../foundation/account-service/cloudErrors";
import { runHostedOrLocalJob } from "../foundation/account-service/hostedAiClient";
import { invoke, type Json } from "../platform";
import type { FlashcardDirection } from "./flashcardDeck";
import { isRecord } from "../foundation/records";

export const FLASHCARD_EXAMPLES_TIMEOUT_MS = 90_000;
export const EXAMPLE_BATCH_SIZE = 10;
export const FLASHCARD_AI_PRICE = 0.3;
const EXAMPLES_ROUTE = "/v1/flashcard-examples";

export interface FlashcardExamplesRequest {
  direction: FlashcardDirection;
  difficultyTarget: number;
  words: Array<{ english: string; translations: string[] }>;
  choiceCount: number;
}

export interface FlashcardExample {
  prompt: string;
  choices: string[];
  correctChoiceIndex: number;
}

export interface FlashcardExamplesContext {
  jobId: string;
  cardCount: number;
}

function isExample(value: unknown): value is FlashcardExample {
  return (
    isRecord(value) &&
    typeof value.prompt === "string" &&
    Array.isArray(value.choices) &&
    value.choices.every((c) => typeof c === "string") &&
    Number.isInteger(value.correctChoiceIndex)
  );
}

// An answer the run screen can show; anything else counts as no answer at all.
function itemsOf(answer: unknown): FlashcardExample[] {
  if (!isRecord(answer) || !Array.isArray(answer.items) || !answer.items.every(isExample))
    throw new Error("flashcard_examples_missing_result");
  return answer.items;
}

export async function requestFlashcardExamples(
  request: FlashcardExamplesRequest,
  context?: FlashcardExamplesContext,
): Promise<FlashcardExample[]> {
  const controller = new AbortController();
  const localJobId = `flashcard-examples-${crypto.randomUUID()}`;
  let localStarted = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      // A local job that outlived its wait would keep the worker busy for nothing.
      if (localStarted) void invoke("cancel_job", { request: { jobId: localJobId } }).catch(() => {});
      reject(new Error("flashcard_examples_timeout"));
    }, FLASHCARD_EXAMPLES_TIMEOUT_MS);
  });
  const body = (context ? { ...request, flashcardJobId: context.jobId, cardCount: context.cardCount } : request) as unknown as Json;
  const call = (async () => {
    const outcome = await runHostedOrLocalJob(EXAMPLES_ROUTE, body, undefined, controller.signal);
    if (outcome.hosted) return outcome.payload;
    const config = outcome.settings.active === "nolvex" ? undefined : outcome.settings.providers[outcome.settings.active];
    if (!config) throw new Error("provider_not_configured");
    if (controller.signal.aborted) throw new Error("flashcard_examples_timeout");
    localStarted = true;
    const message = await invoke("run_job", {
      request: {
        jobId: localJobId,
        kind: "generate_flashcard_examples",
        payload: { ...request, provider: { baseUrl: config.base_url, apiKey: "", model: config.model } } as unknown as Json,
      },
    });
    if (message.payload === undefined || message.payload === null) throw new Error("flashcard_examples_missing_result");
    return message.payload;
  })();
  try {
    return itemsOf(await Promise.race([call, timeout]));
  } finally {
    clearTimeout(timer);
    // The loser of the race settles later; its outcome is of no interest.
    call.catch(() => {});
  }
}

/**
 * What the error's remedy button reads: a hosted job's failure shows its message, but its remedy (signing
 * in, billing) follows the code it carries beside it.
 */
export function remedyOf(error: unknown): unknown {
  return errorCodeBehind(error) ?? error;
}

export function exampleBatchStart(index: number): number {
  return Math.floor(index / EXAMPLE_BATCH_SIZE) * EXAMPLE_BATCH_SIZE;
}

export function flashcardAiCost(kind: "deck" | "examples", cards = 1): number {
  if (kind === "deck") return FLASHCARD_AI_PRICE;
  return Math.round(FLASHCARD_AI_PRICE * Math.ceil(Math.max(cards, 1) / 30) * 100) / 100;
}

const HEBREW_LETTER = /[\u0590-\u05FF]/;
const LATIN_LETTER = /[A-Za-z]/;

export function textDirectionOfText<F extends string>(text: string, fallback: F): "auto" | "rtl" | "ltr" | F {
  const hebrew = HEBREW_LETTER.test(text);
  const latin = LATIN_LETTER.test(text);
  if (hebrew && latin) return "auto";
  if (hebrew) return "rtl";
  if (latin) return "ltr";
  return fallback;
}

/** Each side of a card in its own text's direction: an AI deck's question may be Hebrew, its answer English. */
export function cardSideDirections(card: { english: string; translations: readonly string[] }) {
  return { english: textDirectionOfText(card.english, "ltr"), translations: textDirectionOfText(card.translations.join(", "), "rtl") };
}
