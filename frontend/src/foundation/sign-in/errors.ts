// The error classes of sign-in and how an identity-service failure becomes one of their reasons.

export type EmailAuthReason =
  | "email-invalid"
  | "credentials"
  | "name-required"
  | "password-weak"
  | "network"
  | "unavailable"
  | "provider";

export class EmailAuthError extends Error {
  readonly reason: EmailAuthReason;
  constructor(reason: EmailAuthReason) {
    super(`email_auth_${reason}`);
    this.name = "EmailAuthError";
    this.reason = reason;
  }
}

export type GoogleSignInReason = "cancelled" | "network" | "provider";

export class GoogleSignInError extends Error {
  readonly reason: GoogleSignInReason;
  readonly detail: string;
  constructor(reason: GoogleSignInReason, detail = "") {
    super(`google_sign_in_${reason}`);
    this.name = "GoogleSignInError";
    this.reason = reason;
    this.detail = detail;
  }
}

/** The identity service's error code of a failure; empty when it carries none. */
export function errorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : "";
}

const CREDENTIAL_CODES = [
  "invalid-credential",
  "wrong-password",
  "user-not-found",
  "invalid-login",
  "too-many-requests",
  "user-disabled",
];

export type AuthFlow = "sign-in" | "sign-up";

/** The reason of a failed identity-service call, by its error code; the rows are tried in order. */
export function classifyAuthError(code: string, flow: AuthFlow): EmailAuthReason {
  if (code === "auth/network-request-failed") return "network";
  if (code === "auth/weak-password" || code === "auth/password-does-not-meet-requirements") return "password-weak";
  if (code === "auth/invalid-email") return "email-invalid";
  if (code.startsWith("auth/") && CREDENTIAL_CODES.some((part) => code.includes(part)))
    return flow === "sign-in" ? "credentials" : "provider";
  if (code === "auth/email-already-in-use") return flow === "sign-in" ? "provider" : "unavailable";
  return "provider";
}
