import { getApps, initializeApp } from "firebase/app";
import {
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  onAuthStateChanged,
  type Auth,
  type Dependencies,
} from "firebase/auth";
import { buildConfig } from "../buildConfig";
import { useAuthStore } from "./authStore";

// The identity-service client, the listener that feeds the store, and the account id every data function
// uses.

let client: Auth | null = null;
let listening = false;

// IndexedDB keeps the session across restarts. No pop-up and redirect resolver: it loads a script from a
// Google host, which the page's policy refuses, and no flow here uses pop-ups or redirects.
export const SIGN_IN_AUTH_OPTIONS: Dependencies = { persistence: indexedDBLocalPersistence };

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
  client = initializeAuth(app, SIGN_IN_AUTH_OPTIONS);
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
