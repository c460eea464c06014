import { useEffect, useRef } from "react";
import { GenerationPill } from "../exam-building/GenerationPill";
import { useDictionary } from "../foundation/dictionary";
import { useDocumentPreferences } from "../foundation/documentPreferences";
import { handAccountChange } from "../foundation/frame/accountChange";
import { FrameStatusContext } from "../foundation/frame/AppFrame";
import { useFocusHandOver } from "../foundation/frame/focusHandOver";
import { useKeyboardNavigationMark } from "../foundation/frame/keyboardNavigation";
import { useRouteAnnouncements } from "../foundation/frame/routeAnnouncements";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { UpdateBanner } from "../foundation/updates/UpdateBanner";
import { AppRoutes } from "./AppRoutes";
import "../foundation/frame/frame.css";

// Made once: the root renders again on every route announcement and change of language or account, and
// the routes and the header's status follow their own state, so that pass leaves them alone.
const frameStatus = <GenerationPill />;
const routes = <AppRoutes />;

/** The root component: document state, focus and announcements, and the routes. */
export function AppRoot() {
  const t = useDictionary();
  const uid = useAuthStore((state) => state.uid);
  const root = useRef<HTMLDivElement>(null);

  useDocumentPreferences();
  const announcement = useRouteAnnouncements();
  useKeyboardNavigationMark(root);
  useFocusHandOver();
  // Also once at mount, with no account while the sign-in state loads.
  useEffect(() => handAccountChange(uid), [uid]);

  return (
    <div className="desktop-app" ref={root}>
      <a className="skip-link" href="#main-content">
        {t.skipToMain}
      </a>
      <div className="sr-only" data-app-status="" aria-live="polite" aria-atomic="true">
        {announcement}
      </div>
      <FrameStatusContext.Provider value={frameStatus}>{routes}</FrameStatusContext.Provider>
      {/* Created once per start: it checks for a newer version once and offers it on every screen. */}
      <UpdateBanner />
    </div>
  );
}
