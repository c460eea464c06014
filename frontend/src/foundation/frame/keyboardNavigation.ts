import { useEffect, type RefObject } from "react";

/**
 * Marks the application's root while the learner moves by keyboard (Tab), so focus rings show then and
 * only then; any pointer press clears the mark.
 */
export function useKeyboardNavigationMark(root: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Tab") root.current?.setAttribute("data-keyboard-navigation", "true");
    };
    const onPointer = () => root.current?.removeAttribute("data-keyboard-navigation");
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointer, true);
    };
  }, [root]);
}
