import { useId, type ReactNode } from "react";
import { useDictionary } from "../foundation/dictionary";
import { GRADE_BANDS } from "../foundation/exam/examModel";
import { usePreferenceStore, type TextSize, type Theme } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import type { Language } from "../foundation/text";
import { AppUpdateNotice } from "../foundation/updates/AppUpdateNotice";
import { SettingsSwitch } from "./SettingsSwitch";
import type { StudyPrefsEditor } from "./useStudyPrefsEditor";

const THEMES: readonly Theme[] = ["light", "dark", "system"];
const TEXT_SIZES: ReadonlyArray<[TextSize, "textSizeSmall" | "textSizeMedium" | "textSizeLarge"]> = [
  ["small", "textSizeSmall"],
  ["medium", "textSizeMedium"],
  ["large", "textSizeLarge"],
];
// Each language under its own name, whatever the interface language.
const LANGUAGES: ReadonlyArray<[Language, string]> = [
  ["en", "English"],
  ["he", "עברית"],
];

function PreferenceRow({ title, hint, titleId, children }: { title: string; hint?: ReactNode; titleId?: string; children: ReactNode }) {
  return (
    <div className="preference-row">
      <div className="preference-copy">
        <strong id={titleId}>{title}</strong>
        {hint}
      </div>
      <div className="preference-control">{children}</div>
    </div>
  );
}

function Segment<T extends string>({
  labelledBy,
  options,
  current,
  onPick,
}: {
  labelledBy: string;
  options: ReadonlyArray<{ value: T; label: string; lang?: string }>;
  current: T;
  onPick: (value: T) => void;
}) {
  return (
    <div className="settings-segment" role="group" aria-labelledby={labelledBy}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          lang={option.lang}
          className={option.value === current ? "chip active" : "chip"}
          aria-pressed={option.value === current}
          onClick={() => onPick(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

function DevicePreferences({ prefs }: { prefs: StudyPrefsEditor }) {
  const t = useDictionary();
  const ids = useId();
  const email = useAuthStore((state) => state.email);
  const { theme, textSize, language, setTheme, setTextSize, setLanguage } = usePreferenceStore();

  return (
    <div className="preferences-panel">
      {email !== "" && (
        <PreferenceRow title={t.signedInAs}>
          <span className="preference-account-email" dir="ltr">
            {email}
          </span>
        </PreferenceRow>
      )}
      <PreferenceRow title={t.theme} titleId={`${ids}-theme`} hint={<span className="muted">{t.themeHint}</span>}>
        <Segment
          labelledBy={`${ids}-theme`}
          options={THEMES.map((value) => ({ value, label: t[value] }))}
          current={theme}
          onPick={setTheme}
        />
      </PreferenceRow>
      <PreferenceRow title={t.textSize} titleId={`${ids}-size`} hint={<span className="muted">{t.textSizeHint}</span>}>
        <Segment
          labelledBy={`${ids}-size`}
          options={TEXT_SIZES.map(([value, key]) => ({ value, label: t[key] }))}
          current={textSize}
          onPick={setTextSize}
        />
      </PreferenceRow>
      <PreferenceRow title={t.language} titleId={`${ids}-language`} hint={<span className="muted">{t.languageHint}</span>}>
        <Segment
          labelledBy={`${ids}-language`}
          options={LANGUAGES.map(([value, label]) => ({ value, label, lang: value }))}
          current={language}
          onPick={setLanguage}
        />
      </PreferenceRow>
      <PreferenceRow
        title={t.englishVocabularyFocus}
        titleId={`${ids}-focus`}
        hint={<span className="muted">{t.englishVocabularyFocusHint}</span>}
      >
        <SettingsSwitch
          on={prefs.prefs.englishFocus}
          labelledBy={`${ids}-focus`}
          inactive={!prefs.canSave}
          onToggle={prefs.toggleEnglishFocus}
        />
        {prefs.focusFailed && (
          <p className="field-error settings-feedback" role="alert">
            {t.englishFocusSaveFailed}
          </p>
        )}
      </PreferenceRow>
    </div>
  );
}

function GradeScaleCard({ prefs }: { prefs: StudyPrefsEditor }) {
  const t = useDictionary();
  const ids = useId();
  return (
    <section className="settings-grade-scale" aria-labelledby={`${ids}-heading`}>
      <p className="eyebrow" id={`${ids}-heading`}>
        {t.gradeScaleHeading}
      </p>
      <p className="muted">{t.gradeScaleHint}</p>
      <div className="grade-scale-steppers">
        {prefs.fields.map((text, i) => (
          <div className="settings-field" key={i}>
            <label className="builder-label" htmlFor={`account-grade-threshold-${i}`}>
              {t.gradeScaleThresholdLabel(GRADE_BANDS[i + 1])}
            </label>
            <input
              id={`account-grade-threshold-${i}`}
              className="settings-input"
              type="number"
              inputMode="numeric"
              min={1}
              max={99}
              step={1}
              value={text}
              aria-invalid={!prefs.valid}
              onChange={(event) => prefs.editThreshold(i, event.target.value)}
            />
          </div>
        ))}
      </div>
      <PreferenceRow
        title={t.showGradeDescriptions}
        titleId={`${ids}-descriptions`}
        hint={<span className="muted">{t.showGradeDescriptionsHint}</span>}
      >
        <SettingsSwitch
          on={prefs.prefs.showGradeDescriptions}
          labelledBy={`${ids}-descriptions`}
          onToggle={prefs.toggleDescriptions}
        />
      </PreferenceRow>
      {!prefs.valid && (
        <p className="field-error" role="alert">
          {t.templateValidation.grade_scale_not_ascending}
        </p>
      )}
      {prefs.loadFailed && (
        <p className="field-error" role="alert">
          {t.profileSettingsLoadFailed}
        </p>
      )}
      {prefs.saveFailed && (
        <p className="field-error" role="alert">
          {t.profileSettingsSaveFailed}
        </p>
      )}
      <div className="settings-actions">
        <button
          type="button"
          className="primary"
          disabled={!prefs.loaded || prefs.saving || !prefs.valid}
          onClick={prefs.apply}
        >
          {prefs.saving ? t.saving : t.saveGradeSettings}
        </button>
        {prefs.savedNote && <p className="muted settings-feedback">{t.gradeSettingsSaved}</p>}
      </div>
    </section>
  );
}

export function PreferencesTab({ prefs }: { prefs: StudyPrefsEditor }) {
  const t = useDictionary();
  return (
    <div className="settings-group settings-preferences">
      <p className="eyebrow">{t.devicePreferences}</p>
      <div className="settings-tab-layout">
        <DevicePreferences prefs={prefs} />
        <GradeScaleCard prefs={prefs} />
        <div className="settings-advisory account-deletion-notice">
          <strong>{t.accountDeletionHeading}</strong>
          <p>{t.accountDeletionContact}</p>
        </div>
        <AppUpdateNotice />
      </div>
    </div>
  );
}
