// The client of the account service's study-data routes, whose failures carry an HTTP-like status so that
// screens can decide per status (a 409 conflict, a 404) what to do.
import { AppError } from "../../platform";
import { getSignInAuth } from "../sign-in/signInAuth";
import { accountServiceBase } from "./hostedAiClient";

/** 401 when nobody is signed in, 499 when aborted, 503 when offline or without an account service. */
export class StudyApiError extends AppError {
  readonly status: number;

  constructor(status: number, code: string) {
    super(code);
    this.name = "StudyApiError";
    this.status = status;
  }
}

export interface StudyRequestOptions {
  method?: string;
  /** Any JSON value, sent when present, null included. */
  body?: unknown;
  signal?: AbortSignal;
}

async function idToken(): Promise<string> {
  try {
    const user = getSignInAuth().currentUser;
    if (user) return await user.getIdToken();
  } catch {
    // A token that cannot be had is the same as no sign-in for this route.
  }
  throw new StudyApiError(401, "unauthorized");
}

/**
 * The first line of the answer parsed as JSON, or null for an empty answer. An answer that is not empty
 * but cannot be read fails, whatever its status: a reader of stored data must never take an unreadable
 * answer for "nothing stored".
 */
export async function studyRequest(path: string, options: StudyRequestOptions = {}): Promise<unknown> {
  const { method = "GET", body, signal } = options;
  const token = await idToken();
  try {
    const base = accountServiceBase();
    if (base === "") throw new StudyApiError(503, "unavailable");
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    const init: RequestInit = { method, headers, signal };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(base + path, init);
    const text = (await response.text()).trim();
    let answer: unknown = null;
    let readable = true;
    if (text !== "") {
      try {
        answer = JSON.parse(text.split("\n", 1)[0]);
      } catch {
        readable = false;
      }
    }
    if (!response.ok) {
      const error = readable && typeof answer === "object" && answer !== null ? (answer as { error?: unknown }).error : undefined;
      throw new StudyApiError(response.status, typeof error === "string" && error !== "" ? error : "unavailable");
    }
    if (!readable) throw new StudyApiError(response.status, "unavailable");
    return answer;
  } catch (error) {
    if (signal?.aborted || (error as { name?: unknown } | null)?.name === "AbortError") throw new StudyApiError(499, "aborted");
    if (error instanceof StudyApiError) throw error;
    throw new StudyApiError(503, "offline");
  }
}
