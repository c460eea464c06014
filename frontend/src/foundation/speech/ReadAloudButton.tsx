import { useDictionary } from "../dictionary";
import type { Speech } from "./useSpeech";
import "./speech.css";

export function ReadAloudButton({ id, text, itemLabel, speech }: { id: string; text: string; itemLabel: string; speech: Speech }) {
  const t = useDictionary();
  const available = speech.supported && speech.hasEnglishVoice;
  const active = available && speech.activeId === id;
  const name = !available ? t.speechUnavailable : `${active ? t.stopReading : t.readAloud}: ${itemLabel}`;
  return (
    <button
      type="button"
      className={active ? "speech-control active" : "speech-control"}
      aria-pressed={active}
      data-speaking={active ? "true" : "false"}
      disabled={!available}
      aria-label={name}
      title={name}
      onClick={(event) => {
        event.stopPropagation();
        speech.speak(id, text);
      }}
    >
      <span className="speech-control-icon" aria-hidden="true">
        <svg width="18" height="18" viewBox="0 0 24 24" focusable="false" fill="currentColor">
          <path d="M3 9v6h4l5 5V4L7 9H3zm13.5 3A4.5 4.5 0 0 0 14 7.97v8.05A4.47 4.47 0 0 0 16.5 12zM14 3.23v2.06a7 7 0 0 1 0 13.42v2.06a9 9 0 0 0 0-17.54z" />
        </svg>
      </span>
      <span className="speech-control-label">{active ? t.stopReading : t.readAloud}</span>
    </button>
  );
}
