import { useDictionary } from "../dictionary";
import "./frame.css";

/**
 * The window's web process ended twice in a row, the second time before its page had loaded again: instead of
 * loading that page once more by itself, the window shows this in a fresh process. The button goes back to the
 * page (history keeps its place and its state, so a taking screen reads its stored attempt again).
 */
export function PageStoppedScreen() {
  const t = useDictionary();
  const loadAgain = () => {
    if (window.history.length > 1) window.history.back();
    else window.location.replace("/");
  };
  return (
    <div className="screen">
      <main className="screen-failed page-stopped">
        <h1>{t.pageStoppedHeading}</h1>
        <p role="status">{t.pageStoppedMessage}</p>
        <div className="screen-failed-actions">
          <button type="button" className="primary" onClick={loadAgain}>
            {t.loadPageAgain}
          </button>
        </div>
      </main>
    </div>
  );
}
