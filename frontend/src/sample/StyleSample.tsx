import { useDictionary } from "../foundation/dictionary";
import { useDocumentPreferences } from "../foundation/documentPreferences";
import {
  usePreferenceStore,
  type TextSize,
  type Theme,
} from "../foundation/preferenceStore";
import { formatQuestionCount, gradeBandLabel, type GradeBand, type Language } from "../foundation/text";
import "../foundation/frame/frame.css";
import "../foundation/sign-in/signIn.css";
import "../foundation/frame/moduleChooser.css";
import "./sample.css";

// A look at the base styles in both themes, both languages and all three
// text sizes. Its few own labels live here: it goes when the frame lands.

const LABELS = {
  en: {
    eyebrow: "Style sample",
    theme: "Theme",
    language: "Language",
    textSize: "Text size",
    light: "Light",
    dark: "Dark",
    system: "System",
    small: "Small",
    medium: "Medium",
    large: "Large",
    tokens: "Tokens",
    buttons: "Buttons",
    disabled: "Disabled",
    fonts: "Fonts",
    display: "Display · Frank Ruhl Libre",
    body: "Body text in IBM Plex Sans Hebrew, with עברית inline.",
    mono: "MONO 0123456789 · IBM Plex Mono",
    email: "E-mail",
    password: "Password",
    signIn: "Sign in",
    or: "or",
    google: "Continue with Google",
    banner: "Something went wrong. Try again.",
    bands: "Grade bands",
  },
  he: {
    eyebrow: "דוגמת סגנון",
    theme: "ערכת צבע",
    language: "שפה",
    textSize: "גודל טקסט",
    light: "בהירה",
    dark: "כהה",
    system: "מערכת",
    small: "קטן",
    medium: "בינוני",
    large: "גדול",
    tokens: "אסימונים",
    buttons: "כפתורים",
    disabled: "מושבת",
    fonts: "גופנים",
    display: "תצוגה · פרנק רוהל",
    body: "טקסט גוף ב-IBM Plex Sans Hebrew, עם English בתוך השורה.",
    mono: "MONO 0123456789 · IBM Plex Mono",
    email: "דוא״ל",
    password: "סיסמה",
    signIn: "התחברות",
    or: "או",
    google: "המשך עם Google",
    banner: "משהו השתבש. נסו שוב.",
    bands: "טווחי ציון",
  },
} as const;

const TOKENS = [
  "--bg",
  "--surface",
  "--surface-soft",
  "--text",
  "--muted",
  "--line",
  "--accent",
  "--accent-strong",
  "--accent-soft",
  "--accent-cta",
  "--walnut",
  "--danger",
  "--warning",
  "--button",
];

const BANDS: GradeBand[] = ["fail", "pass", "good", "veryGood", "excellent", "perfect"];

// ?theme=dark&lang=he&size=large sets the preferences, for screenshots.
export function applySampleQuery(): void {
  const query = new URLSearchParams(window.location.search);
  const store = usePreferenceStore.getState();
  const theme = query.get("theme");
  const lang = query.get("lang");
  const size = query.get("size");
  if (theme === "light" || theme === "dark" || theme === "system") store.setTheme(theme);
  if (lang === "en" || lang === "he") store.setLanguage(lang);
  if (size === "small" || size === "medium" || size === "large") store.setTextSize(size);
}

