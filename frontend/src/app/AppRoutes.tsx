import { Navigate, Route, Routes } from "react-router";
import { ExamReviewScreen } from "../exam-building/ExamReviewScreen";
import { GenerationLockGuard } from "../exam-building/GenerationLock";
import { NewExamScreen } from "../exam-building/NewExamScreen";
import { TemplateChooserScreen } from "../exam-building/TemplateChooserScreen";
import { TemplateEditorScreen } from "../exam-building/TemplateEditorScreen";
import { ExamTakingScreen } from "../exam-taking/ExamTakingScreen";
import { ModuleChooserScreen } from "../foundation/frame/ModuleChooserScreen";
import { RedirectSignedIn, RequireSignIn } from "../foundation/frame/gates";
import { authPath, modulesPath, newExamPath, reviewPath, sampleInputPath, settingsPath, takePath, templateChooserPath, templateEditorPath } from "../foundation/routes";
import { SettingsScreen } from "../foundation/settings/SettingsScreen";
import { signInWithGoogle } from "../foundation/sign-in/googleSignIn";
import { SignInScreen } from "../foundation/sign-in/SignInScreen";
import { learnPath } from "../foundation/routes";
import { LearningWorkspaceScreen } from "../words/LearningWorkspaceScreen";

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
      <Route
        path={newExamPath()}
        element={
          <RequireSignIn>
            <GenerationLockGuard>
              <NewExamScreen />
            </GenerationLockGuard>
          </RequireSignIn>
        }
      />
      <Route
        path={templateChooserPath()}
        element={
          <RequireSignIn>
            <GenerationLockGuard>
              <TemplateChooserScreen />
            </GenerationLockGuard>
          </RequireSignIn>
        }
      />
      <Route
        path={templateEditorPath()}
        element={
          <RequireSignIn>
            <TemplateEditorScreen />
          </RequireSignIn>
        }
      />
      {/* The sample screens wait, like the other new-exam screens, while the account's generation runs or
          waits for review; until they exist the path leads back to "/". */}
      <Route
        path={sampleInputPath()}
        element={
          <RequireSignIn>
            <GenerationLockGuard>
              <Navigate to="/" replace />
            </GenerationLockGuard>
          </RequireSignIn>
        }
      />
      <Route
        path={takePath("")}
        element={
          <RequireSignIn>
            <ExamTakingScreen />
          </RequireSignIn>
        }
      />
      <Route
        path={learnPath()}
        element={
          <RequireSignIn>
            <LearningWorkspaceScreen />
          </RequireSignIn>
        }
      />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
