import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { modulesPath } from "../foundation/routes";
import type { Language } from "../foundation/text";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { sendPasswordReset, sendVerificationMail, signInWithEmail, signUpWithEmail, type SignUpResult } from "./emailSignIn";
import { EmailAuthError, GoogleSignInError } from "../foundation/sign-in/errors";
import "../foundation/sign-in/signIn.css";

type Mode = "signin" | "signup" | "reset";
type Busy = "form" | "google" | "resend" | null;
type FieldError = "name-required" | "email-invalid";
type BannerError = "password-weak" | "credentials" | "unavailable" | "network" | "provider" | "cancelled";

const RULER_MARKS = 22;
const MARKED = 9;
const LEDGER_ROWS = [
  ["rowExams", 4],
  ["rowAttempts", 3],
  ["rowProgress", 5],
] as const;
const BUBBLES = 6;

function reasonOf(error: unknown): string {
  return error instanceof EmailAuthError || error instanceof GoogleSignInError ? error.reason : "provider";
}

export interface SignInScreenProps {
  /** Starts Google sign-in; rejects with a GoogleSignInError when it fails. */
  googleSignIn: () => Promise<unknown>;
}

export function SignInScreen({ googleSignIn }: SignInScreenProps) {
  const t = useDictionary();
  const language = usePreferenceStore((state) => state.language);
  const setLanguage = usePreferenceStore((state) => state.setLanguage);
  const setConfirmingSignUp = useAuthStore((state) => state.setConfirmingSignUp);
  const uiLanguage: Language = language === "he" ? "he" : "en";

  const [mode, setMode] = useState<Mode>("signin");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  // The state above changes only at the next render; this admits one flow even to two events in a row.
  const busyNow = useRef<Busy>(null);
  const [fieldError, setFieldError] = useState<FieldError | null>(null);
  const [bannerError, setBannerError] = useState<BannerError | null>(null);
  const [signUpResult, setSignUpResult] = useState<SignUpResult | null>(null);
  const [resetSent, setResetSent] = useState(false);

  useEffect(() => () => setConfirmingSignUp(false), [setConfirmingSignUp]);

  const begin = (what: Exclude<Busy, null>): boolean => {
    if (busyNow.current) return false;
    busyNow.current = what;
    setBusy(what);
    return true;
  };
  const end = () => {
    busyNow.current = null;
    setBusy(null);
  };
  const clearErrors = () => {
    setFieldError(null);
    setBannerError(null);
  };
  const showError = (error: unknown) => {
    const reason = reasonOf(error);
    if (reason === "name-required" || reason === "email-invalid") setFieldError(reason);
    else setBannerError(reason as BannerError);
  };

  const switchMode = (next: Mode) => {
    setConfirmingSignUp(false);
    setMode(next);
    setSignUpResult(null);
    setResetSent(false);
    setPassword("");
    clearErrors();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!begin("form")) return;
    clearErrors();
    try {
      if (mode === "signin") {
        await signInWithEmail(email, password);
      } else if (mode === "signup") {
        setConfirmingSignUp(true);
        setSignUpResult(await signUpWithEmail(name, email, password, uiLanguage));
      } else {
        await sendPasswordReset(email, uiLanguage);
        setResetSent(true);
      }
    } catch (error) {
      setConfirmingSignUp(false);
      showError(error);
    } finally {
      end();
    }
  };

  const startGoogle = () => {
    if (busyNow.current) return;
    let started: Promise<unknown>;
    try {
      started = googleSignIn();
    } catch (error) {
      started = Promise.reject(error);
    }
    clearErrors();
    begin("google");
    // On success the sign-in listener and the gate move the learner on.
    started.catch((error) => {
      showError(error);
      end();
    });
  };

  const resend = async () => {
    const result = signUpResult;
    if (!result || !begin("resend")) return;
    const sent = await sendVerificationMail(result.user, uiLanguage);
    setSignUpResult((current) => (current ? { ...current, verificationSent: sent } : current));
    end();
  };

  const typing = (set: (value: string) => void) => (event: { target: { value: string } }) => {
    set(event.target.value);
    clearErrors();
  };

  const finished = (mode === "signup" && signUpResult !== null) || (mode === "reset" && resetSent);
  const heading = { signin: t.auth.title, signup: t.auth.signUpTitle, reset: t.auth.resetTitle }[mode];
  const lede = { signin: t.auth.lede, signup: t.auth.signUpLede, reset: t.auth.resetLede }[mode];
  const submitLabel = { signin: t.auth.signInAction, signup: t.auth.signUpAction, reset: t.auth.resetAction }[mode];
  const busyLabel = { signin: t.auth.signingIn, signup: t.auth.creatingAccount, reset: t.auth.sendingLink }[mode];
  const isBusy = busy !== null;

  const bannerTexts: Record<BannerError, [string, string]> = {
    "password-weak": [t.auth.passwordWeakTitle, t.auth.passwordWeakBody],
    credentials: [t.auth.credentialsTitle, t.auth.credentialsBody],
    unavailable: [t.auth.unavailableTitle, t.auth.unavailableBody],
    network: [t.auth.networkTitle, t.auth.networkBody],
    provider: [t.auth.providerTitle, t.auth.providerBody],
    cancelled: [t.auth.cancelledTitle, t.auth.cancelledBody],
  };

  return (
    <div className="screen auth-screen">
      <header className="topbar auth-topbar">
        <span className="brand">
          <span className="brand-mark" aria-hidden="true" />
          {t.auth.brand}
        </span>
        <div className="auth-topbar-end">
          <div className="auth-language" role="group" aria-label={t.auth.languageGroup}>
            <button type="button" lang="en" aria-pressed={language === "en"} onClick={() => setLanguage("en")}>
              English
            </button>
            <button type="button" lang="he" aria-pressed={language === "he"} onClick={() => setLanguage("he")}>
              עברית
            </button>
          </div>
        </div>
      </header>

      <main className="auth-body">
        <section className="auth-panel" aria-labelledby="auth-title">
          <p className="auth-eyebrow">{t.auth.eyebrow}</p>
          <h1 id="auth-title">{heading}</h1>
          <p className="auth-lede">{lede}</p>

          {bannerError && (
            <Banner role="alert" title={bannerTexts[bannerError][0]} body={bannerTexts[bannerError][1]} />
          )}
          {mode === "signup" && signUpResult && (
            <Banner
              role="status"
              ok
              title={t.auth.createdTitle}
              body={signUpResult.verificationSent ? t.auth.createdBody : t.auth.verificationUnsentBody}
            />
          )}
          {mode === "reset" && resetSent && (
            <Banner role="status" ok title={t.auth.resetSentTitle} body={t.auth.resetSentBody} />
          )}

          {finished ? (
            <div className="auth-done">
              {mode === "signup" ? (
                <>
                  <Link className="auth-submit" to={modulesPath()}>
                    {t.auth.continueToModules}
                  </Link>
                  {signUpResult && !signUpResult.verificationSent && (
                    <button
                      type="button"
                      className="auth-google"
                      disabled={isBusy}
                      aria-busy={busy === "resend"}
                      onClick={resend}
                    >
                      {busy === "resend" && <span className="auth-spinner" aria-hidden="true" />}
                      {t.auth.resendVerification}
                    </button>
                  )}
                </>
              ) : (
                <button type="button" className="auth-google" onClick={() => switchMode("signin")}>
                  {t.auth.backToSignIn}
                </button>
              )}
            </div>
          ) : (
            <form className="auth-form" noValidate onSubmit={submit}>
              {mode === "signup" && (
                <Field
                  id="auth-name"
                  label={t.auth.nameLabel}
                  error={fieldError === "name-required" ? t.auth.nameRequired : null}
                >
                  <input
                    id="auth-name"
                    type="text"
                    dir="auto"
                    autoComplete="name"
                    value={name}
                    disabled={isBusy}
                    aria-invalid={fieldError === "name-required"}
                    aria-describedby={fieldError === "name-required" ? "auth-name-error" : undefined}
                    onChange={typing(setName)}
                  />
                </Field>
              )}
              <Field
                id="auth-email"
                label={t.auth.emailLabel}
                error={fieldError === "email-invalid" ? t.auth.emailInvalid : null}
              >
                <input
                  id="auth-email"
                  type="email"
                  autoComplete="email"
                  value={email}
                  disabled={isBusy}
                  aria-invalid={fieldError === "email-invalid"}
                  aria-describedby={fieldError === "email-invalid" ? "auth-email-error" : undefined}
                  onChange={typing(setEmail)}
                />
              </Field>
              {mode !== "reset" && (
                <Field
                  id="auth-password"
                  label={t.auth.passwordLabel}
                  error={null}
                  flagged={bannerError === "password-weak"}
                  hint={mode === "signup" ? t.auth.passwordHint : null}
                >
                  <input
                    id="auth-password"
                    type="password"
                    autoComplete={mode === "signup" ? "new-password" : "current-password"}
                    value={password}
                    disabled={isBusy}
                    aria-invalid={bannerError === "password-weak"}
                    aria-describedby={mode === "signup" ? "auth-password-hint" : undefined}
                    onChange={typing(setPassword)}
                  />
                </Field>
              )}
              <button type="submit" className="auth-submit" disabled={isBusy}>
                {busy === "form" && <span className="auth-spinner" aria-hidden="true" />}
                {busy === "form" ? busyLabel : submitLabel}
              </button>
              {mode === "signin" && (
                <button type="button" className="auth-link" disabled={isBusy} onClick={() => switchMode("reset")}>
                  {t.auth.forgotPassword}
                </button>
              )}
            </form>
          )}

          {mode !== "reset" && !finished && (
            <>
              <div className="auth-or">{t.auth.or}</div>
              <button
                type="button"
                className="auth-google"
                disabled={isBusy}
                aria-busy={busy === "google"}
                onClick={startGoogle}
              >
                {busy === "google" ? (
                  <>
                    <span className="auth-spinner" aria-hidden="true" />
                    {t.auth.signingIn}
                  </>
                ) : (
                  <>
                    <GoogleMark />
                    {t.auth.continueWithGoogle}
                  </>
                )}
              </button>
            </>
          )}

          {!finished && (
            <div className="auth-footer-line">
              {mode === "signin" && (
                <>
                  <span>{t.auth.noAccountYet}</span>
                  <button type="button" className="auth-link" disabled={isBusy} onClick={() => switchMode("signup")}>
                    {t.auth.createAccountLink}
                  </button>
                </>
              )}
              {mode === "signup" && (
                <>
                  <span>{t.auth.haveAccount}</span>
                  <button type="button" className="auth-link" disabled={isBusy} onClick={() => switchMode("signin")}>
                    {t.auth.signInLink}
                  </button>
                </>
              )}
              {mode === "reset" && (
                <button type="button" className="auth-link" disabled={isBusy} onClick={() => switchMode("signin")}>
                  {t.auth.backToSignIn}
                </button>
              )}
            </div>
          )}
        </section>

        <aside className="auth-ledger" aria-labelledby="auth-ledger-title">
          <div className="auth-ledger-top">
            <span id="auth-ledger-title">{t.auth.thisDevice}</span>
            <span className="auth-ledger-tag">{t.auth.localRecord}</span>
          </div>
          <div className="auth-ruler" aria-hidden="true">
            {Array.from({ length: RULER_MARKS }, (_, i) => (
              <i key={i} data-mark={i === MARKED ? "" : undefined} />
            ))}
          </div>
          <div className="auth-ledger-rows">
            {LEDGER_ROWS.map(([key, lit]) => (
              <div key={key} className="auth-ledger-row">
                <span>{t.auth[key]}</span>
                <span className="auth-bubbles" aria-hidden="true">
                  {Array.from({ length: BUBBLES }, (_, i) => (
                    <i key={i} data-on={i < lit ? "" : undefined} />
                  ))}
                </span>
              </div>
            ))}
          </div>
          <p className="auth-ledger-statement">{t.auth.deviceStatement}</p>
          <p className="auth-ledger-note">{t.auth.ledgerNote}</p>
        </aside>
      </main>
    </div>
  );
}

