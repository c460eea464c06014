// The build settings that vite.config.ts fixes in the bundle.
interface ImportMetaEnv {
  readonly BUILD_PROFILE: "local" | "release";
  readonly TEST_HOOKS: "on" | "off";
  readonly FIREBASE_API_KEY: string;
  readonly FIREBASE_AUTH_DOMAIN: string;
  readonly FIREBASE_PROJECT_ID: string;
  readonly FIREBASE_APP_ID: string;
  readonly FIREBASE_AUTH_EMULATOR_HOST: string;
  readonly AUTH_SERVICE_URL: string;
  readonly GOOGLE_DESKTOP_CLIENT_ID: string;
  readonly GOOGLE_DESKTOP_CLIENT_SECRET: string;
  readonly OAUTH_AUTHORIZATION_ENDPOINT: string;
  readonly OAUTH_TOKEN_ENDPOINT: string;
}