export function StyleSample() {
  useDocumentPreferences();
  const t = useDictionary();
  if (new URLSearchParams(window.location.search).get("view") === "modules") return <ModuleSample />;
  const { theme, language, textSize, setTheme, setLanguage, setTextSize } = usePreferenceStore();
  const labels = LABELS[language === "he" ? "he" : "en"];
  const lang: Language = language === "he" ? "he" : "en";

  return (
    <div className="desktop-app">
      <a className="skip-link" href="#main-content">
        {t.skipToMain}
      </a>
      <div className="screen">
        <header className="app-header">
          <div className="controls">
            <span className="brand">
              <span className="brand-mark" aria-hidden="true" />
              {t.brand}
            </span>
            <div className="module-switch">
              <button type="button" className="chip active">
                {t.examStudio}
              </button>
              <button type="button" className="chip">
                {t.learningWorkspace}
              </button>
            </div>
          </div>
          <div className="controls">
            <button type="button" className="generation-pill" title={t.generatingExamPill}>
              {t.generatingExamPill}
            </button>
            <div className="app-header-account">
              <button type="button" className="chip">
                {t.signOut}
              </button>
              <button type="button" className="chip">
                {t.settings}
              </button>
            </div>
          </div>
        </header>

        <main id="main-content" tabIndex={-1} className="sample-main">
          <section className="sample-column">
            <p className="auth-eyebrow">{labels.eyebrow}</p>
            <h1 className="sample-title">
              {t.hello} Dana, {t.chooseMode}
            </h1>
            <p className="sample-lede">{t.modeSubtitle}</p>

            <div className="sample-settings">
              <ChipGroup
                label={labels.theme}
                value={theme}
                options={(["light", "dark", "system"] as Theme[]).map((v) => [v, labels[v]])}
                onChange={setTheme}
              />
              <ChipGroup
                label={labels.language}
                value={language}
                options={[
                  ["en", "English"],
                  ["he", "עברית"],
                ]}
                onChange={setLanguage}
              />
              <ChipGroup
                label={labels.textSize}
                value={textSize}
                options={(["small", "medium", "large"] as TextSize[]).map((v) => [v, labels[v]])}
                onChange={setTextSize}
              />
            </div>

            <h2 className="sample-heading">{labels.buttons}</h2>
            <div className="actions">
              <button type="button" className="primary">
                {t.openExamStudio}
              </button>
              <button type="button" className="secondary">
                {t.openLearningWorkspace}
              </button>
              <button type="button" className="primary" disabled>
                {labels.disabled}
              </button>
              <button type="button" className="chip active">
                {formatQuestionCount(lang, 12)}
              </button>
              <button type="button" className="chip">
                {formatQuestionCount(lang, 1)}
              </button>
            </div>

            <h2 className="sample-heading">{labels.tokens}</h2>
            <ul className="sample-swatches">
              {TOKENS.map((token) => (
                <li key={token}>
                  <span className="sample-swatch" style={{ background: `var(${token})` }} />
                  <code>{token}</code>
                </li>
              ))}
            </ul>

            <h2 className="sample-heading">{labels.fonts}</h2>
            <p className="sample-display">{labels.display} · אבגדה</p>
            <p>{labels.body}</p>
            <p className="sample-bold">{labels.body}</p>
            <p className="sample-mono">{labels.mono}</p>

            <h2 className="sample-heading">{labels.bands}</h2>
            <div className="controls sample-wrap">
              {BANDS.map((band) => (
                <span key={band} className="generation-pill">
                  {gradeBandLabel(lang, band)}
                </span>
              ))}
            </div>
          </section>

          <section className="auth-panel sample-panel">
            <p className="auth-eyebrow">{t.brand}</p>
            <h2 className="sample-panel-title">{labels.signIn}</h2>
            <p className="auth-lede">{t.auth.resolving}</p>
            <div className="auth-banner" role="alert">
              <span className="auth-banner-dot" aria-hidden="true" />
              <span>{labels.banner}</span>
            </div>
            <form className="auth-form" onSubmit={(event) => event.preventDefault()}>
              <div className="auth-field">
                <label htmlFor="sample-email">{labels.email}</label>
                <input id="sample-email" type="email" defaultValue="learner@example.com" />
              </div>
              <div className="auth-field" data-flagged="true">
                <label htmlFor="sample-password">{labels.password}</label>
                <input id="sample-password" type="password" defaultValue="secret-pass" />
                <span className="auth-field-error">{labels.banner}</span>
              </div>
              <button type="submit" className="auth-submit">
                <span className="auth-spinner" aria-hidden="true" />
                {labels.signIn}
              </button>
            </form>
            <div className="auth-or">{labels.or}</div>
            <button type="button" className="auth-google">
              {labels.google}
            </button>
            <div className="auth-ruler" aria-hidden="true">
              {Array.from({ length: 21 }, (_, i) => (
                <span key={i} data-mark={i === 13 ? "" : undefined} />
              ))}
            </div>
            <div className="auth-bubbles" aria-hidden="true">
              {[false, true, false, false].map((on, i) => (
                <span key={i} data-on={on ? "" : undefined} />
              ))}
            </div>
          </section>
        </main>
      </div>
    </div>
  );
}

function ChipGroup<T extends string>(props: {
  label: string;
  value: string;
  options: Array<[T, string]>;
  onChange: (value: T) => void;
}) {
  return (
    <div className="sample-group" role="group" aria-label={props.label}>
      <span className="sample-group-label">{props.label}</span>
      <div className="module-switch">
        {props.options.map(([value, text]) => (
          <button
            key={value}
            type="button"
            className={value === props.value ? "chip active" : "chip"}
            aria-pressed={value === props.value}
            onClick={() => props.onChange(value)}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

// The module chooser's markup with its decoration, to look at the desk,
// the paper stack and the scan band.
function ModuleSample() {
  const t = useDictionary();
  return (
    <div className="desktop-app">
      <div className="screen module-screen">
        <div aria-hidden="true">
          <div className="desk-plane" />
          <div className="paper-stack">
            <div className="sheet" />
            <div className="sheet" />
            <div className="sheet">
              <div className="sheet-content">
                <div className="line full" />
                <div className="line mid" />
                <div className="answer-row">
                  <span className="bubble" />
                  <span className="bubble active" />
                  <span className="bubble" />
                  <span className="bubble" />
                </div>
                <div className="line full" />
                <div className="line short" />
              </div>
            </div>
          </div>
          <div className="scan" />
        </div>
        <div className="topbar">
          <span className="brand">
            <span className="brand-mark" aria-hidden="true" />
            {t.brand}
          </span>
          <div className="controls">
            <button type="button" className="chip">
              {t.signOut}
            </button>
            <button type="button" className="chip">
              {t.settings}
            </button>
          </div>
        </div>
        <main className="module-hero">
          <h1>
            {t.hello} Dana, {t.chooseMode}
          </h1>
          <p>{t.modeSubtitle}</p>
          <div className="actions">
            <button type="button" className="primary">
              {t.openExamStudio}
            </button>
            <button type="button" className="secondary">
              {t.openLearningWorkspace}
            </button>
          </div>
        </main>
      </div>
    </div>
  );
}
