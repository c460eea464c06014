import { useDictionary } from "../foundation/dictionary";

/** An on/off switch named by its row's title. An inactive one is announced as unavailable and does nothing. */
export function SettingsSwitch({
  on,
  labelledBy,
  inactive = false,
  onToggle,
}: {
  on: boolean;
  labelledBy: string;
  inactive?: boolean;
  onToggle: () => void;
}) {
  const t = useDictionary();
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-labelledby={labelledBy}
      aria-disabled={inactive || undefined}
      className="settings-switch"
      onClick={inactive ? undefined : onToggle}
    >
      <span className="settings-switch-thumb" aria-hidden="true" />
      <span className="sr-only">{on ? t.onLabel : t.offLabel}</span>
    </button>
  );
}
