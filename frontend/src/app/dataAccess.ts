// The one place that chooses, for every subject, between the local data access (the core's commands) and
// the hosted one (the account service): when the mode is set at start, and again at every change of it. It
// also hands the exam home the template list's warm-up, which another area owns.
import { generationRepository } from "../exam-building/examGeneration";
import { prefetchTemplates, templateRepository } from "../exam-building/templateRepository";
import { gradingRepository } from "../exam-taking/gradingRepository";
import { progressRepository } from "../exam-taking/progressSummary";
import { attemptRepository } from "../foundation/exam/attemptRepository";
import { claimedSittingRepository } from "../foundation/exam/claimedSittingRepository";
import { setTemplatePrefetch } from "../foundation/exam/templatePrefetch";
import { learningRepository } from "../foundation/learning-service/learningRepository";
import { materialRepository } from "../foundation/material/materialFiles";
import { followMode } from "../foundation/mode";
import { settingsRepository } from "../foundation/settings/settingsRepository";
import { wordRepository } from "../foundation/word-bank/wordRepository";
import { exportRepository } from "../learning/learningExport";

const repositories = [
  attemptRepository,
  claimedSittingRepository,
  gradingRepository,
  progressRepository,
  templateRepository,
  generationRepository,
  wordRepository,
  learningRepository,
  exportRepository,
  materialRepository,
  settingsRepository,
];

let stop: (() => void) | null = null;

/** Once per page (the entry, and the tests' setup); later calls do nothing. */
export function connectDataAccess(): void {
  // The exam home warms the template list of the exam-building screens.
  setTemplatePrefetch(prefetchTemplates);
  stop ??= followMode((hosted) => {
    for (const repository of repositories) repository.choose(hosted);
  });
}
