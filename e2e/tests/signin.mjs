// Signing up and in, in the real window, against the identity-service emulator the build names (the run's
// own, on the build's port), and with Google through the build's fake OAuth provider (served from this
// process on the build's own port). Screenshots of the sign-in screen and the module chooser, in English/light and Hebrew/dark at the window's opening and smallest sizes, are
// kept in the build's e2e-artifacts/.
import fs from "node:fs";
import path from "node:path";
import { buildOAuthSettings, startOAuthProvider } from "../../testkit/oauth/provider.mjs";
import { appEnv, artifactsDir, binary, buildDir, makeHome } from "../app.mjs";
import { assert, assertEqual, test } from "../harness.mjs";
import { identityService, where, textOf, arriveAt, openSession, openWindow as openWindow_, waitForPage, freshEmail, layoutShots, keepScreenshot } from "../session.mjs";
import { Driver, waitFor, waitForValue } from "../webdriver.mjs";

let oauthProvider = null;
const drivers = [];

async function googleProvider() {
  if (oauthProvider) return oauthProvider;
  const settings = buildOAuthSettings(buildDir);
  if (!settings) throw new Error(`${buildDir} names no OAuth provider: the tests need a build of the local profile`);
  oauthProvider = await startOAuthProvider(settings);
  return oauthProvider;
}

export async function stopDriver() {
  for (const driver of drivers.splice(0)) await driver.stop();
  await oauthProvider?.stop();
  oauthProvider = null;
}

// A window of its own: a private home (so its own web data), a driver, a session.
const openWindow = (label, env = {}) => openWindow_(drivers, label, { env });

const heading = (s) => s.execute("return document.querySelector('main h1')?.textContent ?? null");

// As a stored preference would be after the learner chose it, then the page anew.
async function usePreferences(s, state) {
  await s.execute(
    "localStorage.setItem('nolvex.app', JSON.stringify({ state: arguments[0], version: 1 })); location.reload();",
    { theme: "light", language: "en", textSize: "medium", ...state },
  );
  await waitFor("the reloaded page", async () => (await s.execute("return document.documentElement.dataset.theme")) === (state.theme ?? "light") &&
    (await s.execute("return document.documentElement.lang")) === (state.language ?? "en"));
  await waitForPage(s);
}


async function signUpOnScreen(s, { name, email, password }) {
  await arriveAt(s, "/auth");
  await s.click(".auth-footer-line .auth-link");
  await waitFor("the sign-up form", () => s.execute("return !!document.getElementById('auth-name')"));
  await s.type("#auth-name", name);
  await s.type("#auth-email", email);
  await s.type("#auth-password", password);
  await s.click(".auth-submit");
  await waitFor("the created banner", () => s.execute("return !!document.querySelector('.auth-done a.auth-submit')"));
}

async function signInOnScreen(s, { email, password }) {
  await arriveAt(s, "/auth");
  await s.type("#auth-email", email);
  await s.type("#auth-password", password);
  await s.click(".auth-submit");
}

// A new window's first screen: sign up there and go on to the module chooser.
async function signUpOnFirstScreen(s, learner) {
  await waitFor("the sign-in screen", () => s.execute("return !!document.querySelector('.auth-footer-line .auth-link')"));
  await signUpOnScreen(s, learner);
  await s.click(".auth-done a.auth-submit");
  await arriveAt(s, "/modules");
}

test("a new learner signs up, is greeted by name, signs out, signs in again and is still signed in after a restart", async () => {
  const { driver, session } = await openWindow("learner");
  let s = session;
  const learner = { name: "Dana Levi", email: freshEmail("dana"), password: "correct horse battery" };
  try {
    await arriveAt(s, "/auth");
    await usePreferences(s, { theme: "light", language: "en" });
    await waitForValue("heading", () => heading(s), "Sign in");
    await waitForValue("title", () => s.title(), "Sign in · Nolvex");
    await layoutShots(s, "signin-en-light", { reach: [".auth-footer-line .auth-link"] });

    await signUpOnScreen(s, learner);
    assertEqual(await where(s), "/auth", "a new learner stays to read the created banner");
    assert((await textOf(s, ".auth-banner.is-ok")).startsWith("Account created."), "created banner");
    await s.click(".auth-done a.auth-submit");
    await arriveAt(s, "/modules");
    await waitForValue("greeting", () => heading(s), "Hello Dana Levi, Choose your study mode.");
    await layoutShots(s, "chooser-en-light", { reach: [".module-hero .actions .secondary"] });

    await s.click(".module-screen .topbar .chip");
    await arriveAt(s, "/auth");
    await signInOnScreen(s, learner);
    await arriveAt(s, "/modules");
    await waitForValue("greeting after signing in again", () => heading(s), "Hello Dana Levi, Choose your study mode.");

    await s.close();
    s = null;
    s = await openSession(driver, binary);
    await arriveAt(s, "/modules");
    await waitForValue("greeting after the restart", () => heading(s), "Hello Dana Levi, Choose your study mode.");
  } finally {
    await s?.close();
  }
});

