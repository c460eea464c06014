import { useState } from "react";
import { useDictionary } from "../foundation/dictionary";
import { isolatedLine } from "../foundation/isolatedLine";
import { useTextDirection } from "../foundation/preferenceStore";
import { NAVIGATIONS, type Navigation, type TakeRules } from "../foundation/exam/examDocument";
import { defaultTakeRules } from "../foundation/exam/examModel";
import { TIMING_METHODS, type TimingMethod } from "../foundation/exam/takeTiming";
import {
  derivedMinutes,
  MAX_TOTAL_MINUTES,
  takeSettingsOutcome,
  takeSettingsStateOf,
  type TakeSettingsSection,
  type TakeSettingsState,
} from "./takeSettings";

export interface TakeSettingsEditorProps {
  sections: readonly TakeSettingsSection[];
  /** Called with every valid set of rules; the parent keeps the last valid one while the fields are not. */
  onChange: (rules: TakeRules) => void;
  onValidityChange: (valid: boolean) => void;
  /** Read once, when the editor is first shown. */
  initialRules?: TakeRules;
}

/** Timing and navigation of one attempt. Reports nothing until the learner changes something. */
export function TakeSettingsEditor({ sections, onChange, onValidityChange, initialRules }: TakeSettingsEditorProps) {
  const t = useDictionary();
  const uiDir = useTextDirection();
  const [state, setState] = useState<TakeSettingsState>(() => takeSettingsStateOf(initialRules ?? defaultTakeRules(), sections));
  const outcome = takeSettingsOutcome(state, sections);

  const update = (patch: Partial<TakeSettingsState>) => {
    const next = { ...state, ...patch };
    setState(next);
    const changed = takeSettingsOutcome(next, sections);
    onValidityChange(changed.valid);
    if (changed.valid) onChange(changed.rules);
  };

  const navigationLabels: Record<Navigation, string> = {
    free: t.freeNavigation,
    section_only: t.sectionOnlyNavigation,
    no_backtracking: t.noBacktracking,
  };
  const seconds = Number(state.secondsText);
  const totalItems = sections.reduce((sum, section) => sum + section.itemCount, 0);

  return (
    <section className="take-settings" aria-labelledby="take-settings-heading">
      <h3 className="take-settings-heading">
        <strong id="take-settings-heading">{t.takeSettings}</strong>
      </h3>
      <p className="take-settings-hint">{t.takeSettingsHint}</p>
      <div className="take-settings-fields">
        <fieldset>
          <legend>{t.timingMethod}</legend>
          <small>{t.timingMethodHint}</small>
          {TIMING_METHODS.map((method: TimingMethod) => (
            <label key={method} className="take-settings-toggle">
              <input
                type="radio"
                name="timingMethod"
                value={method}
                checked={state.method === method}
                onChange={() => update({ method })}
              />
              <span>{t.timingMethodOptions[method]}</span>
            </label>
          ))}
        </fieldset>

        {state.method === "total" && (
          <label>
            <span>{t.totalTime}</span>
            <small>{t.totalTimeHint}</small>
            <input
              type="number"
              name="totalMinutes"
              min={1}
              max={MAX_TOTAL_MINUTES}
              step={1}
              inputMode="numeric"
              value={state.totalText}
              aria-invalid={outcome.valid ? undefined : true}
              onChange={(event) => update({ totalText: event.target.value })}
            />
            {!outcome.valid && <small className="field-error">{t.totalTimeInvalid}</small>}
          </label>
        )}

        {state.method === "section" && (
          <fieldset>
            <legend>{t.sectionTimers}</legend>
            {sections.map((section, i) => (
              <label key={i}>
                <span dir="auto">{section.title}</span>
                <input
                  type="number"
                  min={1}
                  inputMode="numeric"
                  aria-label={t.sectionMinutesLabel(section.title)}
                  value={state.sectionTexts[i] ?? ""}
                  onChange={(event) => {
                    const sectionTexts = [...state.sectionTexts];
                    sectionTexts[i] = event.target.value;
                    update({ sectionTexts });
                  }}
                />
              </label>
            ))}
          </fieldset>
        )}

        {state.method === "question" && (
          <div className="take-settings-fields">
            <label>
              <span>{t.perQuestionSeconds}</span>
              <input
                type="number"
                min={1}
                inputMode="numeric"
                value={state.secondsText}
                onChange={(event) => update({ secondsText: event.target.value })}
              />
            </label>
            {outcome.valid && (
              <div className="take-settings-derived">
                {sections.map((section, i) => (
                  <span key={i} dir={uiDir}>
                    {isolatedLine((mark) => t.derivedSectionMinutesValue(mark(section.title), derivedMinutes(section.itemCount, seconds)))}
                  </span>
                ))}
                <strong>{t.derivedTimingSummary(derivedMinutes(totalItems, seconds))}</strong>
              </div>
            )}
          </div>
        )}

        <label>
          <span>{t.navigationRules}</span>
          <small>{t.navigationRulesHint}</small>
          <select value={state.navigation} onChange={(event) => update({ navigation: event.target.value as Navigation })}>
            {NAVIGATIONS.map((navigation) => (
              <option key={navigation} value={navigation}>
                {navigationLabels[navigation]}
              </option>
            ))}
          </select>
        </label>
      </div>
    </section>
  );
}