function Banner(props: { role: "alert" | "status"; ok?: boolean; title: string; body: string }) {
  return (
    <div className={props.ok ? "auth-banner is-ok" : "auth-banner"} role={props.role}>
      <span className="auth-banner-dot" aria-hidden="true" />
      <span>
        <strong>{props.title}</strong> {props.body}
      </span>
    </div>
  );
}

function Field(props: {
  id: string;
  label: string;
  error: string | null;
  flagged?: boolean;
  hint?: string | null;
  children: ReactNode;
}) {
  return (
    <div className="auth-field" data-flagged={props.error !== null || props.flagged === true}>
      <label htmlFor={props.id}>{props.label}</label>
      {props.children}
      {props.hint && (
        <span className="auth-hint" id={`${props.id}-hint`}>
          {props.hint}
        </span>
      )}
      {props.error && (
        <span className="auth-field-error" id={`${props.id}-error`}>
          {props.error}
        </span>
      )}
    </div>
  );
}

function GoogleMark() {
  return (
    <svg className="auth-gmark" viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path
        fill="#4285F4"
        d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"
      />
      <path
        fill="#34A853"
        d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"
      />
      <path
        fill="#FBBC05"
        d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"
      />
      <path
        fill="#EA4335"
        d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"
      />
    </svg>
  );
}