test("reloads while the stored session is still being opened end on the signed-in page, not on the session check", async () => {
  const { session: s } = await openWindow("reloads");
  const learner = { name: "Noa Reload", email: freshEmail("reload"), password: "correct horse battery" };
  try {
    await signUpOnFirstScreen(s, learner);
    // Every page reloads itself a little later than the one before, from the moment its script starts,
    // while the identity client opens the stored session, to after its first frame.
    const delays = Array.from({ length: 30 }, (_, i) => i * 30);
    await s.execute("sessionStorage.setItem('nolvex.test.reloads', arguments[0]); location.reload();", JSON.stringify(delays));
    await waitFor("the last of the reloads", () =>
      s.execute("return sessionStorage.getItem('nolvex.test.reloads') === '[]' && document.readyState === 'complete'").catch(() => false), 90000);
    await waitFor("the signed-in page after the reloads", async () =>
      (await where(s)) === "/modules" && (await s.execute("return document.querySelector('.auth-gate') === null")));
    await waitForValue("greeting after the reloads", () => heading(s), "Hello Noa Reload, Choose your study mode.");
  } finally {
    await s.close();
  }
});

// What a build that kept the session in IndexedDB left behind: the identity client's record of the user in its
// database, none in local storage.
const KEEP_SESSION_IN_INDEXEDDB = `
const done = arguments[0];
const key = Object.keys(localStorage).find((k) => k.startsWith("firebase:authUser:"));
if (!key) return done("no session in local storage");
const value = JSON.parse(localStorage.getItem(key));
const open = indexedDB.open("firebaseLocalStorageDb", 1);
open.onupgradeneeded = () => open.result.createObjectStore("firebaseLocalStorage", { keyPath: "fbase_key" });
open.onerror = () => done("failed: " + open.error);
open.onsuccess = () => {
  const tx = open.result.transaction("firebaseLocalStorage", "readwrite");
  tx.objectStore("firebaseLocalStorage").put({ fbase_key: key, value });
  tx.onerror = () => done("failed: " + tx.error);
  tx.oncomplete = () => {
    open.result.close();
    localStorage.removeItem(key);
    localStorage.removeItem("nolvex.session-store");
    done("ok");
  };
};`;

test("a session an earlier build kept in IndexedDB is still signed in after the update, and moves to local storage", async () => {
  const { driver, session } = await openWindow("carry-over");
  let s = session;
  const learner = { name: "Tal Carry", email: freshEmail("carry"), password: "correct horse battery" };
  try {
    await signUpOnFirstScreen(s, learner);
    assertEqual(await s.executeAsync(KEEP_SESSION_IN_INDEXEDDB), "ok", "the session moved back into IndexedDB");

    await s.close();
    s = null;
    s = await openSession(driver, binary);
    await arriveAt(s, "/modules");
    await waitForValue("greeting after the update", () => heading(s), "Hello Tal Carry, Choose your study mode.");
    await waitForValue("where the session is kept", () =>
      s.execute(`return [Object.keys(localStorage).some((k) => k.startsWith("firebase:authUser:")), localStorage.getItem("nolvex.session-store")]`),
      [true, "local"]);
  } finally {
    await s?.close();
  }
});

