// The core's commands as the page calls them: for each name, the one
// arguments object it sends and the JSON answer it gets back. The core reads
// exactly these keys; a command missing here is one the core does not have yet.

/** Any JSON value, taken by the core as it comes. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// Worker jobs

/** One job for the worker program, handed on unchanged. */
export interface WorkerJobRequest {
  jobId: string;
  kind: string;
  payload: Json;
}

/**
 * One message of a job: the payload of the job events and the answer of
 * `run_job` (its final "result" message). `message` and `payload` are left
 * out when the worker gave none.
 */
export interface WorkerMessage {
  jobId: string;
  type: string;
  message?: string;
  payload?: Json;
}

export interface CancelJobRequest {
  jobId: string;
}

// Settings

/** "nolvex" is the hosted source; the other two are local model servers. */
export type ProviderKey = "nolvex" | LocalProviderKey;
export type LocalProviderKey = "lmstudio" | "ollama";

export interface ProviderConfig {
  base_url: string;
  model: string;
}

/**
 * The core normalises what it stores and answers: only local providers keep
 * an entry, and an active key that is not a local one becomes "nolvex".
 */
export interface ProviderSettings {
  active: ProviderKey;
  providers: Partial<Record<LocalProviderKey, ProviderConfig>>;
}

/**
 * Study preferences. The core fills a missing key with its default, but a
 * save replaces the stored record whole, so the page always sends all three.
 */
export interface AccountPrefs {
  englishFocus: boolean;
  /** Five rising values from 1 to 99. */
  gradeScale: number[];
  showGradeDescriptions: boolean;
}

// Word bank

export type WordSource = "nolvex" | "user";
export type CefrLevel = "A1" | "A2" | "B1" | "B2" | "C1" | "C2";
export type WordBankFilter = "all" | "mine" | "week" | "learned" | "not_learned" | "needs_practice";
export type WordBankSort = "alpha" | "frequency";
export type WordPool = "all" | "this_week" | "not_learned" | "needs_practice";

export interface WordBankRow {
  id: string;
  english: string;
  /** The account's own translations when it stored some, else the word's. */
  translations: string[];
  source: WordSource;
  learned: boolean;
  has_override: boolean;
  cefr: CefrLevel | null;
  ngsl_rank: number | null;
  needs_practice: boolean;
}

export interface WordBankList {
  rows: WordBankRow[];
  /** Every matching word, whatever the offset and limit. */
  total: number;
}

export interface WordKey {
  id: string;
  english_key: string;
  source: WordSource;
}

export interface WordPoolDraw {
  rows: WordBankRow[];
  /** The whole pool, not only the words drawn. */
  pool_total: number;
}

/** `collision`: the word was there already (`row`) and nothing was added. */
export interface AddWordResult {
  row: WordBankRow;
  collision: boolean;
}

export interface ImportWordEntry {
  english: string;
  translations: string[];
}

export type ImportWordOutcome =
  | { status: "added"; row: WordBankRow }
  | { status: "collision"; existing: WordBankRow; source: WordSource }
  | { status: "error"; reason: string };

// The learner's own templates

/**
 * `id` absent or null creates a template. `name` is trimmed by the core.
 * `definition_json` is the definition itself, not its text.
 */
export interface SaveTemplatePayload {
  id?: string | null;
  name: string;
  definition_json: Json;
}

export interface UserTemplate {
  id: string;
  account_id: string;
  name: string;
  /**
   * The definition as saved, its `id` and `name` set to the template's. The
   * list leaves out only rows it cannot read, so check the shape before use.
   */
  definition_json: Json;
  /** SQLite UTC time text, "YYYY-MM-DD HH:MM:SS". */
  created_at: string;
  updated_at: string;
}

/** Oldest first. `skipped_count`: stored templates the core could not read. */
export interface TemplateList {
  templates: UserTemplate[];
  skipped_count: number;
}

// Saved exams and attempts

