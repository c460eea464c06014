// The build settings fixed in the bundle when it was built (vite.config.ts, buildSettings.ts).
import { testAccountServiceUrl } from "../platform";

export type BuildConfigKey =
  | "FIREBASE_API_KEY"
  | "FIREBASE_AUTH_DOMAIN"
  | "FIREBASE_PROJECT_ID"
  | "FIREBASE_APP_ID"
  | "FIREBASE_AUTH_EMULATOR_HOST"
  | "AUTH_SERVICE_URL"
  | "GOOGLE_DESKTOP_CLIENT_ID"
  | "GOOGLE_DESKTOP_CLIENT_SECRET"
  | "OAUTH_AUTHORIZATION_ENDPOINT"
  | "OAUTH_TOKEN_ENDPOINT";

// Each key is spelled out so the build replaces it with its value.
function setting(key: BuildConfigKey): string | undefined {
  switch (key) {
    case "FIREBASE_API_KEY":
      return import.meta.env.FIREBASE_API_KEY;
    case "FIREBASE_AUTH_DOMAIN":
      return import.meta.env.FIREBASE_AUTH_DOMAIN;
    case "FIREBASE_PROJECT_ID":
      return import.meta.env.FIREBASE_PROJECT_ID;
    case "FIREBASE_APP_ID":
      return import.meta.env.FIREBASE_APP_ID;
    case "FIREBASE_AUTH_EMULATOR_HOST":
      return import.meta.env.FIREBASE_AUTH_EMULATOR_HOST;
    case "AUTH_SERVICE_URL":
      return import.meta.env.AUTH_SERVICE_URL || testAccountService();
    case "GOOGLE_DESKTOP_CLIENT_ID":
      return import.meta.env.GOOGLE_DESKTOP_CLIENT_ID;
    case "GOOGLE_DESKTOP_CLIENT_SECRET":
      return import.meta.env.GOOGLE_DESKTOP_CLIENT_SECRET;
    case "OAUTH_AUTHORIZATION_ENDPOINT":
      return import.meta.env.OAUTH_AUTHORIZATION_ENDPOINT;
    case "OAUTH_TOKEN_ENDPOINT":
      return import.meta.env.OAUTH_TOKEN_ENDPOINT;
  }
}

/** The setting of that name, trimmed; a missing or blank one throws "Missing KEY". */
export function buildConfig(key: BuildConfigKey): string {
  const value = setting(key)?.trim() ?? "";
  if (value === "") throw new Error(`Missing ${key}`);
  return value;
}

/** The setting of that name, trimmed; empty when it is missing or blank. */
export function optionalBuildConfig(key: BuildConfigKey): string {
  return setting(key)?.trim() ?? "";
}

/** The release build: hosted mode on at start, the deployment's services, never an emulator. */
export function isProductionBuild(): boolean {
  return import.meta.env.BUILD_PROFILE === "release";
}

// A local test build that the core started with a fake account service uses it as a release build uses the
// deployment's. A release build never looks: the profile is spelled out so its bundle drops the lookup.
function testAccountService(): string {
  return import.meta.env.BUILD_PROFILE === "release" ? "" : testAccountServiceUrl();
}

/** Hosted mode at start: a release build, or a test build given an account service. */
export function startsInHostedMode(): boolean {
  return isProductionBuild() || testAccountService() !== "";
}

/** Whether this build can reach the hosted service at all: it has one only when the account service is set. */
export function hostedServiceAvailable(): boolean {
  return optionalBuildConfig("AUTH_SERVICE_URL") !== "";
}