test("a wrong password shows why and keeps the e-mail", async () => {
  const service = await identityService("signin");
  const email = freshEmail("known");
  const created = await fetch(`${service.origin}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=test`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password: "the right password" }),
  });
  assertEqual(created.status, 200, "account created at the service");

  const { session: s } = await openWindow("wrong");
  try {
    await signInOnScreen(s, { email, password: "not the password" });
    await waitFor("the banner", () => s.execute("return document.querySelector('.auth-banner[role=alert]')?.textContent ?? null"));
    assertEqual(await textOf(s, ".auth-banner"), "Incorrect email or password. Check both and try again.", "banner");
    assertEqual(await s.execute("return document.getElementById('auth-email').value"), email, "e-mail kept");
    assertEqual(await s.execute("return document.getElementById('auth-password').disabled"), false, "form usable");
    assertEqual(await where(s), "/auth", "still on the sign-in screen");
  } finally {
    await s.close();
  }
});

test("in Hebrew the whole document runs right to left, with e-mail and password typed left to right", async () => {
  const { session: s } = await openWindow("hebrew");
  try {
    await arriveAt(s, "/auth");
    await usePreferences(s, { theme: "dark", language: "he" });
    const layout = await s.execute(`
      const rect = (q) => document.querySelector(q).getBoundingClientRect();
      const dir = (q) => getComputedStyle(document.querySelector(q)).direction;
      return {
        lang: document.documentElement.lang, dir: document.documentElement.dir, body: dir("body"),
        email: dir("#auth-email"), password: dir("#auth-password"), heading: document.querySelector("h1").textContent,
        panelRightOfAside: rect(".auth-panel").left > rect(".auth-ledger").left,
      };`);
    assertEqual(layout, { lang: "he", dir: "rtl", body: "rtl", email: "ltr", password: "ltr", heading: "התחברות",
      panelRightOfAside: true }, "layout");
    await waitForValue("title", () => s.title(), "התחברות · Nolvex");
    await layoutShots(s, "signin-he-dark", { reach: [".auth-footer-line .auth-link"] });

    await signUpOnScreen(s, { name: "דנה", email: freshEmail("dana-he"), password: "סיסמה ארוכה מספיק" });
    await s.click(".auth-done a.auth-submit");
    await arriveAt(s, "/modules");
    await waitForValue("greeting", () => heading(s), "שלום דנה, בחרו מצב לימוד.");
    await layoutShots(s, "chooser-he-dark", { reach: [".module-hero .actions .secondary"] });
  } finally {
    await s.close();
  }
});

// Scrolls the screen's own scrolling region to its end, as a wheel would, and tells whether the element is
// then in full view and the one a click at its centre reaches.
const REACH = `
  const element = document.querySelector(arguments[0]);
  const main = element.closest("main");
  const overflowed = main.scrollHeight > main.clientHeight;
  main.scrollTop = main.scrollHeight;
  const r = element.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { overflowed, inView: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
    reached: element === hit || element.contains(hit),
    documentScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight };`;

test("at the smallest window and the largest text every screen scrolls to its last element", async () => {
  const { session: s } = await openWindow("small");
  try {
    await s.setWindowRect({ width: 1024, height: 700 });
    await waitFor("the small window", async () => {
      const size = await s.execute("return [innerWidth, innerHeight]");
      return size[0] <= 1024 && size[1] <= 700;
    });
    await arriveAt(s, "/auth");
    await usePreferences(s, { textSize: "large" });
    await s.click(".auth-footer-line .auth-link");
    await waitFor("the sign-up form", () => s.execute("return !!document.getElementById('auth-name')"));
    const signUp = await s.execute(REACH, ".auth-footer-line .auth-link");
    assertEqual(signUp, { overflowed: true, inView: true, reached: true, documentScrolls: false }, "sign-up form");
    await keepScreenshot(s, "signup-smallest-window.png");

    await s.execute("document.querySelector('main').scrollTop = 0");
    await s.type("#auth-name", "Dana");
    await s.type("#auth-email", freshEmail("small"));
    await s.type("#auth-password", "a long enough password");
    await s.click(".auth-submit");
    await waitFor("the created banner", () => s.execute("return !!document.querySelector('.auth-done a.auth-submit')"));
    await s.execute("document.querySelector('.auth-done a.auth-submit').click()");
    await arriveAt(s, "/modules");
    // The path changes before the chooser has rendered.
    await waitFor("the module chooser", () => s.execute("return !!document.querySelector('.module-hero .actions .secondary')"));
    const chooser = await s.execute(REACH, ".module-hero .actions .secondary");
    assertEqual({ ...chooser, overflowed: undefined }, { overflowed: undefined, inView: true, reached: true, documentScrolls: false },
      `module chooser (its region overflowed: ${chooser.overflowed})`);
    await keepScreenshot(s, "chooser-smallest-window.png");
  } finally {
    await s.close();
  }
});

