import { GoogleSignInError } from "./errors";

// The sign-in screen's Google action. Google sign-in is not part of this build yet, so the action fails at
// once the way a refused sign-in would, and the screen stays usable for e-mail.
export async function signInWithGoogle(): Promise<never> {
  throw new GoogleSignInError("provider", "Google sign-in is not available in this build");
}
