import { act, cleanup, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useDialogFocusReturn } from "./dialogFocusReturn";

let setOpen: (open: boolean) => void = () => {};
let capture: (element: HTMLElement | null) => void = () => {};

function Screen({ withOpener }: { withOpener: boolean }) {
  const [open, set] = useState(false);
  setOpen = set;
  const dialog = useRef<HTMLDivElement>(null);
  const fallback = useRef<HTMLHeadingElement>(null);
  capture = useDialogFocusReturn(open, dialog, fallback).captureOpener;
  return (
    <>
      <h2 ref={fallback} tabIndex={-1}>
        Fallback
      </h2>
      {withOpener && <button>Open</button>}
      {open && (
        <div ref={dialog} tabIndex={-1} role="dialog">
          Dialog
        </div>
      )}
    </>
  );
}

afterEach(() => cleanup());

describe("focus around a dialog", () => {
  it("moves nothing before it opens, then into the dialog and back to its opener", () => {
    render(<Screen withOpener />);
    expect(document.activeElement).toBe(document.body);
    const opener = document.querySelector("button")!;
    opener.focus();
    act(() => {
      capture(opener);
      setOpen(true);
    });
    expect(document.activeElement!.getAttribute("role")).toBe("dialog");
    act(() => setOpen(false));
    expect(document.activeElement).toBe(opener);
  });

  it("falls back when the opener is gone", () => {
    const view = render(<Screen withOpener />);
    const opener = document.querySelector("button")!;
    act(() => {
      capture(opener);
      setOpen(true);
    });
    view.rerender(<Screen withOpener={false} />);
    act(() => setOpen(false));
    expect(document.activeElement!.textContent).toBe("Fallback");
  });
});
