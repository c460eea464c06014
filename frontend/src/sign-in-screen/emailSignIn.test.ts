// @vitest-environment node
import { beforeEach, describe, expect, it } from "vitest";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { sendPasswordReset, sendVerificationMail, signInWithEmail, signUpWithEmail } from "./emailSignIn";
import { classifyAuthError, EmailAuthError, errorCode, type AuthFlow, type EmailAuthReason } from "../foundation/sign-in/errors";
import { currentAccountId, getSignInAuth, requireAccountId } from "../foundation/sign-in/signInAuth";
import { freshEmail, withTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";

describe("classifying an identity-service failure", () => {
  const cases: Array<[string, EmailAuthReason, EmailAuthReason]> = [
    // code, sign-in, sign-up
    ["auth/network-request-failed", "network", "network"],
    ["auth/weak-password", "password-weak", "password-weak"],
    ["auth/password-does-not-meet-requirements", "password-weak", "password-weak"],
    ["auth/invalid-email", "email-invalid", "email-invalid"],
    ["auth/invalid-credential", "credentials", "provider"],
    ["auth/wrong-password", "credentials", "provider"],
    ["auth/user-not-found", "credentials", "provider"],
    ["auth/invalid-login-credentials", "credentials", "provider"],
    ["auth/too-many-requests", "credentials", "provider"],
    ["auth/user-disabled", "credentials", "provider"],
    ["auth/email-already-in-use", "provider", "unavailable"],
    ["auth/operation-not-allowed", "provider", "provider"],
    // Only the service's own codes count as credential failures.
    ["firestore/user-not-found", "provider", "provider"],
    ["", "provider", "provider"],
  ];
  it.each(cases)("%s: sign-in %s, sign-up %s", (code, signIn, signUp) => {
    expect(classifyAuthError(code, "sign-in" satisfies AuthFlow)).toBe(signIn);
    expect(classifyAuthError(code, "sign-up" satisfies AuthFlow)).toBe(signUp);
  });

  it("reads the code of any failure, and an empty one where there is none", () => {
    expect([errorCode({ code: "auth/x" }), errorCode(new Error("x")), errorCode(null), errorCode({ code: 7 })]).toEqual([
      "auth/x",
      "",
      "",
      "",
    ]);
  });

  it("names its errors by their reason", () => {
    const error = new EmailAuthError("credentials");
    expect([error.message, error.name, error.reason]).toEqual(["email_auth_credentials", "EmailAuthError", "credentials"]);
  });
});

async function reason(flow: Promise<unknown>): Promise<string> {
  try {
    await flow;
    return "succeeded";
  } catch (error) {
    return error instanceof EmailAuthError ? error.reason : `not an EmailAuthError: ${String(error)}`;
  }
}

describe("e-mail flows against the identity-service emulator", () => {
  let service: TestIdentityService;
  withTestIdentityService((started) => (service = started));

  beforeEach(async () => {
    await getSignInAuth().signOut();
    useAuthStore.getState().applyUser(null);
  });

  it("creates a named, signed-in account and sends the verification mail in the learner's language", async () => {
    const email = freshEmail();
    const result = await signUpWithEmail("  Dana Levi ", `  ${email} `, "correct horse", "he");

    expect([result.namedAccount, result.verificationSent]).toEqual([true, true]);
    expect(result.user.displayName).toBe("Dana Levi");
    expect(await service.accounts()).toContain(email);
    const store = useAuthStore.getState();
    expect([store.status, store.uid, store.displayName, store.email]).toEqual([
      "signed-in",
      result.user.uid,
      "Dana Levi",
      email,
    ]);
    expect(currentAccountId()).toBe(result.user.uid);
    expect(service.seen.filter((r) => r.path.includes("sendOobCode")).map((r) => r.locale)).toContain("he");
  });

  it("refuses what it can check itself before calling the service", async () => {
    const email = freshEmail("refused");
    const before = service.seen.length;
    const cases: Array<[string, Promise<unknown>, string]> = [
      ["a blank name with a bad e-mail reports only the name", signUpWithEmail(" \t", "not-an-address", "long enough", "en"), "name-required"],
      ["a bad e-mail", signUpWithEmail("Dana", "dana@example", "long enough", "en"), "email-invalid"],
      ["a password of 7 characters", signUpWithEmail("Dana", email, "1234567", "en"), "password-weak"],
      ["seven characters though eight UTF-16 units", signUpWithEmail("Dana", email, "123456😀", "en"), "password-weak"],
      ["an empty password on sign-in", signInWithEmail(email, ""), "credentials"],
      ["an e-mail with a space inside", signInWithEmail("da na@example.com", "password"), "email-invalid"],
      ["a reset for a bad e-mail", sendPasswordReset("nobody@", "en"), "email-invalid"],
    ];
    for (const [what, flow, expected] of cases) expect(await reason(flow), what).toBe(expected);
    expect(service.seen.slice(before), "requests that reached the service").toEqual([]);
    expect(await service.accounts()).not.toContain(email);
  });

  it("takes a password of eight spaces as it is, and signs in with the address typed around spaces", async () => {
    const email = freshEmail("spaces");
    await signUpWithEmail("Dana", email, "        ", "en");
    await getSignInAuth().signOut();

    await signInWithEmail(`  ${email.toUpperCase()}  `, "        ");
    expect(getSignInAuth().currentUser?.email).toBe(email);
    expect(await reason(signInWithEmail(email, "       "))).toBe("credentials");
  });

  it("reports what the service refuses by the reason the screen shows", async () => {
    const email = freshEmail("taken");
    await signUpWithEmail("First", email, "first password", "en");
    await getSignInAuth().signOut();

    expect(await reason(signUpWithEmail("Second", email, "second password", "en")), "duplicate sign-up").toBe("unavailable");
    expect(await reason(signInWithEmail(email, "wrong password")), "wrong password").toBe("credentials");
    expect(await reason(signInWithEmail(freshEmail("unknown"), "any password")), "unknown user").toBe("credentials");
    expect(getSignInAuth().currentUser).toBeNull();
  });

  it("answers a reset for an address without an account just as for one with, in the current language", async () => {
    const known = freshEmail("reset");
    await signUpWithEmail("Dana", known, "a good password", "en");
    await getSignInAuth().signOut();

    expect(await reason(sendPasswordReset(freshEmail("nobody"), "en")), "unknown address").toBe("succeeded");
    expect(await reason(sendPasswordReset(` ${known} `, "he")), "known address").toBe("succeeded");
    const resets = service.seen.filter((r) => r.path.includes("sendOobCode")).slice(-2);
    expect(resets.map((r) => r.locale)).toEqual(["en", "he"]);
  });

  it("reports an unsent verification mail as false without failing", async () => {
    const email = freshEmail("unsent");
    const { user } = await signUpWithEmail("Dana", email, "a good password", "en");
    await user.delete();
    expect(await sendVerificationMail(user, "en")).toBe(false);
  });

  it("has no account id while nobody is signed in", () => {
    expect(currentAccountId()).toBeNull();
    expect(() => requireAccountId()).toThrow("account_id_required");
  });
});
