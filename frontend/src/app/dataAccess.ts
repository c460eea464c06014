// The one place that chooses, for every subject, between the local data access (the core's commands) and
// the hosted one (the account service): when the mode is set at start, and again at every change of it.
import { attemptRepository } from "../foundation/exam/attemptRepository";
import { templateRepository } from "../exam-building/templateRepository";
import { followMode } from "../foundation/mode";
import { settingsRepository } from "../foundation/settings/settingsRepository";
import { wordRepository } from "../foundation/word-bank/wordRepository";

const repositories = [attemptRepository, templateRepository, wordRepository, settingsRepository];

let stop: (() => void) | null = null;

/** Once per page (the entry, and the tests' setup); later calls do nothing. */
export function connectDataAccess(): void {
  stop ??= followMode((hosted) => {
    for (const repository of repositories) repository.choose(hosted);
  });
}
