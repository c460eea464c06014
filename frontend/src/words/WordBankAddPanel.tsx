// The add panel of the word bank screen: one word, or many lines of words, previewed against the keys the
// bank holds (a word already there, a likely typo) before they are imported. A modal dialog that stays in
// the page while closed, so that what was typed survives closing it until an import clears it.

import { useEffect, useRef, useState, type RefObject } from "react";
import { useDictionary } from "../foundation/dictionary";
import { isBlank } from "../foundation/exam/whiteSpace";
import {
  importWords,
  listWordKeys,
  setWordOverride,
  type ImportWordOutcome,
} from "../foundation/word-bank/wordRepository";
import { parseWordLines, previewLines, splitTranslations, type PreviewLine } from "./wordLines";

export type AddPanelErrorKey = "wordBankLoadFailed" | "wordBankAddFailed";

interface ImportResult {
  english: string;
  outcome: ImportWordOutcome;
}

export interface WordBankAddPanelProps {
  open: boolean;
  accountId: string | null;
  closeButton: RefObject<HTMLButtonElement | null>;
  /** The screen's error line, shown here too: the dialog covers the screen. */
  error: AddPanelErrorKey | null;
  onError: (error: AddPanelErrorKey | null) => void;
  onNotice: (notice: "wordBankImportComplete" | null) => void;
  onClose: () => void;
  /** Words were imported: the listing lists again. */
  onImported: () => void;
}

