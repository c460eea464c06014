// The account service's saved exams and attempts, in memory, per account. Every attempt carries a revision
// that goes up by one with each change; a change must name the current one or is refused with 409
// "revision_conflict". See README.md for the routes.
import { randomUUID } from "node:crypto";

const EXAMS = "/v1/study/exams";
const ATTEMPTS = "/v1/study/attempts";
const ACTIONS = new Set(["checkpoint", "pause", "resume", "discard", "submit"]);

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const fail = (status, error) => ({ status, json: { error, code: error } });
const ok = (json) => ({ status: 200, json });

function durationSecondsOf(draft) {
  const rules = isObject(draft.rules) ? draft.rules : null;
  const minutes = rules && Object.hasOwn(rules, "totalMinutes") ? rules.totalMinutes : draft.durationMinutes;
  return typeof minutes === "number" && minutes > 0 ? Math.round(minutes * 60) : 0;
}

// The points of the choice questions answered with their correct choice; the service's own grading.
function objectiveScore(draft, answers) {
  const questions = Array.isArray(draft.questions) ? draft.questions : [];
  let score = 0;
  for (const q of questions) {
    if (isObject(q) && typeof q.correctChoiceIndex === "number" && answers[q.id] === q.correctChoiceIndex)
      score += typeof q.points === "number" ? q.points : 0;
  }
  return score;
}