/**
 * What the review screen keeps for later: only an exam the device can take
 * and grade by itself. `content_json` is the exam document itself, not its
 * text.
 */
export interface SaveExamPayload {
  account_id: string;
  template_id: string;
  topic: string;
  language: string;
  content_json: Json;
}

export interface StoredExam {
  id: string;
  account_id: string;
  template_id: string;
  topic: string;
  language: string;
  /** The exam document as stored. */
  content_json: Json;
  /** SQLite UTC time text, "YYYY-MM-DD HH:MM:SS". */
  created_at: string;
}

/** The core stores the content with the account's grade scale copied in. */
export interface StartAttemptPayload {
  account_id: string;
  template_id: string;
  topic: string;
  language: string;
  content_json: Json;
  /** Whole seconds, 0 or more; 0 is untimed. */
  duration_seconds: number;
  /** The initial adaptive state; absent or null for a fixed exam. */
  adaptive_state_json?: Json;
}

export interface StartSavedExamPayload {
  account_id: string;
  exam_id: string;
  duration_seconds: number;
}

export interface StartedAttempt {
  exam_id: string;
  attempt_id: string;
  /** SQLite UTC time text, "YYYY-MM-DD HH:MM:SS". */
  started_at: string;
}

export type AttemptStatus = "in_progress" | "paused" | "grading_pending" | "graded";

/** One attempt with its documents parsed and its exam attached. */
export interface AttemptDetail {
  id: string;
  exam_id: string;
  account_id: string;
  status: AttemptStatus;
  started_at: string;
  submitted_at: string | null;
  duration_seconds: number;
  elapsed_seconds: number;
  answers_json: Json;
  question_flags_json: Json;
  passage_marks_json: Json;
  grading_json: Json;
  score: number | null;
  total_points: number | null;
  adaptive_state_json: Json;
  timer_state_json: Json;
  exam: StoredExam;
  /**
   * The attempt's change counter: every change of its work or status raises it. An autosave names the
   * revision its work was made from (`update_attempt_answers`).
   */
  revision: number;
}

/**
 * One entry of the attempt list. The last values come out of the exam
 * document: `template_name` is its "templateName" (an object's JSON text
 * when it is one), `grade_scale` its "gradeScale" when that is a list of
 * numbers (any count), `rules_mode` the "mode" of its "rules". Each is null
 * when missing or of another kind.
 */
export interface AttemptSummary {
  id: string;
  exam_id: string;
  account_id: string;
  status: AttemptStatus;
  started_at: string;
  submitted_at: string | null;
  duration_seconds: number;
  elapsed_seconds: number;
  score: number | null;
  total_points: number | null;
  template_id: string;
  template_name: string | null;
  topic: string;
  language: string;
  grade_scale: number[] | null;
  rules_mode: string | null;
}

// Taking an attempt

/**
 * A flagged question: `note` is required (may be empty) and holds at most
 * 160 UTF-16 units; other members are kept as sent.
 */
export interface QuestionFlag {
  note: string;
  [member: string]: Json;
}

/** Flags by question id; any number of them. */
export type QuestionFlags = Record<string, QuestionFlag>;

/**
 * A marked passage, stored under its own `id`. `passageId` is not blank;
 * `paragraph` counts from 1; 0 <= `startOffset` < `endOffset`, all whole
 * numbers. Other members are kept as sent.
 */
export interface PassageMark {
  id: string;
  passageId: string;
  kind: "selection" | "line";
  paragraph: number;
  startOffset: number;
  endOffset: number;
  [member: string]: Json;
}

/** Marks by mark id; at most 500. */
export type PassageMarks = Record<string, PassageMark>;

/** What every save of the learner's work sends. */
interface AttemptWorkArgs {
  attemptId: string;
  accountId: string;
  /** Stored as sent; the taking screen sends an object keyed by question id. */
  answersJson: Json;
  questionFlagsJson: QuestionFlags;
  /** Absent or null stores no marks. */
  passageMarksJson?: PassageMarks | null;
}

