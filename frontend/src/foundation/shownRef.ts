import { useEffect, useRef, type MutableRefObject } from "react";

/**
 * Whether the component is still shown, for answers that arrive after it left. Set again on every mount, so a
 * remount (as the development build's strict mode does) does not leave it false.
 */
export function useShownRef(): MutableRefObject<boolean> {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
