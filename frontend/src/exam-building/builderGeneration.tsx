// What the builder hands on once the learner is done configuring: the whole configuration, and the parts
// of the screen that pricing and generating it take over (the step while a generation runs, the inputs
// while its cost is reviewed, a report below them and the action bar).
import type { ReactNode } from "react";
import type { AdaptivePlan } from "../foundation/exam/examDocument";
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { useDictionary } from "../foundation/dictionary";
import type { Language } from "../foundation/text";
import type { BuilderDifficulty, GroundingMode } from "./builderModel";
import type { AdaptiveMode } from "./generationStore";
import type { FillMode } from "./vocabularyPicker";

export interface BuilderConfiguration {
  accountId: string;
  /** The template as resolved, before its length is applied. */
  template: ExamTemplate;
  /** The template at the chosen length. */
  examTemplate: ExamTemplate;
  /** The route's template id, kept for a template that is not resolved. */
  routeTemplateId: string | undefined;
  language: Language;
  /** The account's active provider; null while unknown or unreadable. */
  providerId: string | null;
  lengthMode: LengthMode;
  difficulty: BuilderDifficulty;
  adaptiveChoice: AdaptiveMode;
  /** The choice where the exam allows it, else "off". */
  adaptiveMode: AdaptiveMode;
  plan: AdaptivePlan | null;
  focus: string;
  materialText: string;
  materialSource: string;
  groundingMode: GroundingMode;
  materialPresent: boolean;
  extracting: boolean;
  chosenWords: readonly string[];
  excludedWords: readonly string[];
  fillMode: FillMode;
  fillWords: readonly string[] | null;
  wordLimit: number;
  runningHere: boolean;
  /** The check before pricing or generating; marks the focus tab and shows the problem when it fails. */
  validate(): boolean;
}

export interface BuilderGenerationView {
  /** In place of the content step. */
  activeStep: ReactNode | null;
  /** In place of the content step's inputs. */
  inputs: ReactNode | null;
  /** Below the inputs. */
  report: ReactNode | null;
  actionBar: ReactNode;
}

/** The builder's hand-over; null while the builder has no template or no account yet. */
export function useBuilderGeneration(config: BuilderConfiguration | null): BuilderGenerationView {
  const t = useDictionary();
  return {
    activeStep: null,
    inputs: null,
    report: null,
    actionBar: (
      <div className="builder-action-bar">
        <div className="actions">
          <button
            type="button"
            className="start-cta-button start-cta-button-active builder-continue"
            disabled={!config || config.extracting || config.providerId === null}
            onClick={() => config?.validate()}
          >
            {t.reviewCost}
          </button>
        </div>
      </div>
    ),
  };
}
