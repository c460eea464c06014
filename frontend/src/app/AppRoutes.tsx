import type { ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import { ExamBuilderScreen } from "../exam-building/ExamBuilderScreen";
import { ExamReviewScreen } from "../exam-building/ExamReviewScreen";
import { GenerationLockGuard } from "../exam-building/GenerationLock";
import { NewExamScreen } from "../exam-building/NewExamScreen";
import { SampleInputScreen } from "../exam-building/SampleInputScreen";
import { SampleReviewScreen } from "../exam-building/SampleReviewScreen";
import { TemplateChooserScreen } from "../exam-building/TemplateChooserScreen";
import { TemplateEditorScreen } from "../exam-building/TemplateEditorScreen";
import { ExamHomeScreen } from "../exam-taking/ExamHomeScreen";
import { ExamResultsScreen } from "../exam-taking/ExamResultsScreen";
import { ExamTakingScreen } from "../exam-taking/ExamTakingScreen";
import { PreviousTestsScreen } from "../exam-taking/PreviousTestsScreen";
import { ModuleChooserScreen } from "../foundation/frame/ModuleChooserScreen";
import { PageStoppedScreen } from "../foundation/frame/PageStoppedScreen";
import { RedirectSignedIn, RequireSignIn } from "../foundation/frame/gates";
import { ScreenBoundary } from "../foundation/frame/ScreenBoundary";
import * as routes from "../foundation/routes";
import { SettingsScreen } from "../settings-screen/SettingsScreen";
import { signInWithGoogle } from "../foundation/sign-in/googleSignIn";
import { SignInScreen } from "../sign-in-screen/SignInScreen";
import { FlashcardsRunScreen } from "../words/FlashcardsRunScreen";
import { FlashcardsSetupScreen } from "../words/FlashcardsSetupScreen";
import { LearningWorkspaceScreen } from "../learning/LearningWorkspaceScreen";
import { WordBankScreen } from "../words/WordBankScreen";

// The screens behind sign-in, by path. Those that start a new exam wait while the account's generation runs
// or waits for review. A screen joins this table when it exists; until then its path, like any unknown one,
// leads back to "/".
const signedInScreens: ReadonlyArray<[path: string, screen: ReactNode, lockedByGeneration?: boolean]> = [
  [routes.modulesPath(), <ModuleChooserScreen />],
  [routes.settingsPath(), <SettingsScreen />],
  [routes.examHomePath(), <ExamHomeScreen />],
  [routes.previousTestsPath(), <PreviousTestsScreen />],
  [routes.newExamPath(), <NewExamScreen />, true],
  [routes.templateChooserPath(), <TemplateChooserScreen />, true],
  [routes.templateEditorPath(), <TemplateEditorScreen />],
  [routes.sampleInputPath(), <SampleInputScreen />, true],
  [routes.sampleReviewPath(), <SampleReviewScreen />],
  // The builder never waits: the learner comes back to a running generation there.
  [routes.builderPath(), <ExamBuilderScreen />],
  [routes.reviewPath(), <ExamReviewScreen />],
  [routes.takePath(""), <ExamTakingScreen />],
  [routes.resultsPath(), <ExamResultsScreen />],
  [routes.learnPath(), <LearningWorkspaceScreen />],
  [routes.wordBankPath(), <WordBankScreen />],
  [routes.flashcardsPath(), <FlashcardsSetupScreen />],
  [routes.flashcardsRunPath(), <FlashcardsRunScreen />],
];

export function AppRoutes() {
  return (
    <Routes>
      <Route
        path="/"
        element={
          <RequireSignIn>
            <Navigate to={routes.modulesPath()} replace />
          </RequireSignIn>
        }
      />
      <Route
        path={routes.authPath()}
        element={
          <RedirectSignedIn>
            <ScreenBoundary framed={false}>
              <SignInScreen googleSignIn={signInWithGoogle} />
            </ScreenBoundary>
          </RedirectSignedIn>
        }
      />
      {/* Signed in or not: the window shows it after its web process ended twice. */}
      <Route path={routes.pageStoppedPath()} element={<PageStoppedScreen />} />
      {signedInScreens.map(([path, screen, locked]) => (
        <Route
          key={path}
          path={path}
          element={
            <RequireSignIn>
              {/* Each screen fails on its own: the frame stays usable around it. */}
              <ScreenBoundary>{locked ? <GenerationLockGuard>{screen}</GenerationLockGuard> : screen}</ScreenBoundary>
            </RequireSignIn>
          }
        />
      ))}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
