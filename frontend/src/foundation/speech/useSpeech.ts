import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { inDesktopShell } from "../../platform";
import { browserSpeechEngine, createSpeechController, type SpeakOutcome, type SpeechEngine, type SpeechState } from "./speech";

export interface Speech extends SpeechState {
  speak(id: string, text: string): SpeakOutcome;
  stop(): void;
}

// The desktop shell's web view synthesizes in its own process (Flite, no network voices), yet calls its
// voices not local: there every voice is on the device.
const pageEngine = () => browserSpeechEngine({ allOnDevice: inDesktopShell() });

/** One speech controller for the calling screen; reading stops when the screen goes away. */
export function useSpeech(engine: () => SpeechEngine | null = pageEngine): Speech {
  const [controller] = useState(() => createSpeechController(engine()));
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useEffect(() => {
    const stopListening = controller.subscribeVoices(controller.refresh);
    // Voices may have arrived between the first render and now.
    controller.refresh();
    return () => {
      stopListening();
      controller.stop();
    };
  }, [controller]);

  return useMemo(() => ({ ...state, speak: controller.toggle, stop: controller.stop }), [state, controller]);
}
