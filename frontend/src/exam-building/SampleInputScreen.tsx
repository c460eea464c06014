import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { errorCodeOf, errorMessageFor, technicalDetailOf } from "../foundation/account-service/cloudErrors";
import { localAiFailureOf } from "../foundation/account-service/localAiErrors";
import { useDictionary, type Dictionary } from "../foundation/dictionary";
import { isBlank } from "../foundation/exam/whiteSpace";
import { formatFileSize } from "../foundation/formatting";
import { AppFrame } from "../foundation/frame/AppFrame";
import {
  checkSampleFile,
  fileFailureTextOf,
  PASSWORD_PROTECTED_FILE,
  SAMPLE_FILE_ACCEPT,
} from "../foundation/material/materialFiles";
import { newExamPath, sampleReviewPath } from "../foundation/routes";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { isUnusableHostedChoice } from "../foundation/settings/providerSettings";
import { useStoredAiChoice } from "../foundation/settings/storedAiChoice";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { NoAiSourceNotice } from "../foundation/task-errors/NoAiSourceNotice";
import { TechnicalDetail } from "../foundation/task-errors/TaskErrorLine";
import type { Language } from "../foundation/text";
import { errorTextOf } from "../platform";
import { EXTRACTING_SAMPLE, inferStructureFromFile, inferStructureFromText } from "./structureInference";
import { capSampleText } from "./templateModel";
import "./examWorkspace.css";
import "./sample.css";

type SampleMode = "paste" | "file";

/** The sample file's own failures, as the sample screens word them. */
export function sampleFileTexts(t: Dictionary): Record<string, string> {
  return {
    sample_file_too_large: t.sampleFileTooLarge,
    unsupported_sample_file_type: t.unsupportedSampleFile,
    no_extractable_text: t.noExtractableText,
    sample_temp_write_failed: t.sampleFileReadFailed,
    sample_file_read_failed: t.sampleFileReadFailed,
    [PASSWORD_PROTECTED_FILE]: t.passwordProtectedFile,
  };
}

/** The line a failed inference shows: a known code's text, else the generic prefix and what was said. */
export function inferenceFailureMessage(t: Dictionary, failure: unknown, language: Language = "en"): string {
  const known = fileFailureTextOf(failure, sampleFileTexts(t));
  if (known !== undefined) return known;
  // A model server's failure is told in the learner's words; its technical text goes to the details.
  const text = errorTextOf(failure);
  const local = localAiFailureOf(text);
  return `${t.inferenceFailedPrefix} ${local ? errorMessageFor(local.code, language) : text}`;
}

