// The word-group parts of the word bank screen (hosted mode only): the open group's controls, the composer
// that makes a group of the selected words, and the picker that adds them to one. The screen holds their
// state and carries out every change.

import type { RefObject } from "react";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { WORD_GROUP_COLORS, type WordGroup, type WordGroupColor } from "../foundation/word-bank/wordRepository";

export const GROUP_NAME_LIMIT = 80;

export type GroupErrorKey = "wordBankGroupNeedsWords" | "wordBankGroupNameRequired" | "wordBankGroupNameTaken" | "wordBankGroupSaveFailed";

export function GroupSign({ color }: { color: WordGroupColor | null }) {
  return color ? <span className="wordbank-group-sign" data-color={color} aria-hidden="true" /> : null;
}

const colorName = (t: Dictionary, color: WordGroupColor) => t.wordBankGroupColors[color];

function GroupErrorLine({ error }: { error: GroupErrorKey | null }) {
  const t = useDictionary();
  return error ? (
    <p className="field-error" role="alert">
      {t[error]}
    </p>
  ) : null;
}

export interface GroupChromeProps {
  group: WordGroup | null;
  renameOpen: boolean;
  confirmingDelete: boolean;
  name: string;
  groupError: GroupErrorKey | null;
  busy: boolean;
  renameInput: RefObject<HTMLInputElement | null>;
  onBack: () => void;
  onOpenRename: () => void;
  onCloseRename: () => void;
  onName: (name: string) => void;
  onRename: () => void;
  onColor: (color: WordGroupColor | null) => void;
  onAskDelete: (open: boolean) => void;
  onDelete: () => void;
}

/** The open group's controls: back to the list, rename, colour and delete. */
export function GroupChrome(props: GroupChromeProps) {
  const t = useDictionary();
  const color = props.group?.color ?? null;
  return (
    <>
      <div className="wordbank-group-chrome">
        <button type="button" className="secondary" onClick={props.onBack}>
          {t.wordBankBackToGroups}
        </button>
        <button type="button" className="secondary" onClick={props.onOpenRename} disabled={props.busy}>
          {t.wordBankRenameGroup}
        </button>
        <div className="wordbank-group-colors" role="group" aria-label={t.wordBankGroupColor}>
          <button type="button" className={color === null ? "chip active" : "chip"} aria-pressed={color === null} disabled={props.busy} onClick={() => props.onColor(null)}>
            {t.wordBankGroupNoColor}
          </button>
          {WORD_GROUP_COLORS.map((option) => (
            <button
              key={option}
              type="button"
              className={option === color ? "wordbank-group-sign active" : "wordbank-group-sign"}
              data-color={option}
              aria-label={colorName(t, option)}
              aria-pressed={option === color}
              disabled={props.busy}
              onClick={() => props.onColor(option)}
            />
          ))}
        </div>
        <button type="button" className="secondary" onClick={() => props.onAskDelete(true)} disabled={props.busy}>
          {t.wordBankDeleteGroup}
        </button>
      </div>
      {props.renameOpen && (
        <form
          className="wordbank-group-editor"
          onSubmit={(event) => {
            event.preventDefault();
            props.onRename();
          }}
        >
          <label>
            {t.wordBankGroupName}
            <input
              ref={props.renameInput}
              className="settings-input"
              dir="auto"
              value={props.name}
              maxLength={GROUP_NAME_LIMIT}
              onChange={(event) => props.onName(event.target.value)}
            />
          </label>
          <GroupErrorLine error={props.groupError} />
          <button type="submit" className="primary" disabled={props.busy}>
            {t.saveProviderSettings}
          </button>
          <button type="button" className="secondary" onClick={props.onCloseRename}>
            {t.cancel}
          </button>
        </form>
      )}
      {props.confirmingDelete && (
        <div className="wordbank-group-editor">
          <p className="muted">{t.wordBankDeleteGroupConfirm}</p>
          <button type="button" className="secondary" onClick={() => props.onAskDelete(false)}>
            {t.cancel}
          </button>
          <button type="button" className="primary" onClick={props.onDelete} disabled={props.busy}>
            {t.wordBankDeleteGroup}
          </button>
        </div>
      )}
    </>
  );
}

export interface GroupComposerProps {
  name: string;
  color: WordGroupColor | null;
  groupError: GroupErrorKey | null;
  busy: boolean;
  nameInput: RefObject<HTMLInputElement | null>;
  onName: (name: string) => void;
  onColor: (color: WordGroupColor | null) => void;
  onCreate: () => void;
  onCancel: () => void;
}

/** Names the selected words as a new group, with an optional colour. */
export function GroupComposer(props: GroupComposerProps) {
  const t = useDictionary();
  return (
    <form
      className="wordbank-group-composer"
      onSubmit={(event) => {
        event.preventDefault();
        props.onCreate();
      }}
    >
      <label className="wordbank-group-composer-field">
        <span className="sr-only">{t.wordBankGroupName}</span>
        <input
          ref={props.nameInput}
          dir="auto"
          value={props.name}
          maxLength={GROUP_NAME_LIMIT}
          placeholder={t.wordBankGroupNamePlaceholder}
          onChange={(event) => props.onName(event.target.value)}
        />
      </label>
      <div className="wordbank-group-swatches" role="group" aria-label={t.wordBankGroupColor}>
        <button
          type="button"
          className="wordbank-group-swatch"
          aria-label={t.wordBankGroupNoColor}
          aria-pressed={props.color === null}
          onClick={() => props.onColor(null)}
        />
        {WORD_GROUP_COLORS.map((option) => (
          <button
            key={option}
            type="button"
            className="wordbank-group-swatch"
            data-color={option}
            aria-label={colorName(t, option)}
            aria-pressed={props.color === option}
            onClick={() => props.onColor(option)}
          />
        ))}
      </div>
      <GroupErrorLine error={props.groupError} />
      <div className="wordbank-group-composer-actions">
        <button type="submit" className="primary" disabled={props.busy}>
          {t.wordBankCreateGroup}
        </button>
        <button type="button" className="secondary" onClick={props.onCancel}>
          {t.cancel}
        </button>
      </div>
    </form>
  );
}

export interface GroupPickerProps {
  groups: WordGroup[];
  busy: boolean;
  onPick: (group: WordGroup) => void;
  onCancel: () => void;
}

/** The groups the selected words can join. */
export function GroupPicker({ groups, busy, onPick, onCancel }: GroupPickerProps) {
  const t = useDictionary();
  return (
    <div className="wordbank-group-picker" role="listbox" aria-label={t.wordBankAddToGroup}>
      {groups.map((group) => (
        <button key={group.id} type="button" role="option" aria-selected={false} className="chip" disabled={busy} onClick={() => onPick(group)}>
          <GroupSign color={group.color} />
          {group.name}
        </button>
      ))}
      <button type="button" className="secondary" onClick={onCancel}>
        {t.cancel}
      </button>
    </div>
  );
}

/** The groups list: one card per group, which opens it. */
export function GroupCards({ groups, onOpen }: { groups: WordGroup[]; onOpen: (group: WordGroup) => void }) {
  const t = useDictionary();
  if (groups.length === 0) return <p className="muted">{t.wordBankGroupsEmpty}</p>;
  return (
    <>
      {groups.map((group) => (
        <button key={group.id} type="button" className="wordbank-group-card" onClick={() => onOpen(group)}>
          <GroupSign color={group.color} />
          <strong>{group.name}</strong>
          <span className="muted">{t.wordBankGroupCount(group.count)}</span>
        </button>
      ))}
    </>
  );
}
