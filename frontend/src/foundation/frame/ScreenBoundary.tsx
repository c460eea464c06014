import { Component, type ErrorInfo, type ReactNode } from "react";
import { useLocation } from "react-router";
import { errorTextOf, logToShell } from "../../platform";
import { useDictionary } from "../dictionary";
import { TechnicalDetail } from "../task-errors/TaskErrorLine";
import { AppFrame } from "./AppFrame";
import "./frame.css";

export interface ScreenBoundaryProps {
  /** Whether the failure shows inside the application frame (every signed-in screen). */
  framed?: boolean;
  children: ReactNode;
}

/**
 * One route's screen, kept from taking the window down with it: a screen that throws while it renders is
 * replaced by a short message inside the frame, whose header and navigation go on working, with "Reload
 * this screen" and the failure folded away; the failure goes to standard error. Reloading renders the
 * screen anew, which reads what it shows from storage again (the taking screen its attempt). Going to
 * another screen, or to this one anew, leaves the failure behind.
 */
export function ScreenBoundary({ framed = true, children }: ScreenBoundaryProps) {
  const location = useLocation();
  return (
    <Boundary resetKey={location.key} path={location.pathname} framed={framed}>
      {children}
    </Boundary>
  );
}

interface BoundaryProps {
  resetKey: string;
  path: string;
  framed: boolean;
  children: ReactNode;
}

interface BoundaryState {
  failure: { detail: string } | null;
  resetKey: string;
}

function detailOf(error: unknown): string {
  const stack = error instanceof Error && typeof error.stack === "string" ? error.stack : "";
  const text = errorTextOf(error);
  return stack.includes(text) ? stack : [text, stack].filter((part) => part !== "").join("\n");
}

class Boundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failure: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { failure: { detail: detailOf(error) } };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    return props.resetKey === state.resetKey ? null : { failure: null, resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    logToShell(`the screen at ${this.props.path} failed while rendering: ${detailOf(error)}${info.componentStack ?? ""}`);
  }

  render() {
    const { failure } = this.state;
    if (failure === null) return this.props.children;
    const failed = <ScreenFailed detail={failure.detail} onReload={() => this.setState({ failure: null })} />;
    return this.props.framed ? <AppFrame>{failed}</AppFrame> : <div className="screen">{failed}</div>;
  }
}

function ScreenFailed({ detail, onReload }: { detail: string; onReload: () => void }) {
  const t = useDictionary();
  return (
    <main className="screen-failed">
      <h1>{t.screenFailedHeading}</h1>
      <p>{t.screenFailedMessage}</p>
      <div className="screen-failed-actions">
        <button type="button" className="primary" onClick={onReload}>
          {t.reloadScreen}
        </button>
      </div>
      <TechnicalDetail detail={detail} />
    </main>
  );
}
