import type { ReactNode } from "react";
import { Navigate } from "react-router";
import { useDictionary } from "../dictionary";
import { authPath, modulesPath } from "../routes";
import { useAuthStore } from "../sign-in/authStore";
import "../sign-in/signIn.css";

/** Shows its children to a signed-in learner only; a checking view until the service has reported. */
export function RequireSignIn({ children }: { children: ReactNode }) {
  const t = useDictionary();
  const status = useAuthStore((state) => state.status);
  if (status === "loading") {
    return (
      <main className="screen auth-gate" aria-busy="true">
        <h1>{t.auth.resolving}</h1>
        <span className="auth-spinner" aria-hidden="true" />
      </main>
    );
  }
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
