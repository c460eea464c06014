import { getApps, initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  onAuthStateChanged,
  type Auth,
  type Dependencies,
} from "firebase/auth";
import { appStorage } from "../appStorage";
import { buildConfig } from "../buildConfig";
import { useAuthStore } from "./authStore";

// The identity-service client, the listener that feeds the store, and the account id every data function
// uses.

let client: Auth | null = null;
let listening = false;

// Local storage keeps the session across restarts; the client reads it at once, with no round trips to the
// web view's database before the first screen. No pop-up and redirect resolver: it loads a script from a
// Google host, which the page's policy refuses, and no flow here uses pop-ups or redirects.
export const SIGN_IN_AUTH_OPTIONS: Dependencies = { persistence: browserLocalPersistence };

// Earlier builds kept the session in IndexedDB. Until a start has once finished on local storage, the client
// also looks there and moves a session it finds over, so an update signs no one out.
const SESSION_STORE_KEY = "nolvex.session-store";

function initializeSignInAuth(app: FirebaseApp): Auth {
  const moved = appStorage.getItem(SESSION_STORE_KEY) === "local";
  const options = moved ? SIGN_IN_AUTH_OPTIONS : { persistence: [browserLocalPersistence, indexedDBLocalPersistence] };
  const auth = initializeAuth(app, options);
  if (!moved) void auth.authStateReady().then(() => appStorage.setItem(SESSION_STORE_KEY, "local"));
  return auth;
}

/**
 * Built at the first call, reused afterwards; an app already set up in this page (with these options) is
 * used as it is. Throws "Missing KEY" for a blank setting.
 */
export function getSignInAuth(): Auth {
  if (client) return client;
  const [existing] = getApps();
  if (existing) {
    client = initializeAuth(existing, SIGN_IN_AUTH_OPTIONS);
    return client;
  }
  const app = initializeApp({
    apiKey: buildConfig("FIREBASE_API_KEY"),
    authDomain: buildConfig("FIREBASE_AUTH_DOMAIN"),
    projectId: buildConfig("FIREBASE_PROJECT_ID"),
    appId: buildConfig("FIREBASE_APP_ID"),
  });
  client = initializeSignInAuth(app);
  // Spelled out so that a release build drops the emulator connection altogether.
  if (import.meta.env.BUILD_PROFILE !== "release" && import.meta.env.FIREBASE_AUTH_EMULATOR_HOST) {
    connectAuthEmulator(client, `http://${import.meta.env.FIREBASE_AUTH_EMULATOR_HOST}`, { disableWarnings: true });
  }
  return client;
}

/** Subscribes once per page; every report of the service goes to the store. */
export function startAuthListener(): void {
  if (listening) return;
  listening = true;
  onAuthStateChanged(getSignInAuth(), (user) => useAuthStore.getState().applyUser(user));
}

/** The signed-in user's id, trimmed, read from the service itself; null when there is none. */
export function currentAccountId(): string | null {
  const id = getSignInAuth().currentUser?.uid.trim() ?? "";
  return id === "" ? null : id;
}

export function requireAccountId(): string {
  const id = currentAccountId();
  if (id === null) throw new Error("account_id_required");
  return id;
}

/** The store's user id; re-renders when it changes. */
export function useAccountId(): string | null {
  return useAuthStore((state) => state.uid);
}