/** A sample exam, pasted or as a PDF or DOCX file, sent to have its structure inferred. */
export function SampleInputScreen() {
  const t = useDictionary();
  const navigate = useNavigate();
  const accountId = useAccountId();
  const noAiSource = isUnusableHostedChoice(useStoredAiChoice(accountId));
  const [mode, setMode] = useState<SampleMode>("paste");
  const [text, setText] = useState("");
  const [file, setFile] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState("");
  // The technical text behind the error shown, while that error is the one shown.
  const [detail, setDetail] = useState<{ message: string; text: string } | null>(null);
  const language = usePreferenceStore((state) => state.language);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const switchMode = (next: SampleMode) => {
    setMode(next);
    setError("");
  };

  const choose = (chosen: File) => {
    try {
      checkSampleFile(chosen);
      setFile(chosen);
      setError("");
    } catch (failure) {
      setFile(null);
      setError(errorCodeOf(failure) === "sample_file_too_large" ? t.sampleFileTooLarge : t.unsupportedSampleFile);
    }
  };

  const infer = async () => {
    if (busy || noAiSource) return;
    if (mode === "paste" && isBlank(text)) {
      setError(t.sampleRequired);
      return;
    }
    if (mode === "file" && file === null) {
      setError(t.unsupportedSampleFile);
      return;
    }
    setBusy(true);
    setError("");
    setProgress("");
    const onProgress = (message: string) => mounted.current && setProgress(message);
    try {
      const inferred = mode === "file" && file ? await inferStructureFromFile(file, onProgress) : await inferStructureFromText(text, onProgress);
      if (!mounted.current) return;
      const state: Record<string, unknown> = { accountId, inferred };
      if (mode === "paste") state.sampleMaterial = capSampleText(text).text;
      navigate(sampleReviewPath(), { state });
    } catch (failure) {
      if (mounted.current) {
        const message = inferenceFailureMessage(t, failure, language);
        const text = technicalDetailOf(errorTextOf(failure));
        setError(message);
        setDetail(text === undefined ? null : { message, text });
      }
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const status = progress === EXTRACTING_SAMPLE ? t.extractingSample : progress !== "" ? t.inferringStructure : t.preparingWorkerLabel;

  return (
    <AppFrame module="exam">
      <main className="exam-workspace sample-workspace">
        <section className="exam-hero">
          <div>
            <p className="eyebrow">{t.useSampleStructure}</p>
            <h1>{t.pasteSampleHeading}</h1>
            <p className="lead">{t.pasteSampleLead}</p>
          </div>
          <button type="button" className="secondary" onClick={() => navigate(newExamPath())}>
            {t.backToBuildNewTest}
          </button>
        </section>
        <section className="builder-panel sample-input-panel">
          <div className="source-mode-row" role="group" aria-label={t.useSampleStructure}>
            <button type="button" className={mode === "paste" ? "chip active" : "chip"} aria-pressed={mode === "paste"} onClick={() => switchMode("paste")}>
              {t.pasteTextMode}
            </button>
            <button type="button" className={mode === "file" ? "chip active" : "chip"} aria-pressed={mode === "file"} onClick={() => switchMode("file")}>
              {t.uploadFileMode}
            </button>
          </div>
          {mode === "paste" ? (
            <>
              <label className="builder-label" htmlFor="sample-exam-text">
                {t.sampleTextLabel}
              </label>
              <textarea
                id="sample-exam-text"
                className="builder-input sample-textarea"
                dir="auto"
                placeholder={t.sampleTextPlaceholder}
                value={text}
                onChange={(event) => setText(event.currentTarget.value)}
              />
            </>
          ) : (
            <div className="sample-file-picker">
              <div>
                <h2>{t.uploadSampleHeading}</h2>
                <p className="muted">{t.sampleFileHint}</p>
              </div>
              <label className="secondary sample-file-button">
                {t.chooseSampleFile}
                <input
                  type="file"
                  className="sample-file-input"
                  accept={SAMPLE_FILE_ACCEPT}
                  disabled={busy}
                  onChange={(event) => {
                    const chosen = event.currentTarget.files?.[0];
                    event.currentTarget.value = "";
                    if (chosen) choose(chosen);
                  }}
                />
              </label>
              {file && (
                <div className="sample-file-selected">
                  <div>
                    <span className="muted">{t.selectedSampleFile}</span>
                    <span className="sample-file-name" dir="auto" title={file.name}>
                      {file.name}
                    </span>
                  </div>
                  <strong>{formatFileSize(file.size)}</strong>
                </div>
              )}
            </div>
          )}
          {error !== "" && (
            <p className="field-error" role="alert">
              {error}
            </p>
          )}
          {error !== "" && detail?.message === error && <TechnicalDetail detail={detail.text} />}
          {busy && (
            <p className="muted" role="status">
              {status}
            </p>
          )}
          {noAiSource && <NoAiSourceNotice />}
          <div className="actions sample-input-actions">
            <button type="button" className="primary" disabled={busy || noAiSource} onClick={() => void infer()}>
              {busy ? t.inferringStructure : t.inferStructure}
            </button>
          </div>
        </section>
      </main>
    </AppFrame>
  );
}
