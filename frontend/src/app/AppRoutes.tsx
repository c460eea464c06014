import { Navigate, Route, Routes } from "react-router";
import { ExamReviewScreen } from "../exam-building/ExamReviewScreen";
import { GenerationLockGuard } from "../exam-building/GenerationLock";
import { ModuleChooserScreen } from "../foundation/frame/ModuleChooserScreen";
import { RedirectSignedIn, RequireSignIn } from "../foundation/frame/gates";
import { authPath, modulesPath, newExamPath, reviewPath, sampleInputPath, settingsPath, templateChooserPath } from "../foundation/routes";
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
      {/* The screens that start a new exam wait while the account's generation runs or waits for review.
          Until a path's own screen exists, it leads back to "/" like any unknown one. */}
      {[newExamPath(), templateChooserPath(), sampleInputPath()].map((path) => (
        <Route
          key={path}
          path={path}
          element={
            <RequireSignIn>
              <GenerationLockGuard>
                <Navigate to="/" replace />
              </GenerationLockGuard>
            </RequireSignIn>
          }
        />
      ))}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