/** The adaptive state as a block submission stores it. */
export interface AdaptiveState {
  /** Index in the plan's blocks of the next block to write and take. */
  blockIndex: number;
  /** 1 to 100. */
  hiddenLevel: number;
  /** True while the learner waits for the next block. */
  pausedForGeneration: boolean;
}

/**
 * The end of an adaptive block. May also go as the array of the nine values
 * in this order (`passageMarksJson` as null when there are none).
 */
export interface SubmitAdaptiveBlockPayload {
  attemptId: string;
  accountId: string;
  answersJson: Json;
  questionFlagsJson: QuestionFlags;
  passageMarksJson?: PassageMarks | null;
  /** Whole seconds, 0 or more, stored as given. */
  elapsedSeconds: number;
  /** 1 to 100. */
  hiddenLevel: number;
  /** 0 or more. */
  nextBlockIndex: number;
  pausedForGeneration: boolean;
}

// Authoring jobs: their progress arrives as `WorkerMessage` events on
// "ai-generation-job" under the request's `jobId`, which `cancel_job` takes.

export interface GenerateExamRequest {
  jobId: string;
  accountId: string;
  /** The exam skeleton, handed to the worker as it is. */
  skeleton: Json;
  materialText?: string | null;
  vocabularyWords?: string[] | null;
}

export interface InferStructureRequest {
  jobId: string;
  accountId: string;
  sampleText: string;
  /** Whether the page cut the sample before sending it. */
  truncated: boolean;
}

/**
 * An uploaded PDF, DOCX or PPTX file. `bytes` is padded standard Base64 of
 * at most 15 MiB of content; the kind comes from the name's extension, and
 * `mimeType` must be the kind's own, "" or "application/octet-stream".
 */
export interface SampleFileRequest {
  jobId: string;
  /** Needed to infer a structure; material extraction reads no account. */
  accountId?: string;
  fileName: string;
  mimeType: string;
  bytes: string;
}

export type InferredSectionType =
  | "multiple_choice"
  | "true_false"
  | "short_answer"
  | "open_response"
  | "reading_comprehension";

export interface InferredStructure {
  sections: { title: string; type: InferredSectionType; count: number }[];
  answerStyleNotes?: string | null;
  detectedLanguage: "en" | "he";
  truncated: boolean;
}

/** At most 50,000 characters; `truncated` when the document had more. */
export interface PreparedMaterial {
  text: string;
  truncated: boolean;
}

// Progress

/** The most recent graded attempt that the snapshot could read. */
export interface LocalProgressLatest {
  score: number;
  total_points: number;
  /** As stored: SQLite UTC time text. */
  submitted_at: string;
  /** Trimmed. */
  template_name: string;
  /** The exam's sections' item counts added up. */
  question_count: number;
  /** The exam's "gradeScale" when it is a list of numbers. */
  grade_scale: number[] | null;
}

export interface LocalProgressScorePoint {
  score: number;
  total_points: number;
}

/**
 * The attempts of the latest one's exam shape: same template, same sections
 * with the same item counts, same mode (fixed or adaptive by checkpoint or
 * by section). The latest is one of them and comes last.
 */
export interface LocalProgressCohort {
  template_name: string;
  question_count: number;
  comparable_count: number;
  /** Oldest first. */
  scores: LocalProgressScorePoint[];
}

/** One section type over the cohort; types whose possible total is 0 are left out. */
export interface LocalProgressQuestionType {
  question_type: string;
  /** "questions": one per question, earned when right; "points": open responses by points awarded. */
  score_kind: "questions" | "points";
  earned: number;
  possible: number;
  /** Whole: earned / possible * 100 rounded half away from zero. */
  percent: number;
}

export interface LocalProgressTiming {
  active_seconds: number;
  /** Whole seconds, rounded. */
  seconds_per_question: number;
  /** Whole percent of the duration; null for an untimed attempt. */
  time_used_percent: number | null;
}

export interface LocalProgressVocabulary {
  learned_words: number;
  personal_words: number;
}

