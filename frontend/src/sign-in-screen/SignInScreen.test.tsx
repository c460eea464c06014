import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RedirectSignedIn } from "../foundation/frame/gates";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { signUpWithEmail } from "./emailSignIn";
import { GoogleSignInError } from "../foundation/sign-in/errors";
import { SignInScreen } from "./SignInScreen";
import { getSignInAuth } from "../foundation/sign-in/signInAuth";
import { freshEmail, withTestIdentityService, type TestIdentityService } from "../foundation/sign-in/testIdentityService";

// The sign-in screen against the real identity-service emulator, behind the gate of its route.

let service: TestIdentityService;
withTestIdentityService((started) => (service = started));

beforeEach(async () => {
  await getSignInAuth().signOut();
  useAuthStore.getState().applyUser(null);
  usePreferenceStore.setState({ language: "en" });
});

afterEach(() => cleanup());

// As in the application, the screen shows once the listener has made its first report.
async function renderAuth(googleSignIn: () => Promise<unknown> = () => new Promise(() => {})) {
  let reported: () => void = () => {};
  const firstReport = new Promise<void>((resolve) => (reported = resolve));
  const unsubscribe = getSignInAuth().onAuthStateChanged((user) => {
    useAuthStore.getState().applyUser(user);
    reported();
  });
  await act(() => firstReport);
  const view = render(
    <MemoryRouter initialEntries={["/auth"]}>
      <Routes>
        <Route
          path="/auth"
          element={
            <RedirectSignedIn>
              <SignInScreen googleSignIn={googleSignIn} />
            </RedirectSignedIn>
          }
        />
        <Route path="/modules" element={<main>modules</main>} />
      </Routes>
    </MemoryRouter>,
  );
  return { ...view, unsubscribe };
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form.auth-form")!);
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const banner = () => document.querySelector(".auth-banner")?.textContent ?? null;

describe("sign-in screen", () => {
  it("keeps name and e-mail and empties the password when the mode switches", async () => {
    const { unsubscribe } = await renderAuth();
    click("Create an account");
    type("auth-name", "Dana");
    type("auth-email", "dana@example.com");
    type("auth-password", "secret password");
    click("Sign in");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Sign in");
    expect([input("auth-email").value, input("auth-password").value]).toEqual(["dana@example.com", ""]);
    click("Create an account");
    expect([input("auth-name").value, input("auth-email").value, input("auth-password").value]).toEqual([
      "Dana",
      "dana@example.com",
      "",
    ]);
    unsubscribe();
  });

  it("shows a check's failure on its field and clears it when the learner types", async () => {
    const { unsubscribe } = await renderAuth();
    click("Create an account");
    type("auth-name", "  ");
    type("auth-email", "bad");
    submit();
    await screen.findByText("Enter your name.");
    expect(input("auth-name").closest(".auth-field")!.getAttribute("data-flagged")).toBe("true");
    expect(screen.queryByText("Enter a valid email address.")).toBeNull();
    type("auth-name", "Dana");
    expect(screen.queryByText("Enter your name.")).toBeNull();

    type("auth-password", "short");
    type("auth-email", freshEmail());
    submit();
    await waitFor(() => expect(banner()).toBe("Password too short. Use at least 8 characters."));
    expect(input("auth-password").closest(".auth-field")!.getAttribute("data-flagged")).toBe("true");
    unsubscribe();
  });

  it("signs a new learner up, keeps them on the screen until they go on, and ignores a second submit", async () => {
    const email = freshEmail("new");
    const { unsubscribe } = await renderAuth();
    click("Create an account");
    type("auth-name", "Dana");
    type("auth-email", email);
    type("auth-password", "correct horse");
    submit();
    submit();
    expect(screen.getByRole("button", { name: /Creating account/ })).toHaveProperty("disabled", true);
    expect(input("auth-email").disabled).toBe(true);

    await screen.findByRole("link", { name: "Continue to your study modules" });
    expect(useAuthStore.getState().status).toBe("signed-in");
    expect(useAuthStore.getState().displayName).toBe("Dana");
    // Had the second submit gone through, the address would have been taken by then.
    expect(document.querySelectorAll(".auth-banner").length).toBe(1);
    expect(banner()).toMatch(/^Account created\. We sent a verification email/);
    expect(screen.getByRole("status")).toBeTruthy();

    fireEvent.click(screen.getByRole("link", { name: "Continue to your study modules" }));
    await screen.findByText("modules");
    expect(useAuthStore.getState().confirmingSignUp).toBe(false);
    unsubscribe();
  });

  it("offers to send an unsent verification mail again, and takes the offer back once it went out", async () => {
    const { unsubscribe } = await renderAuth();
    click("Create an account");
    type("auth-name", "Dana");
    type("auth-email", freshEmail("unsent"));
    type("auth-password", "correct horse");
    service.refuse("sendOobCode");
    submit();
    try {
      await screen.findByRole("button", { name: "Resend verification email" });
    } finally {
      service.refuse(null);
    }
    expect(banner()).toBe(
      "Account created. We could not send the verification email. You can study now and send it again whenever you like.",
    );

    click("Resend verification email");
    await waitFor(() => expect(screen.queryByRole("button", { name: /Resend verification email/ })).toBeNull());
    expect(banner()).toMatch(/^Account created\. We sent a verification email/);
    unsubscribe();
  });

  it("shows a wrong password's banner and keeps the e-mail; a registered address cannot sign up again", async () => {
    const email = freshEmail("known");
    await act(async () => {
      await signUpWithEmail("Dana", email, "the right one", "en");
      await getSignInAuth().signOut();
    });
    const { unsubscribe } = await renderAuth();
    type("auth-email", email);
    click("Create an account");
    type("auth-name", "Dana again");
    type("auth-password", "the right one");
    submit();
    await waitFor(() => expect(banner()).toBe("Couldn’t create this account. Try signing in or resetting your password."));

    click("Sign in");
    type("auth-password", "the wrong one");
    submit();
    await waitFor(() => expect(banner()).toBe("Incorrect email or password. Check both and try again."));
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(input("auth-email").value).toBe(email);
    unsubscribe();
  });

  it("confirms a reset the same way whether the address has an account or not", async () => {
    const { unsubscribe } = await renderAuth();
    click(/Forgot password/);
    expect(document.getElementById("auth-password")).toBeNull();
    expect(screen.queryByRole("button", { name: "Continue with Google" })).toBeNull();
    type("auth-email", freshEmail("nobody"));
    submit();
    await screen.findByText("Check your email.");
    expect(banner()).toBe(
      "Check your email. If an account exists for that address, we sent a reset link. Open it to set a new password.",
    );
    click("Back to sign in");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Sign in");
    unsubscribe();
  });

  it("shows a failed Google sign-in by its reason and a failure of any other kind as the provider's", async () => {
    let fail: (error: unknown) => void = () => {};
    const { unsubscribe } = await renderAuth(() => new Promise((_, reject) => (fail = reject)));
    click("Continue with Google");
    expect(screen.getByRole("button", { name: /Signing in/ }).getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveProperty("disabled", true);
    await act(async () => fail(new GoogleSignInError("cancelled")));
    expect(banner()).toBe("Google sign-in cancelled. Nothing changed. Start it again when you are ready.");

    click("Continue with Google");
    await act(async () => fail(new Error("boom")));
    expect(banner()).toBe("Couldn’t sign in with Google. Try again in a moment.");
    unsubscribe();
  });

  it("re-labels everything at once when the language switches", async () => {
    const { unsubscribe } = await renderAuth();
    fireEvent.click(screen.getByRole("button", { name: "עברית" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("התחברות");
    expect(screen.getByRole("group", { name: "שפה" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "עברית" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByLabelText("אימייל")).toBe(input("auth-email"));
    unsubscribe();
  });
});
