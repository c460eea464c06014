// Types of provider.mjs for the TypeScript tests that start the fake provider.
export interface OAuthAccount {
  sub: string;
  email: string;
  name: string;
}

export interface OAuthProvider {
  host: string;
  port: number;
  origin: string;
  authorizationEndpoint: string;
  tokenEndpoint: string;
  /** Whose ID token the token endpoint issues; may be replaced between sign-ins. */
  account: OAuthAccount;
  /** Every authorization request, its query parameters in the order sent. */
  authorizations: Array<{ query: Array<[string, string]> }>;
  /** Every token request, its form fields in the order sent, and the status it was answered with. */
  tokenRequests: Array<{ fields: Array<[string, string]>; status: number }>;
  /** Edits the redirect before it is sent, or returns the one to send instead. */
  redirectWith: ((redirect: URL) => URL | void) | null;
  /** While set, every token request gets this answer and no check is made. */
  tokenAnswer: { status: number; body?: string; contentType?: string } | null;
  stop(): Promise<void>;
}

export const AUTHORIZATION_PATH: string;
export const TOKEN_PATH: string;
export const DEFAULT_ACCOUNT: Readonly<OAuthAccount>;
export function s256(verifier: string): string;
export function startOAuthProvider(options?: {
  host?: string;
  port?: number;
  clientId?: string | null;
  clientSecret?: string;
  account?: OAuthAccount;
  log?: (line: string) => void;
}): Promise<OAuthProvider>;
export function buildOAuthSettings(
  buildDir: string,
): { host: string; port: number; clientId: string; clientSecret?: string } | null;