export interface LocalProgressActivity {
  completed_attempts: number;
  total_questions: number;
  answered_questions: number;
  unanswered_questions: number;
  /** Percent of `total_questions`, not rounded; 0 when there are none. */
  unanswered_rate: number;
  active_seconds: number;
}

/**
 * The progress screen's figures from the account's graded attempts, every
 * key always present. Attempts whose stored records cannot make a figure
 * are left out of all of them.
 */
export interface LocalProgressSnapshot {
  latest: LocalProgressLatest | null;
  cohort: LocalProgressCohort | null;
  question_types: LocalProgressQuestionType[];
  /** Null without a latest attempt or when it took under a second. */
  timing: LocalProgressTiming | null;
  /** Null unless the study preferences have `englishFocus`. */
  vocabulary: LocalProgressVocabulary | null;
  /** Attempts submitted at most 30 days before the database's time. */
  activity_30_days: LocalProgressActivity;
  activity_lifetime: LocalProgressActivity;
}

// Learning requests and exports

export interface LearningMaterialInput {
  text: string;
  groundingMode: "material_only" | "material_plus_knowledge";
}

export interface LearningFollowUpInput {
  instruction: string;
  /** The answer the follow-up continues, as plain text. */
  continuedAnswer: string;
}

export interface LearningTransformInput {
  sourceType: string;
  sourceText: string;
  targetType: string;
  /** Not read by the core: the worker chooses the slide count of a local outline. */
  slideCount?: number;
}

/**
 * One learning request. `depth` and a transform's `slideCount` are sent for
 * the hosted service's sake; the core does not read them.
 */
export interface LearningRequest {
  jobId: string;
  accountId: string;
  question: string;
  answerLanguage: string;
  depth?: string;
  material?: LearningMaterialInput | null;
  previousAnswer?: string | null;
  followUp?: LearningFollowUpInput | null;
  outputType?: string | null;
  transform?: LearningTransformInput | null;
}

export interface RenderExportRequest {
  jobId: string;
  /** The export document, handed to the worker unchanged. */
  input: Json;
}

export interface RenderedExport {
  /** The file in standard Base64. */
  bytes: string;
  suggestedName: string;
}

export type ExportFormat = "pdf" | "pptx";

export interface SaveExportFileRequest {
  suggestedName: string;
  bytes: string;
  format: ExportFormat;
}

/** `path` is null when the learner cancelled the save dialog. */
export interface SaveExportFileResult {
  cancelled: boolean;
  path: string | null;
}

// Grading and adaptive blocks. Grading, re-check and narrative jobs send
// their progress as `WorkerMessage` events on "ai-grading-job" (grading's
// question progress as "grading_question_{n}_of_{m}"), block generation on
// "ai-generation-job"; both under the request's `jobId`, which `cancel_job`
// takes.

export interface GradeAttemptRequest {
  /** Read but unused by the prepare commands. */
  jobId: string;
  attemptId: string;
  accountId: string;
  uiLanguage: string;
}

export interface RecheckAttemptRequest extends GradeAttemptRequest {
  questionId: string;
  /** May be empty. */
  learnerNote: string;
}

export type GenerateNarrativeRequest = GradeAttemptRequest;

/** `result`: what the hosted service answered, handed on unchecked (null too). */
export interface CompleteRemoteGradeRequest {
  attemptId: string;
  accountId: string;
  result: Json;
}

export interface CompleteRemoteRecheckRequest extends CompleteRemoteGradeRequest {
  questionId: string;
}

export interface AdaptiveBlockRequest {
  attemptId: string;
  accountId: string;
}

export interface GenerateAdaptiveBlockRequest extends AdaptiveBlockRequest {
  jobId: string;
}

export interface CompleteRemoteAdaptiveBlockRequest extends AdaptiveBlockRequest {
  /** The block draft the hosted service delivered. */
  blockDraft: Json;
}

