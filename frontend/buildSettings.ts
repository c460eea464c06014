// The front end's build settings. The core's configure step decides them once for both halves and hands
// them to this build as NOLVEX_* environment variables (core/cmake/shell.cmake). A build run by hand, or by
// the tests, gets the local profile's values: the identity-service emulator on its usual port.

export const SETTING_KEYS = [
  "FIREBASE_API_KEY",
  "FIREBASE_AUTH_DOMAIN",
  "FIREBASE_PROJECT_ID",
  "FIREBASE_APP_ID",
  "FIREBASE_AUTH_EMULATOR_HOST",
  "AUTH_SERVICE_URL",
  "GOOGLE_DESKTOP_CLIENT_ID",
  "GOOGLE_DESKTOP_CLIENT_SECRET",
] as const;

export type SettingKey = (typeof SETTING_KEYS)[number];
export type BuildProfile = "local" | "release";
export type FrontendBuildSettings = Record<SettingKey, string> & { BUILD_PROFILE: BuildProfile };

const LOCAL_DEFAULTS: Record<SettingKey, string> = {
  FIREBASE_API_KEY: "local-emulator-api-key",
  FIREBASE_AUTH_DOMAIN: "demo-nolvex.firebaseapp.com",
  FIREBASE_PROJECT_ID: "demo-nolvex",
  FIREBASE_APP_ID: "1:000000000000:web:0000000000000000000000",
  FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9099",
  AUTH_SERVICE_URL: "",
  GOOGLE_DESKTOP_CLIENT_ID: "",
  GOOGLE_DESKTOP_CLIENT_SECRET: "",
};

// Everything but the emulator, which a release build must not name.
const REQUIRED_IN_RELEASE = SETTING_KEYS.filter((key) => key !== "FIREBASE_AUTH_EMULATOR_HOST");

export function frontendBuildSettings(env: Record<string, string | undefined>): FrontendBuildSettings {
  const profile = env.NOLVEX_PROFILE?.trim() || "local";
  if (profile !== "local" && profile !== "release") throw new Error(`NOLVEX_PROFILE must be local or release, not ${profile}`);
  const given = (key: SettingKey) => env[`NOLVEX_${key}`]?.trim();
  if (profile === "local") {
    const values = Object.fromEntries(SETTING_KEYS.map((key) => [key, given(key) ?? LOCAL_DEFAULTS[key]]));
    return { ...values, BUILD_PROFILE: "local" } as FrontendBuildSettings;
  }
  const missing = REQUIRED_IN_RELEASE.filter((key) => !given(key));
  if (missing.length) throw new Error(`a release build needs ${missing.map((key) => `NOLVEX_${key}`).join(", ")}`);
  if (given("FIREBASE_AUTH_EMULATOR_HOST")) throw new Error("a release build never talks to the identity emulator");
  const values = Object.fromEntries(SETTING_KEYS.map((key) => [key, given(key) ?? ""]));
  return { ...values, FIREBASE_AUTH_EMULATOR_HOST: "", BUILD_PROFILE: "release" } as FrontendBuildSettings;
}