export function createStudyStore() {
  // In insertion order, so "newest first" is the reverse.
  const exams = new Map();
  const attempts = new Map();
  const starts = new Map();

  const examOf = (uid, id) => {
    const exam = exams.get(id);
    return exam && exam.account_id === uid ? exam : null;
  };
  const attemptOf = (uid, id) => {
    const attempt = attempts.get(id);
    return attempt && attempt.account_id === uid ? attempt : null;
  };
  const hasAttempt = (examId) => [...attempts.values()].some((a) => a.exam_id === examId);
  const withExam = (attempt) => ({ ...attempt, exam: exams.get(attempt.exam_id) });
  const summaryOf = (attempt) => {
    const exam = exams.get(attempt.exam_id);
    const content = isObject(exam.content_json) ? exam.content_json : {};
    return {
      id: attempt.id,
      exam_id: attempt.exam_id,
      account_id: attempt.account_id,
      status: attempt.status,
      revision: attempt.revision,
      started_at: attempt.started_at,
      submitted_at: attempt.submitted_at,
      duration_seconds: attempt.duration_seconds,
      elapsed_seconds: attempt.elapsed_seconds,
      score: attempt.score,
      total_points: attempt.total_points,
      template_id: exam.template_id,
      template_name: typeof content.templateName === "string" ? content.templateName : null,
      topic: exam.topic,
      language: exam.language,
      grade_scale: Array.isArray(content.gradeScale) ? content.gradeScale : null,
      rules_mode: isObject(content.rules) && typeof content.rules.mode === "string" ? content.rules.mode : null,
    };
  };

  function createExam(uid, body) {
    const draft = body?.draft;
    if (!isObject(draft)) return fail(400, "invalid_draft");
    const exam = {
      id: randomUUID(),
      account_id: uid,
      template_id: typeof draft.templateId === "string" ? draft.templateId : "",
      topic: typeof draft.topic === "string" ? draft.topic : "",
      language: typeof draft.contentLanguage === "string" ? draft.contentLanguage : "en",
      content_json: draft,
      created_at: new Date().toISOString(),
    };
    exams.set(exam.id, exam);
    return ok(exam);
  }

  function createAttempt(uid, body) {
    const examId = body?.examRef?.examId;
    const requestId = typeof body?.requestId === "string" ? body.requestId : null;
    if (requestId && starts.has(`${uid}:${requestId}`)) return ok(starts.get(`${uid}:${requestId}`));
    const exam = typeof examId === "string" ? examOf(uid, examId) : null;
    if (!exam) return fail(404, "exam_not_found");
    if (hasAttempt(exam.id)) return fail(409, "exam_immutable");
    if (isObject(exam.content_json.adaptivePlan)) return fail(400, "adaptive_not_supported");
    const attempt = {
      id: randomUUID(),
      exam_id: exam.id,
      account_id: uid,
      status: "in_progress",
      revision: 1,
      started_at: new Date().toISOString(),
      submitted_at: null,
      duration_seconds: durationSecondsOf(exam.content_json),
      elapsed_seconds: 0,
      answers_json: {},
      question_flags_json: {},
      passage_marks_json: {},
      timer_state_json: null,
      adaptive_state_json: null,
      grading_json: null,
      score: null,
      total_points: null,
    };
    attempts.set(attempt.id, attempt);
    const started = { exam_id: exam.id, attempt_id: attempt.id, started_at: attempt.started_at, revision: attempt.revision };
    if (requestId) starts.set(`${uid}:${requestId}`, started);
    return ok(started);
  }

  // The learner's work of a checkpoint, pause or submit body; only the keys that came along.
  function applyWork(attempt, body) {
    if (isObject(body.answers)) attempt.answers_json = body.answers;
    if (isObject(body.questionFlags)) attempt.question_flags_json = body.questionFlags;
    if (Number.isInteger(body.elapsedSeconds) && body.elapsedSeconds >= 0) attempt.elapsed_seconds = body.elapsedSeconds;
    if (body.timerState !== undefined) attempt.timer_state_json = body.timerState;
    if (isObject(body.passageMarks)) attempt.passage_marks_json = body.passageMarks;
  }

  function act(uid, attemptId, action, body) {
    const attempt = attemptOf(uid, attemptId);
    if (!attempt) return fail(404, "not_found");
    if (attempt.status === "graded" || attempt.status === "grading_pending") return fail(409, "terminal_result");
    if (!Number.isInteger(body?.revision) || body.revision !== attempt.revision) return fail(409, "revision_conflict");
    if (attempt.status === "paused" && action !== "resume" && action !== "discard") return fail(409, "attempt_paused");
    if (action === "discard") {
      attempts.delete(attempt.id);
      exams.delete(attempt.exam_id);
      return ok({ ok: true });
    }
    if (action === "resume") attempt.status = "in_progress";
    else applyWork(attempt, body);
    if (action === "pause") attempt.status = "paused";
    if (action === "submit") {
      const content = exams.get(attempt.exam_id).content_json;
      const open = Array.isArray(content.questions) && content.questions.some((q) => q?.type === "open_response");
      attempt.status = open ? "grading_pending" : "graded";
      attempt.submitted_at = new Date().toISOString();
      attempt.score = objectiveScore(content, attempt.answers_json);
      attempt.total_points = typeof content.totalPoints === "number" ? content.totalPoints : null;
      attempt.grading_json = { objective: { earnedPoints: attempt.score, possiblePoints: attempt.total_points } };
    }
    attempt.revision += 1;
    return ok(withExam(attempt));
  }

  /** The answer of a study route of saved exams and attempts, or null for any other path. */
  function handle({ method, path, uid, json }) {
    if (path === EXAMS) {
      if (method === "POST") return createExam(uid, json);
      if (method === "GET") {
        const unstarted = [...exams.values()].filter((e) => e.account_id === uid && !hasAttempt(e.id));
        return ok(unstarted.reverse());
      }
    }
    const examDelete = /^\/v1\/study\/exams\/([^/]+)\/delete$/.exec(path);
    if (examDelete && method === "POST") {
      const exam = examOf(uid, decodeURIComponent(examDelete[1]));
      if (!exam) return fail(404, "not_found");
      if (hasAttempt(exam.id)) return fail(409, "exam_immutable");
      exams.delete(exam.id);
      return ok({ ok: true });
    }
    if (path === ATTEMPTS) {
      if (method === "POST") return createAttempt(uid, json);
      if (method === "GET") return ok([...attempts.values()].filter((a) => a.account_id === uid).reverse().map(summaryOf));
    }
    const one = /^\/v1\/study\/attempts\/([^/]+)(?:\/([a-z-]+))?$/.exec(path);
    if (one) {
      const attemptId = decodeURIComponent(one[1]);
      if (one[2] === undefined && method === "GET") {
        const attempt = attemptOf(uid, attemptId);
        return attempt ? ok(withExam(attempt)) : fail(404, "not_found");
      }
      if (ACTIONS.has(one[2]) && method === "POST") return act(uid, attemptId, one[2], json);
    }
    return null;
  }

  return {
    handle,
    /** Another device's change: the attempt's revision goes up without the page knowing. */
    touch(attemptId) {
      const attempt = attempts.get(attemptId);
      if (!attempt) throw new Error(`no attempt ${attemptId}`);
      attempt.revision += 1;
      return attempt.revision;
    },
    /** The stored records of an account, for checks. */
    attemptsOf: (uid) => [...attempts.values()].filter((a) => a.account_id === uid).map(withExam),
    examsOf: (uid) => [...exams.values()].filter((e) => e.account_id === uid),
    reset() {
      exams.clear();
      attempts.clear();
      starts.clear();
    },
  };
}