/** One answered open-response question as the model grades it. */
export interface GradingQuestion {
  id: string;
  prompt: string;
  points: number;
  rubric: { criterion: string; points: number }[];
  modelAnswer: string;
  /** Exactly as stored. */
  learnerAnswer: string;
}

/** The grading input; `questions` is empty when every open answer was left blank. */
export interface GradingInput {
  uiLanguage: string;
  contentLanguage: string;
  questions: GradingQuestion[];
}

export interface RecheckInput {
  uiLanguage: string;
  contentLanguage: string;
  question: GradingQuestion;
  originalEvaluation: Json;
  learnerNote: string;
}

/** Each open question's re-check when it has one, else its first evaluation. */
export interface NarrativeInput {
  uiLanguage: string;
  openEnded: Json[];
}

// The command table. An optional key may also be sent as null: both mean "no value".

interface AccountArgs {
  accountId: string;
}

interface WordArgs extends AccountArgs {
  wordId: string;
}

export interface Commands {
  run_job: { args: { request: WorkerJobRequest }; answer: WorkerMessage };
  cancel_job: { args: { request: CancelJobRequest }; answer: null };

  /**
   * The worker's answer, passed on unchecked: a learning result, a study
   * bundle {results} or a follow-up {answer}. Rejects with the job's texts,
   * such as "learning request returned no answer" or "cancelled".
   */
  learning_request: { args: { request: LearningRequest }; answer: Json };
  /** Rejects with "export rendering returned no result" or the job's texts. */
  render_export: { args: { request: RenderExportRequest }; answer: RenderedExport };
  /**
   * Opens the save dialog; the file is written where the learner chose, as
   * the dialog named it. Rejects with "unsupported export format" before any
   * dialog, "export bytes are not valid base64" or "could not save export: …".
   */
  save_export_file: { args: { request: SaveExportFileRequest }; answer: SaveExportFileResult };

  get_provider_settings: { args: AccountArgs; answer: ProviderSettings };
  set_provider_settings: { args: AccountArgs & { settings: ProviderSettings }; answer: null };
  get_account_prefs: { args: AccountArgs; answer: AccountPrefs };
  set_account_prefs: { args: AccountArgs & { json: AccountPrefs }; answer: null };

  /**
   * Rejects with "empty", "duplicate" (a name taken in the account, ASCII
   * letter case ignored), "template_not_found" or "invalid_template: <code>".
   */
  save_template: { args: AccountArgs & { payload: SaveTemplatePayload }; answer: UserTemplate };
  list_templates: { args: AccountArgs; answer: TemplateList };
  /** Rejects with "template_not_found" when the account has no such template. */
  delete_template: { args: AccountArgs & { templateId: string }; answer: null };

  /**
   * Saving and starting a saved exam reject an exam the device cannot take
   * alone with "invalid_exam", "adaptive_exam" or "ai_grading_required".
   */
  save_exam: { args: { payload: SaveExamPayload }; answer: StoredExam };
  /** Newest first; exams already started are not listed. */
  list_unstarted_exams: { args: AccountArgs; answer: StoredExam[] };
  /** Rejects with "saved_exam_not_found" for an unknown or started exam. */
  delete_unstarted_exam: { args: AccountArgs & { examId: string }; answer: null };

  // The authoring jobs reject with "provider_not_configured" (no local model
  // server on this machine is set up), "cancelled", the worker's text, or a
  // check's text such as "generated draft failed validation: ...". The file
  // commands also reject with "sample_file_too_large",
  // "sample_file_invalid_encoding", "unsupported_sample_file_type",
  // "no_extractable_text" and "sample_file_read_failed: ...".
  /** The checked draft, with `draftMode` "ai" and the provider's `model`. */
  generate_exam: { args: { request: GenerateExamRequest }; answer: Json };
  infer_structure: { args: { request: InferStructureRequest }; answer: InferredStructure };
  infer_structure_file: { args: { request: SampleFileRequest }; answer: InferredStructure };
  extract_material_file: { args: { request: SampleFileRequest }; answer: PreparedMaterial };

