import { useEffect, useState, type ReactNode } from "react";
import { Navigate } from "react-router";
import { useDictionary } from "../dictionary";
import { authPath, modulesPath } from "../routes";
import { useAuthStore } from "../sign-in/authStore";
import "../sign-in/signIn.css";

/** How long the session check may take before the learner is offered to start the page again. */
export const SESSION_CHECK_PATIENCE_MS = 6000;

/** Starts the page anew: a fresh identity client, whatever held up the last one. */
export const gateActions = { reload: () => window.location.reload() };

function SessionCheck() {
  const t = useDictionary();
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSlow(true), SESSION_CHECK_PATIENCE_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <main className="screen auth-gate" aria-busy={!slow}>
      <h1>{t.auth.resolving}</h1>
      {slow ? (
        <div className="auth-gate-slow" role="alert">
          <p>{t.auth.resolvingSlow}</p>
          <button type="button" className="secondary" onClick={() => gateActions.reload()}>
            {t.auth.resolvingRetry}
          </button>
        </div>
      ) : (
        <span className="auth-spinner" aria-hidden="true" />
      )}
    </main>
  );
}

/**
 * Shows its children to a signed-in learner only; a checking view until the service has reported, which
 * offers a fresh start when the check takes far longer than it should.
 */
export function RequireSignIn({ children }: { children: ReactNode }) {
  const status = useAuthStore((state) => state.status);
  if (status === "loading") return <SessionCheck />;
  if (status === "signed-out") return <Navigate to={authPath()} replace />;
  return <>{children}</>;
}

/** Sends a signed-in learner on to the modules, unless a sign-up is still being confirmed. */
export function RedirectSignedIn({ children }: { children: ReactNode }) {
  const status = useAuthStore((state) => state.status);
  const confirmingSignUp = useAuthStore((state) => state.confirmingSignUp);
  if (status === "signed-in" && !confirmingSignUp) return <Navigate to={modulesPath()} replace />;
  return <>{children}</>;
}
