// AI grading of a submitted attempt's open answers and the one re-check of an answer: `GradingRepository`,
// chosen in app/. Hosted: the account service's study routes and AI streams. Local: the core's grading
// commands, with the worker behind them or, when the hosted provider is active, with the core preparing the
// input and storing what the account service answered.
import { runHostedOrLocalJob, type ProgressCallback } from "../foundation/account-service/hostedAiClient";
import { normalizeAttempt } from "../foundation/exam/attemptRepository";
import { completeGradeRoute, completeRecheckRoute, gradeInputRoute, recheckInputRoute } from "../foundation/exam/examAttemptRoutes";
import { dataAccess } from "../foundation/dataAccess";
import { isRecord } from "../foundation/records";
import { invoke, listen, type GradeAttemptRequest, type Json, type RecheckAttemptRequest, type WorkerMessage } from "../platform";

export const GRADING_EVENT = "ai-grading-job";
export const DESKTOP_ONLY = "desktop_only";

/** An answer of the grading routes and commands, with its work read as every attempt read is. */
function gradedAttempt(answer: unknown): unknown {
  return isRecord(answer) ? normalizeAttempt(answer) : answer;
}

export interface GradingRepository {
  /** Grades the attempt's open answers; answers the graded attempt. */
  grade(accountId: string, attemptId: string, uiLanguage: string, onProgress: ProgressCallback): Promise<unknown>;
  /** Grades one open answer again, with the learner's note; answers the attempt holding the re-check. */
  recheck(accountId: string, attemptId: string, questionId: string, learnerNote: string, uiLanguage: string): Promise<unknown>;
}

export const localGradingRepository: GradingRepository = {
  async grade(accountId, attemptId, uiLanguage, onProgress) {
    const request: GradeAttemptRequest = { jobId: `grade-${crypto.randomUUID()}`, attemptId, accountId, uiLanguage };
    // Subscribed before the job starts, so that none of its progress is missed.
    const unlisten = await listen<WorkerMessage>(GRADING_EVENT, ({ payload }) => {
      if (payload?.jobId === request.jobId && payload.type === "progress") onProgress(payload.message ?? "");
    });
    try {
      const outcome = await runHostedOrLocalJob(
        "/v1/grade-attempt",
        async () => ({ input: (await invoke("prepare_remote_grade_attempt", { request })) as unknown as Json }),
        onProgress,
      );
      if (outcome.hosted) {
        const result = (outcome.payload ?? null) as Json;
        return gradedAttempt(await invoke("complete_remote_grade_attempt", { request: { attemptId, accountId, result } }));
      }
      return gradedAttempt(await invoke("grade_attempt", { request }));
    } finally {
      await unlisten();
    }
  },

  async recheck(accountId, attemptId, questionId, learnerNote, uiLanguage) {
    const request: RecheckAttemptRequest = {
      jobId: `recheck-${crypto.randomUUID()}`,
      attemptId,
      accountId,
      questionId,
      learnerNote,
      uiLanguage,
    };
    const outcome = await runHostedOrLocalJob("/v1/recheck-attempt", async () => ({
      input: (await invoke("prepare_remote_recheck_attempt", { request })) as unknown as Json,
    }));
    if (outcome.hosted) {
      const result = (outcome.payload ?? null) as Json;
      return gradedAttempt(await invoke("complete_remote_recheck_attempt", { request: { attemptId, accountId, questionId, result } }));
    }
    return gradedAttempt(await invoke("recheck_attempt", { request }));
  },
};

export const hostedGradingRepository: GradingRepository = {
  async grade(_accountId, attemptId, uiLanguage, onProgress) {
    const input = (await gradeInputRoute(attemptId, uiLanguage)) as Json;
    const outcome = await runHostedOrLocalJob("/v1/grade-attempt", { input }, onProgress);
    if (!outcome.hosted) throw new Error(DESKTOP_ONLY);
    return gradedAttempt(await completeGradeRoute(attemptId, outcome.payload));
  },

  async recheck(_accountId, attemptId, questionId, learnerNote, uiLanguage) {
    const input = (await recheckInputRoute(attemptId, questionId, learnerNote, uiLanguage)) as Json;
    const outcome = await runHostedOrLocalJob("/v1/recheck-attempt", { input });
    if (!outcome.hosted) throw new Error(DESKTOP_ONLY);
    return gradedAttempt(await completeRecheckRoute(attemptId, questionId, outcome.payload));
  },
};

/** Grading, local or hosted as app/ chose. */
export const gradingRepository = dataAccess({ local: localGradingRepository, hosted: hostedGradingRepository });
const grading = gradingRepository.calls;

// One grading per attempt for the life of the page: the screen's own start, a retry and a second screen of
// the same attempt share it and its outcome.
const runningGradings = new Map<string, Promise<unknown>>();

/**
 * Has the attempt's open answers graded and answers the graded attempt. While a grading of the attempt
 * runs, a second call gets the same promise (and its progress goes to the first caller only).
 */
export function requestAiGrading(accountId: string, attemptId: string, uiLanguage: string, onProgress: ProgressCallback): Promise<unknown> {
  const running = runningGradings.get(attemptId);
  if (running) return running;
  const started = grading.grade(accountId, attemptId, uiLanguage, onProgress);
  const settled = () => {
    if (runningGradings.get(attemptId) === started) runningGradings.delete(attemptId);
  };
  runningGradings.set(attemptId, started);
  started.then(settled, settled);
  return started;
}

export const requestRecheck = grading.recheck;
