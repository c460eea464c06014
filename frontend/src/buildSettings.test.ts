// @vitest-environment node
import { describe, expect, it } from "vitest";
import { frontendBuildSettings } from "../buildSettings";

const RELEASE = {
  NOLVEX_PROFILE: "release",
  NOLVEX_FIREBASE_API_KEY: "key",
  NOLVEX_FIREBASE_AUTH_DOMAIN: "nolvex.firebaseapp.com",
  NOLVEX_FIREBASE_PROJECT_ID: "nolvex",
  NOLVEX_FIREBASE_APP_ID: "1:2:web:3",
  NOLVEX_AUTH_SERVICE_URL: "https://api.nolvex.example",
  NOLVEX_GOOGLE_DESKTOP_CLIENT_ID: "client",
  NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET: "secret",
};

describe("front-end build settings", () => {
  it("give a build without settings the local profile and the emulator", () => {
    expect(frontendBuildSettings({})).toMatchObject({
      BUILD_PROFILE: "local",
      FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9099",
      FIREBASE_PROJECT_ID: "demo-nolvex",
      AUTH_SERVICE_URL: "",
    });
  });

  it("take a release build's values as given, trimmed, with no emulator", () => {
    expect(frontendBuildSettings({ ...RELEASE, NOLVEX_FIREBASE_PROJECT_ID: " nolvex " })).toMatchObject({
      BUILD_PROFILE: "release",
      FIREBASE_PROJECT_ID: "nolvex",
      FIREBASE_AUTH_EMULATOR_HOST: "",
    });
  });

  it.each([
    [{}, "off"],
    [{ NOLVEX_TEST_HOOKS: "0" }, "off"],
    [{ NOLVEX_TEST_HOOKS: "1" }, "on"],
    [{ NOLVEX_TEST_HOOKS: "ON" }, "on"],
    [RELEASE, "off"],
  ])("reach the page's stores from the tests only in a test build: %j", (env, hooks) => {
    expect(frontendBuildSettings(env).TEST_HOOKS).toBe(hooks);
  });

  it.each([
    [{ ...RELEASE, NOLVEX_FIREBASE_API_KEY: " " }, "a release build needs NOLVEX_FIREBASE_API_KEY"],
    [
      { NOLVEX_PROFILE: "release" },
      "a release build needs NOLVEX_FIREBASE_API_KEY, NOLVEX_FIREBASE_AUTH_DOMAIN, NOLVEX_FIREBASE_PROJECT_ID, " +
        "NOLVEX_FIREBASE_APP_ID, NOLVEX_AUTH_SERVICE_URL, NOLVEX_GOOGLE_DESKTOP_CLIENT_ID, NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET",
    ],
    [{ ...RELEASE, NOLVEX_FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9099" }, "a release build never talks to the identity emulator"],
    [{ NOLVEX_PROFILE: "staging" }, "NOLVEX_PROFILE must be local or release, not staging"],
    [{ ...RELEASE, NOLVEX_TEST_HOOKS: "1" }, "a release build never has test hooks"],
  ])("refuse %j", (env, message) => {
    expect(() => frontendBuildSettings(env)).toThrow(message);
  });
});
