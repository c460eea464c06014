import { Navigate, Route, Routes } from "react-router";
import { ExamReviewScreen } from "../exam-building/ExamReviewScreen";
import { ModuleChooserScreen } from "../foundation/frame/ModuleChooserScreen";
import { RedirectSignedIn, RequireSignIn } from "../foundation/frame/gates";
import { authPath, modulesPath, settingsPath } from "../foundation/routes";
import { reviewPath } from "../foundation/routes";
import { SettingsScreen } from "../foundation/settings/SettingsScreen";
import { signInWithGoogle } from "../foundation/sign-in/googleSignIn";
import { SignInScreen } from "../foundation/sign-in/SignInScreen";

// Every path of the application. A screen joins this table when it exists; until then its path, like
// any unknown one, leads back to "/".
export function AppRoutes() {
  return (
    <Routes>
      <Route
        path="/"
        element={
          <RequireSignIn>
            <Navigate to={modulesPath()} replace />
          </RequireSignIn>
        }
      />
      <Route
        path={authPath()}
        element={
          <RedirectSignedIn>
            <SignInScreen googleSignIn={signInWithGoogle} />
          </RedirectSignedIn>
        }
      />
      <Route
        path={modulesPath()}
        element={
          <RequireSignIn>
            <ModuleChooserScreen />
          </RequireSignIn>
        }
      />
      <Route
        path={settingsPath()}
        element={
          <RequireSignIn>
            <SettingsScreen />
          </RequireSignIn>
        }
      />
      <Route
        path={reviewPath()}
        element={
          <RequireSignIn>
            <ExamReviewScreen />
          </RequireSignIn>
        }
      />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
