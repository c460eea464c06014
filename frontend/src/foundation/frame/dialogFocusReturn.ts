import { useCallback, useEffect, useRef, type RefObject } from "react";

/**
 * Focus for a dialog or confirmation panel: into the dialog when it opens, back to the element that opened
 * it when it closes (or to the fallback when that element is gone). A screen calls captureOpener with the
 * opening element just before it opens the dialog. A dialog that was never open moves nothing: the screen's
 * own first focus, or the route's, stands.
 */
export function useDialogFocusReturn(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  fallback?: RefObject<HTMLElement | null>,
): { captureOpener: (element: HTMLElement | null) => void } {
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);

  useEffect(() => {
    if (open) {
      wasOpen.current = true;
      dialog.current?.focus();
      return;
    }
    if (!wasOpen.current) return;
    wasOpen.current = false;
    const remembered = opener.current;
    if (remembered && remembered.isConnected) remembered.focus();
    else fallback?.current?.focus();
    opener.current = null;
  }, [open, dialog, fallback]);

  const captureOpener = useCallback((element: HTMLElement | null) => {
    opener.current = element;
  }, []);
  return { captureOpener };
}