// The system browser. The test build's opener writes each URL it is asked to open to a file instead
// (NOLVEX_TEST_OPENED_URLS); this reads the next one and follows it with an HTTP client, redirects and all,
// as a browser would: to the provider, and from there back to the window's loopback listener.
async function browseNextOpened(log, seen) {
  const url = await waitFor("the opener to be asked", () => {
    const lines = fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
    return lines[seen] ?? null;
  });
  const page = await fetch(url);
  return { opened: new URL(url), landed: page.url, text: await page.text() };
}

const AUTHORIZATION_PARAMETERS = ["client_id", "redirect_uri", "response_type", "scope", "code_challenge",
  "code_challenge_method", "state", "prompt"];

async function googleWindow(label) {
  const provider = await googleProvider();
  const opened = path.join(makeHome(`${label}-browser`), "opened-urls.txt");
  const { session } = await openWindow(label, { NOLVEX_TEST_OPENED_URLS: opened });
  return { provider, opened, s: session };
}

test("Continue with Google goes through the browser and the learner arrives signed in on the module chooser", async () => {
  const { provider, opened, s } = await googleWindow("google");
  provider.account = { sub: `e2e-${process.pid}-${Date.now()}`, email: freshEmail("google"), name: "Noa Cohen" };
  const tokenRequestsBefore = provider.tokenRequests.length;
  try {
    await arriveAt(s, "/auth");
    await s.click(".auth-or + .auth-google");
    const browser = await browseNextOpened(opened, 0);
    assertEqual(browser.opened.origin + browser.opened.pathname, provider.authorizationEndpoint, "the page opened");
    assertEqual([...browser.opened.searchParams.keys()], AUTHORIZATION_PARAMETERS, "its parameters, in order");
    const redirectUri = browser.opened.searchParams.get("redirect_uri");
    assert(/^http:\/\/127\.0\.0\.1:\d+$/.test(redirectUri), `a loopback redirect: ${redirectUri}`);
    assert(browser.landed.startsWith(`${redirectUri}/?`), `the browser came back to the listener: ${browser.landed}`);
    assertEqual(browser.text, "Nolvex sign-in complete. You can close this window.", "what the browser shows");

    await arriveAt(s, "/modules");
    await waitForValue("greeting", () => heading(s), "Hello Noa Cohen, Choose your study mode.");
    // The provider answered only because the verifier matched the challenge.
    assertEqual(provider.tokenRequests.slice(tokenRequestsBefore).map((r) => r.status), [200], "token requests");
    const again = await fetch(browser.landed).then(() => "answered", (e) => e.cause?.code ?? e.message);
    assertEqual(again, "ECONNREFUSED", "the listener after the sign-in");
  } finally {
    await s.close();
  }
});

test("a refusal at Google's consent page shows the cancelled banner and closes the listener", async () => {
  const { provider, opened, s } = await googleWindow("google-refused");
  const tokenRequestsBefore = provider.tokenRequests.length;
  provider.redirectWith = (r) => new URL(`${r.origin}/?error=access_denied&state=${r.searchParams.get("state")}`);
  try {
    await arriveAt(s, "/auth");
    await s.click(".auth-or + .auth-google");
    const browser = await browseNextOpened(opened, 0);
    await waitFor("the banner", () => textOf(s, ".auth-banner"));
    assertEqual(await textOf(s, ".auth-banner"), "Google sign-in cancelled. Nothing changed. Start it again when you are ready.", "banner");
    assertEqual(await where(s), "/auth", "still on the sign-in screen");
    assertEqual(provider.tokenRequests.length, tokenRequestsBefore, "no token request");
    const again = await fetch(browser.landed).then(() => "answered", (e) => e.cause?.code ?? e.message);
    assertEqual(again, "ECONNREFUSED", "the listener after the refusal");
  } finally {
    provider.redirectWith = null;
    await s.close();
  }
});
