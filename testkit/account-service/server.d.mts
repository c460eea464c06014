// Types of server.mjs for the TypeScript tests that start the service.
export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  authorization: string | null;
  contentType: string | null;
  body: unknown;
  uid: string | null;
  aborted: boolean;
}

export interface ScriptReply {
  delayMs?: number;
  status?: number;
  json?: unknown;
  body?: string;
  /** A binary body (application/octet-stream unless contentType says otherwise). */
  base64?: string;
  /** Extra response headers, exposed to the page's scripts. */
  headers?: Record<string, string>;
  contentType?: string;
  lines?: unknown[];
  chunkBytes?: number;
  chunkDelayMs?: number;
  finalNewline?: boolean;
  cutAfterBytes?: number;
  /** Cuts the stream one byte into the first occurrence of this text. */
  cutInsideText?: string;
  holdAfterBytes?: number;
}

/** How the metered generation routes behave; every key not given takes its default. */
export interface GenerationSettings {
  balanceAgorot?: number;
  estimateAgorot?: number;
  reservationAgorot?: number;
  chargeAgorot?: number;
  quoteTtlMs?: number;
  progress?: string[];
  draft?: unknown;
  chunkBytes?: number;
  chunkDelayMs?: number;
  cutInsideText?: string;
  holdBeforeResult?: boolean;
  errorCode?: string;
  wrongHash?: boolean | "upper-case";
  afterDrop?: "released" | "pending";
  acknowledgeAs?: string;
}

/** How the sample-structure and file-text routes answer; every key not given takes its default. */
export interface AuthoringSettings {
  structure?: unknown;
  progress?: string[];
  material?: unknown;
  materialError?: string;
}

export interface GenerationRecord {
  uid: string;
  quoteId: string;
  state: string;
  finalBalanceAgorot: number;
  actualChargeAgorot?: number;
  releasedAmountAgorot?: number;
  deliveryId?: string;
  resultHash?: string;
  /** The account's balance, reservations not taken off. */
  balanceAgorot: number;
}

export interface ScriptRule {
  /** `query`: the text after "?", exactly as sent ("" for none). */
  match?: { method?: string; path?: string; uid?: string; query?: string };
  reply?: ScriptReply;
  times?: number;
}

/** Saved exams and attempts, as the study routes keep them. */
export interface StudyStore {
  /** Another device's change: the attempt's revision goes up by one; answers the new revision. */
  touch(attemptId: string): number;
  attemptsOf(uid: string): Array<Record<string, unknown>>;
  examsOf(uid: string): Array<Record<string, unknown>>;
}

/** A saved template as the service stores it: the definition as JSON text, which may be unreadable. */
export interface StoredTemplateRow {
  id: string;
  account_id: string;
  name: string;
  definition_json: string;
  created_at: string;
  updated_at: string;
}

/** A built-in word as the word routes keep it. */
export interface StoredWord {
  id: string;
  english: string;
  english_key: string;
  translations: string[];
  source: "nolvex" | "user";
  cefr: string | null;
  ngsl_rank: number | null;
}

export interface StoredWordGroup {
  id: string;
  name: string;
  color: string | null;
  count: number;
  wordIds: string[];
}

/** The word bank and word groups, as the word routes keep them. */
export interface WordStore {
  builtinWord(key: string): StoredWord | null;
  /** An account's listing rows, filter "all", alphabetical. */
  rowsOf(uid: string): Array<Record<string, unknown>>;
  groupsOf(uid: string): StoredWordGroup[];
}

export interface AccountService {
  host: string;
  port: number;
  origin: string;
  script(script: { rules?: ScriptRule[] }): void;
  requests(): RecordedRequest[];
  reset(): void;
  generation(settings: GenerationSettings): void;
  authoring(settings: AuthoringSettings): void;
  setBalance(uid: string, balanceAgorot: number): void;
  generations(): GenerationRecord[];
  profiles: Map<string, unknown>;
  study: StudyStore;
  words: WordStore;
  setTemplateRows(uid: string, rows: StoredTemplateRow[]): void;
  templateRows(uid: string): StoredTemplateRow[];
  /** While on, every request but the control routes loses its connection unanswered. */
  setUnreachable(on: boolean): void;
  stop(): Promise<void>;
}

export function startAccountService(options: {
  identityOrigin: string;
  host?: string;
  port?: number;
  origins?: string[];
}): Promise<AccountService>;
