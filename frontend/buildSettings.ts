// The front end's build settings. The core's configure step decides them once for both halves and hands
// them to this build as NOLVEX_* environment variables (core/cmake/shell.cmake). A build run by hand, or by
// the tests, gets the local profile's values: the identity-service emulator and the fake OAuth provider
// (testkit/oauth) on their usual ports.

export const SETTING_KEYS = [
  "FIREBASE_API_KEY",
  "FIREBASE_AUTH_DOMAIN",
  "FIREBASE_PROJECT_ID",
  "FIREBASE_APP_ID",
  "FIREBASE_AUTH_EMULATOR_HOST",
  "AUTH_SERVICE_URL",
  "GOOGLE_DESKTOP_CLIENT_ID",
  "GOOGLE_DESKTOP_CLIENT_SECRET",
  "OAUTH_AUTHORIZATION_ENDPOINT",
  "OAUTH_TOKEN_ENDPOINT",
] as const;

export type SettingKey = (typeof SETTING_KEYS)[number];
export type BuildProfile = "local" | "release";
export type TestHooks = "on" | "off";
/**
 * TEST_HOOKS "on" (a test build, NOLVEX_TEST_HOOKS) lets the end-to-end tests reach the page's stores; a
 * release build never has it.
 */
export type FrontendBuildSettings = Record<SettingKey, string> & { BUILD_PROFILE: BuildProfile; TEST_HOOKS: TestHooks };

const SWITCHED_ON = new Set(["1", "on", "true", "yes"]);

const LOCAL_DEFAULTS: Record<SettingKey, string> = {
  FIREBASE_API_KEY: "local-emulator-api-key",
  FIREBASE_AUTH_DOMAIN: "demo-nolvex.firebaseapp.com",
  FIREBASE_PROJECT_ID: "demo-nolvex",
  FIREBASE_APP_ID: "1:000000000000:web:0000000000000000000000",
  FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9099",
  AUTH_SERVICE_URL: "",
  // The fake provider's client; like any desktop client of a local build it has no secret.
  GOOGLE_DESKTOP_CLIENT_ID: "nolvex-local-desktop",
  GOOGLE_DESKTOP_CLIENT_SECRET: "",
  OAUTH_AUTHORIZATION_ENDPOINT: "http://127.0.0.1:9098/o/oauth2/v2/auth",
  OAUTH_TOKEN_ENDPOINT: "http://127.0.0.1:9098/token",
};

// Google's published endpoints, unless the build names others.
const RELEASE_DEFAULTS: Partial<Record<SettingKey, string>> = {
  OAUTH_AUTHORIZATION_ENDPOINT: "https://accounts.google.com/o/oauth2/v2/auth",
  OAUTH_TOKEN_ENDPOINT: "https://oauth2.googleapis.com/token",
};

// Everything but the emulator, which a release build must not name, and what has a default.
const REQUIRED_IN_RELEASE = SETTING_KEYS.filter(
  (key) => key !== "FIREBASE_AUTH_EMULATOR_HOST" && RELEASE_DEFAULTS[key] === undefined,
);

export function frontendBuildSettings(env: Record<string, string | undefined>): FrontendBuildSettings {
  const profile = env.NOLVEX_PROFILE?.trim() || "local";
  if (profile !== "local" && profile !== "release") throw new Error(`NOLVEX_PROFILE must be local or release, not ${profile}`);
  const given = (key: SettingKey) => env[`NOLVEX_${key}`]?.trim();
  const hooks: TestHooks = SWITCHED_ON.has(env.NOLVEX_TEST_HOOKS?.trim().toLowerCase() ?? "") ? "on" : "off";
  if (profile === "local") {
    const values = Object.fromEntries(SETTING_KEYS.map((key) => [key, given(key) ?? LOCAL_DEFAULTS[key]]));
    return { ...values, BUILD_PROFILE: "local", TEST_HOOKS: hooks } as FrontendBuildSettings;
  }
  if (hooks === "on") throw new Error("a release build never has test hooks");
  const missing = REQUIRED_IN_RELEASE.filter((key) => !given(key));
  if (missing.length) throw new Error(`a release build needs ${missing.map((key) => `NOLVEX_${key}`).join(", ")}`);
  if (given("FIREBASE_AUTH_EMULATOR_HOST")) throw new Error("a release build never talks to the identity emulator");
  const values = Object.fromEntries(SETTING_KEYS.map((key) => [key, given(key) || RELEASE_DEFAULTS[key] || ""]));
  for (const key of ["OAUTH_AUTHORIZATION_ENDPOINT", "OAUTH_TOKEN_ENDPOINT"] as const) {
    if (!values[key].startsWith("https://")) throw new Error(`NOLVEX_${key} must be an https URL in a release build`);
  }
  return { ...values, FIREBASE_AUTH_EMULATOR_HOST: "", BUILD_PROFILE: "release", TEST_HOOKS: "off" } as FrontendBuildSettings;
}