export function WordBankAddPanel({ open, accountId, closeButton, error, onError, onNotice, onClose, onImported }: WordBankAddPanelProps) {
  const t = useDictionary();
  const dialog = useRef<HTMLDialogElement>(null);
  const [mode, setMode] = useState<"single" | "bulk">("single");
  const [english, setEnglish] = useState("");
  const [translations, setTranslations] = useState("");
  const [bulk, setBulk] = useState("");
  const [englishError, setEnglishError] = useState(false);
  const [translationsError, setTranslationsError] = useState(false);
  const [preview, setPreview] = useState<PreviewLine[] | null>(null);
  const [results, setResults] = useState<ImportResult[] | null>(null);
  const [applying, setApplying] = useState(false);
  // Every edit moves it on, so that keys read for older text never make a preview of it.
  const edits = useRef(0);

  const clearPreview = () => {
    edits.current += 1;
    setPreview(null);
  };

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (open) {
      if (element.open) return;
      try {
        if (typeof element.showModal === "function") element.showModal();
        else element.setAttribute("open", "");
      } catch {
        element.setAttribute("open", "");
      }
      return;
    }
    edits.current += 1;
    setPreview(null);
    if (typeof element.close === "function" && element.open) element.close();
    element.removeAttribute("open");
  }, [open]);

  const submitPreview = async () => {
    if (accountId === null) return;
    const text = mode === "single" ? `${english} | ${translations}` : bulk;
    const lines = parseWordLines(text);
    let refused = false;
    if (mode === "single") {
      const noEnglish = isBlank(english);
      const noTranslation = splitTranslations(translations).length === 0;
      setEnglishError(noEnglish);
      setTranslationsError(noTranslation);
      refused = noEnglish || noTranslation;
    }
    onNotice(null);
    setResults(null);
    onError(null);
    if (lines.length === 0 || refused) return;
    const edit = ++edits.current;
    try {
      const keys = await listWordKeys(accountId);
      if (edit === edits.current) setPreview(previewLines(lines, keys));
    } catch {
      if (edit === edits.current) onError("wordBankLoadFailed");
    }
  };

  const apply = async () => {
    if (accountId === null || preview === null || preview.some((line) => line.error !== null) || applying) return;
    const lines = preview;
    onError(null);
    setApplying(true);
    try {
      const outcomes = await importWords(
        accountId,
        lines.map((line) => ({ english: line.english, translations: line.translations })),
      );
      await Promise.all(
        lines
          .filter((line) => line.collision?.source === "nolvex" && line.resolution === "override")
          .map((line) => setWordOverride(accountId, line.collision!.id, line.translations)),
      );
      setEnglish("");
      setTranslations("");
      setBulk("");
      setResults(lines.map((line, i) => ({ english: line.english, outcome: outcomes[i] })));
      clearPreview();
      onNotice("wordBankImportComplete");
      onImported();
    } catch {
      onError("wordBankAddFailed");
    } finally {
      setApplying(false);
    }
  };

  const resolve = (line: PreviewLine, resolution: "keep" | "override") =>
    setPreview((lines) => lines && lines.map((other) => (other === line ? { ...other, resolution } : other)));

  const statusOf = (line: PreviewLine) => {
    if (line.error === "missing_english") return t.wordBankMissingEnglish;
    if (line.error === "missing_translation") return t.wordBankMissingTranslation;
    if (line.collision) return t.wordBankCollision(line.english);
    return t.wordBankPreviewNew;
  };

  const outcomeText = ({ outcome }: ImportResult) => {
    if (outcome.status === "added") return t.wordBankImportAdded;
    if (outcome.status === "collision") return outcome.source === "user" ? t.wordBankOwnCollisionUnchanged : t.wordBankNolvexCollision;
    return t.wordBankImportError(outcome.reason);
  };

  return (
    <dialog ref={dialog} className="wordbank-add-panel" aria-label={t.addWords} onClose={onClose}>
      <form
        className="wordbank-add-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submitPreview();
        }}
      >
        <div className="wordbank-add-head">
          <h2>{t.addWords}</h2>
          <button ref={closeButton} type="button" className="secondary" onClick={onClose}>
            {t.closeLabel}
          </button>
        </div>
        <div className="wordbank-entry-modes" role="group" aria-label={t.addWord}>
          {(["single", "bulk"] as const).map((option) => (
            <button
              key={option}
              type="button"
              className={option === mode ? "chip active" : "chip"}
              aria-pressed={option === mode}
              onClick={() => {
                setMode(option);
                clearPreview();
              }}
            >
              {option === "single" ? t.singleWord : t.bulkWords}
            </button>
          ))}
        </div>
        {mode === "single" ? (
          <>
            <label>
              {t.englishWord}
              <input
                dir="ltr"
                value={english}
                aria-invalid={englishError || undefined}
                onChange={(event) => {
                  setEnglish(event.target.value);
                  clearPreview();
                }}
              />
              {englishError && (
                <span className="field-error" role="alert">
                  {t.englishWordRequired}
                </span>
              )}
            </label>
            <label>
              {t.hebrewTranslations}
              <input
                dir="rtl"
                value={translations}
                aria-invalid={translationsError || undefined}
                onChange={(event) => {
                  setTranslations(event.target.value);
                  clearPreview();
                }}
              />
              {translationsError && (
                <span className="field-error" role="alert">
                  {t.hebrewTranslationRequired}
                </span>
              )}
            </label>
          </>
        ) : (
          <label className="wordbank-bulk-input">
            {t.bulkWordsFormat}
            <textarea
              dir="auto"
              rows={6}
              value={bulk}
              placeholder={t.bulkWordsPlaceholder}
              onChange={(event) => {
                setBulk(event.target.value);
                clearPreview();
              }}
            />
          </label>
        )}
        {error && (
          <p className="field-error" role="alert">
            {t[error]}
          </p>
        )}
        <button type="submit" className="primary">
          {t.previewWords}
        </button>
        {results && preview === null && (
          <div className="wordbank-preview" aria-live="polite">
            {results.map((result, i) => (
              <div key={i} className="wordbank-preview-row">
                <strong dir="ltr">{result.english}</strong>
                <span>{outcomeText(result)}</span>
              </div>
            ))}
          </div>
        )}
        {preview && (
          <div className="wordbank-preview">
            {preview.map((line) => (
              <div key={`${line.line}:${line.englishKey}`} className="wordbank-preview-row">
                <strong dir="ltr">{line.english === "" ? t.wordBankMissingEnglish : line.english}</strong>
                <span dir="rtl">{line.translations.length ? line.translations.join(", ") : t.wordBankMissingTranslation}</span>
                <span>{statusOf(line)}</span>
                {line.typo !== null && <span className="inline-notice">{t.wordBankPossibleTypo(line.typo)}</span>}
                {line.resolution !== null && (
                  <span className="wordbank-resolution" role="group" aria-label={t.wordBankCollision(line.english)}>
                    {(["keep", "override"] as const).map((resolution) => (
                      <button
                        key={resolution}
                        type="button"
                        className={line.resolution === resolution ? "chip active" : "chip"}
                        aria-pressed={line.resolution === resolution}
                        onClick={() => resolve(line, resolution)}
                      >
                        {resolution === "keep" ? t.keepNolvex : t.useMine}
                      </button>
                    ))}
                  </span>
                )}
              </div>
            ))}
            <button
              type="button"
              className="primary"
              disabled={applying || preview.some((line) => line.error !== null)}
              onClick={() => void apply()}
            >
              {t.applyWords}
            </button>
          </div>
        )}
      </form>
    </dialog>
  );
}