  /** Rejects with "invalid_duration" for a negative duration. */
  start_attempt: { args: { payload: StartAttemptPayload }; answer: StartedAttempt };
  /** Rejects with "saved_exam_not_found" once the exam has been started. */
  start_saved_exam: { args: { payload: StartSavedExamPayload }; answer: StartedAttempt };
  /** Rejects with "attempt_not_found" for another account's attempt. */
  get_attempt: { args: { attemptId: string; accountId: string }; answer: AttemptDetail };
  /** Every attempt in every status, newest start first. */
  list_attempts: { args: AccountArgs; answer: AttemptSummary[] };

  // Saves of an attempt change it only in the status they expect and reject
  // with "attempt_not_found" otherwise (also for another account's attempt):
  // autosave, pause and block submission need "in_progress". Flags and marks
  // that break a rule reject with "invalid_question_flags" and
  // "invalid_passage_marks"; a negative time with "invalid_elapsed".
  /**
   * Absent or null `elapsedSeconds` and `timerStateJson` keep the stored ones. With a `revision`, the save
   * is refused with "revision_conflict" (and changes nothing) when the stored attempt has moved on from it.
   */
  update_attempt_answers: {
    args: AttemptWorkArgs & { elapsedSeconds?: number | null; timerStateJson?: Json; revision?: number | null };
    answer: null;
  };
  pause_attempt: { args: AttemptWorkArgs & { elapsedSeconds: number; timerStateJson?: Json }; answer: null };
  /** A paused attempt, or one already in progress. */
  resume_attempt: { args: { attemptId: string; accountId: string }; answer: null };
  /**
   * Goes to "grading_pending" when the exam has an "open_response" question,
   * else to "graded". Rejects with "invalid_grading" without an `objective`
   * object, "invalid_exam_content", and "Query returned no rows" for an
   * attempt the account does not have. The timer state is kept.
   */
  submit_attempt: {
    args: AttemptWorkArgs & {
      gradingJson: { objective: { [key: string]: Json }; [key: string]: Json };
      score: number;
      totalPoints: number;
      elapsedSeconds?: number | null;
    };
    answer: null;
  };
  /** In progress or paused only; its exam goes with it. */
  discard_attempt: { args: { attemptId: string; accountId: string }; answer: null };
  /**
   * Also rejects with "invalid_hidden_level" and "invalid_block_index". The
   * stored state is exactly `AdaptiveState` made of the payload's values.
   */
  submit_adaptive_block: { args: { payload: SubmitAdaptiveBlockPayload }; answer: null };
  /** Clears `pausedForGeneration`; "attempt_not_found" unless in progress and adaptive. */
  continue_adaptive_attempt: { args: { attemptId: string; accountId: string }; answer: null };

  // Copies of hosted attempts kept on this device, each the JSON text the
  // page wrote, answered back byte for byte.
  /** Rejects with "attempt_id_required" unless the record's "id" is a string. */
  put_claimed_sitting: { args: AccountArgs & { payloadJson: string }; answer: null };
  get_claimed_sitting: { args: AccountArgs & { attemptId: string }; answer: string | null };
  /** Most recently written first. */
  list_claimed_sittings: { args: AccountArgs; answer: string[] };
  delete_claimed_sitting: { args: AccountArgs & { attemptId: string }; answer: null };

  /** Computed on every call; nothing is stored. */
  get_local_progress: { args: AccountArgs; answer: LocalProgressSnapshot };

