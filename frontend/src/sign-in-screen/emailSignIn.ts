import {
  createUserWithEmailAndPassword,
  sendEmailVerification,
  sendPasswordResetEmail,
  signInWithEmailAndPassword,
  updateProfile,
  type User,
  type UserCredential,
} from "firebase/auth";
import type { Language } from "../foundation/text";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { classifyAuthError, EmailAuthError, errorCode } from "../foundation/sign-in/errors";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";

// E-mail and password: sign-in, sign-up with a display name and a verification mail, password reset.

const EMAIL_FORMAT = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MIN_PASSWORD_LENGTH = 8;

function checkedEmail(email: string): string {
  const address = email.trim();
  if (!EMAIL_FORMAT.test(address)) throw new EmailAuthError("email-invalid");
  return address;
}

export async function signInWithEmail(email: string, password: string): Promise<UserCredential> {
  const address = checkedEmail(email);
  // A password is taken as typed, spaces and all.
  if (password === "") throw new EmailAuthError("credentials");
  try {
    return await signInWithEmailAndPassword(getSignInAuth(), address, password);
  } catch (error) {
    throw new EmailAuthError(classifyAuthError(errorCode(error), "sign-in"));
  }
}

export interface SignUpResult {
  user: User;
  /** The display name was stored. */
  namedAccount: boolean;
  /** The verification mail went out. */
  verificationSent: boolean;
}

export async function signUpWithEmail(
  name: string,
  email: string,
  password: string,
  language: Language,
): Promise<SignUpResult> {
  const displayName = name.trim();
  if (displayName === "") throw new EmailAuthError("name-required");
  const address = checkedEmail(email);
  // Counted in characters, not UTF-16 units.
  if ([...password].length < MIN_PASSWORD_LENGTH) throw new EmailAuthError("password-weak");

  let user: User;
  try {
    ({ user } = await createUserWithEmailAndPassword(getSignInAuth(), address, password));
  } catch (error) {
    throw new EmailAuthError(classifyAuthError(errorCode(error), "sign-up"));
  }
  // The account exists and is signed in from here on: nothing below fails the sign-up.
  let namedAccount = true;
  try {
    await updateProfile(user, { displayName });
  } catch {
    namedAccount = false;
  }
  try {
    useAuthStore.getState().applyUser(user);
  } catch {
    namedAccount = false;
  }
  const verificationSent = await sendVerificationMail(user, language);
  return { user, namedAccount, verificationSent };
}

/** Sends the verification mail in the given language; false when it did not go out. */
export async function sendVerificationMail(user: User, language: Language): Promise<boolean> {
  try {
    getSignInAuth().languageCode = language;
    await sendEmailVerification(user);
    return true;
  } catch {
    return false;
  }
}

/** An address without an account gets the same answer as one with: nothing tells them apart. */
export async function sendPasswordReset(email: string, language: Language): Promise<void> {
  const address = checkedEmail(email);
  try {
    const auth = getSignInAuth();
    auth.languageCode = language;
    await sendPasswordResetEmail(auth, address);
  } catch (error) {
    const code = errorCode(error);
    if (code === "auth/user-not-found") return;
    const reason = classifyAuthError(code, "sign-in");
    throw new EmailAuthError(reason === "credentials" ? "provider" : reason);
  }
}
