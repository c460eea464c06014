import { startsInHostedMode } from "../foundation/buildConfig";
import { setCloudMode } from "../foundation/mode";
import { startAuthListener } from "../foundation/sign-in/signInAuth";

// The first steps of the start, before the first render: the mode, then the sign-in listener, whose reading
// of the stored session takes the longest of anything before the first usable screen. Safe to call again.
export function startSession(): void {
  if (startsInHostedMode()) setCloudMode(true);
  startAuthListener();
}