  // Grading, re-check and narrative feedback store nothing when they fail:
  // they reject with the records' texts ("attempt_not_grading_pending",
  // "attempt_not_graded", "invalid_grading_input", "invalid_grading_result",
  // "invalid_recheck_input", "recheck_no_answer", "recheck_already_used",
  // "invalid_narrative_input", "invalid_narrative_result"), and the local jobs
  // also with "provider_not_configured", "cancelled" or the worker's text.
  /** Without a model when every open answer was left blank. */
  grade_attempt: { args: { request: GradeAttemptRequest }; answer: AttemptDetail };
  prepare_remote_grade_attempt: { args: { request: GradeAttemptRequest }; answer: GradingInput };
  complete_remote_grade_attempt: { args: { request: CompleteRemoteGradeRequest }; answer: AttemptDetail };
  recheck_attempt: { args: { request: RecheckAttemptRequest }; answer: AttemptDetail };
  prepare_remote_recheck_attempt: { args: { request: RecheckAttemptRequest }; answer: RecheckInput };
  complete_remote_recheck_attempt: { args: { request: CompleteRemoteRecheckRequest }; answer: AttemptDetail };
  generate_narrative: { args: { request: GenerateNarrativeRequest }; answer: AttemptDetail };
  prepare_remote_narrative: { args: { request: GenerateNarrativeRequest }; answer: NarrativeInput };
  complete_remote_narrative: { args: { request: CompleteRemoteGradeRequest }; answer: AttemptDetail };

  // The next block of an adaptive attempt. The answers are exam documents:
  // the block's generation skeleton, or the exam content as stored. They
  // reject with "Query returned no rows" (no such attempt in progress),
  // "attempt_not_adaptive", "invalid_adaptive_plan", "invalid_exam_content",
  // "invalid_block_draft", "exam_not_found" and "adaptive_block_stale" (the
  // attempt moved on, or another delivery stored first; nothing changed).
  prepare_adaptive_block: { args: { request: AdaptiveBlockRequest }; answer: Json };
  /**
   * Also rejects with "adaptive_block_in_progress" while the same block is
   * being written, "adaptive_block_already_generated" once the exam holds
   * it, "provider_not_configured", "cancelled" and the generation's texts.
   */
  generate_adaptive_block: { args: { request: GenerateAdaptiveBlockRequest }; answer: Json };
  /** A block the exam already holds is not merged again: the content comes back unchanged. */
  complete_remote_adaptive_block: { args: { request: CompleteRemoteAdaptiveBlockRequest }; answer: Json };
  /** Sets `fundedAiSettledBlockIndex` to the attempt's block index. */
  confirm_remote_adaptive_block_billing: { args: { request: AdaptiveBlockRequest }; answer: Json };

  list_word_bank: {
    args: AccountArgs & {
      filter: WordBankFilter;
      search: string;
      offset: number;
      limit: number;
      /** Needed by the "week" filter. */
      weekKey?: string | null;
      /** None or empty restricts nothing. */
      levels?: CefrLevel[] | null;
      /** "alpha" when absent. */
      sort?: WordBankSort | null;
      /**
       * The id of a word the account sees: the page starts after it in the listing's order ("word_not_found"
       * for any other id). `total` still counts the whole listing.
       */
      afterId?: string | null;
      /**
       * Not read by the core: groups are the account service's alone.
       * @unread
       */
      groupId?: string | null;
    };
    answer: WordBankList;
  };
  draw_word_pool: {
    args: AccountArgs & { pool: WordPool; count: number; weekKey: string };
    answer: WordPoolDraw;
  };
  /** The week's word ids. */
  get_weekly_set: { args: AccountArgs & { weekKey: string }; answer: string[] };
  list_word_keys: { args: AccountArgs; answer: WordKey[] };
  set_word_learned: { args: WordArgs & { learned: boolean }; answer: null };
  set_word_needs_practice: { args: WordArgs & { needsPractice: boolean }; answer: null };
  /** Absent or null `translations` clears the account's own translations. */
  set_word_override: { args: WordArgs & { translations?: string[] | null }; answer: null };
  delete_word: { args: WordArgs; answer: null };
  /** One outcome per entry, in order. */
  import_words: { args: AccountArgs & { entries: ImportWordEntry[] }; answer: ImportWordOutcome[] };
  add_word: { args: AccountArgs & { english: string; translations: string[] }; answer: AddWordResult };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];

/** A built-in command of the shell, "plugin:<plugin>|<command>". */
export type PluginCommand = `plugin:${string}|${string}`;
