// The authoring job commands as the page calls them: the exact request each job writes to the worker, the
// uploaded file's temporary copy from its creation to its removal on every ending, the provider refused
// before anything starts, and what each job makes of the worker's answer. The worker here is a small shell
// script per test, so its answers are exactly the lines the test gives it.
#include "authoring_test_drafts.hpp"
#include "command_harness.hpp"
#include "commands/authoring_jobs.hpp"
#include "commands/sample_files.hpp"
#include "worker/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace nolvex;
using nolvex::testing::base64_text;
namespace fs = std::filesystem;

namespace {

// The tests that use this address only print it into request lines and never connect, so nothing
// has to listen on that port.
constexpr const char* kModelServer = "http://127.0.0.1:11434/v1";

// The sample files of one job id left in the private folder.
std::vector<std::string> sample_files_of(const std::string& stem) {
  std::vector<std::string> left;
  const auto folder = worker::existing_private_temp_folder();
  // A private folder that does not exist counts as no copies left, so the helper can be called
  // before any upload was made.
  if (!folder) return left;
  for (const auto& e : fs::directory_iterator(*folder)) {
    const std::string name = e.path().filename().string();
    // The caller passes the stem, not the raw job id: for "material:3f2a-9b" that is
    // "material3f2a-9b". The dash after it keeps stem "F" from also counting the files of a stem
    // such as "F2".
    if (name.starts_with("nolvex-sample-" + stem + "-")) left.push_back(name);
  }
  return left;
}

// A worker made of a shell script: `body` runs once per request line, which it finds in $line, with the
// job id in $id and the payload's samplePath (when there is one) in $path.
worker::WorkerCommand script_worker(const fs::path& dir, const std::string& body) {
  // The counter lives as long as the test process, so two workers written into one folder get
  // different script files.
  static int n = 0;
  const fs::path file = dir / ("worker-" + std::to_string(++n) + ".sh");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the returned command can run it. The first `sed` finds the id only while "jobId" is the
  // first key of the line; a request without samplePath leaves $path empty. `IFS=` and `-r` keep
  // blanks and backslashes as sent. The lone colon after the body keeps the loop valid shell even
  // when the body holds no command.
  std::ofstream(file) << "while IFS= read -r line; do\n"
                         "  id=$(printf '%s' \"$line\" | sed -n 's/^{\"jobId\":\"\\([^\"]*\\)\".*/\\1/p')\n"
                         "  path=$(printf '%s' \"$line\" | sed -n 's/.*\"samplePath\":\"\\([^\"]*\\)\".*/\\1/p')\n"
                      << body << "\n:\ndone\n";
  // The script is an argument to the shell, so the file needs no execute permission.
  return worker::WorkerCommand{"/bin/sh", {file.string()}, {}};
}

// Lines the script writes back for every request, exactly as given (none may hold a single quote).
std::string reply_lines(const std::vector<std::string>& lines) {
  // The shell's printf repeats its format for each argument, so one call writes all the lines: 'a'
  // 'b' comes out as two lines. `%s` leaves backslashes alone, which keeps JSON escapes inside a
  // line as they were.
  std::string body = "  printf '%s\\n'";
  for (const auto& l : lines) {
    // A single quote would end the quoted shell word early and change the script. The check marks
    // the test as failed but still builds the body.
    EXPECT_EQ(l.find('\''), std::string::npos) << l;
    body += " '" + l + "'";
  }
  return body;
}

// Before answering, the script says how it found the sample file: "file <mode> <size>" or "file none".
const std::string kReportFile =
    "  if [ -f \"$path\" ]; then m=\"$(stat -c '%a %s' \"$path\")\"; else m=none; fi\n"
    "  printf '{\"jobId\":\"%s\",\"type\":\"progress\",\"message\":\"file %s\"}\\n' \"$id\" \"$m\"";

// Gives each test its own worker script. The default script ":" reads requests and never answers
// them. The base class is built before this constructor's body runs, so `dir` is already there to
// take the script file.
struct AuthoringHarness : nolvex::testing::WorkerCommandHarness {
  explicit AuthoringHarness(const std::string& script = ":", worker::WorkerRuntimeConfig config = {}) {
    run_workers(script_worker(dir.path(), script), std::move(config));
  }

  // Stores the account's provider settings directly in the database, without going through a
  // command. The ASSERT leaves only this helper when the write fails; the calling test goes on.
  void provider(const std::string& account, const std::string& settings) {
    // The parsed value is dereferenced without a check, so the text has to be a valid settings
    // document.
    db::ProviderSettings s = *json::read_text<db::ProviderSettings>(settings);
    ASSERT_TRUE(db::set_provider_settings(*database, account, s));
  }
};

// Builds the arguments of the two upload commands, with the bytes in Base64 as the page sends
// them.
json::Value file_request(const std::string& job_id, const std::string& file_name, const std::string& bytes,
                         const std::string& account = "acc", const std::string& mime = "") {
  json::Value r{{"jobId", job_id}, {"fileName", file_name}, {"mimeType", mime}, {"bytes", base64_text(bytes)}};
  // An empty account leaves the key out altogether instead of sending an empty text. The material
  // command is called that way, since its job uses no provider.
  if (!account.empty()) r["accountId"] = account;
  return json::Value{{"request", r}};
}

// Written as compact JSON, so a newline inside the payload is escaped and the answer stays a
// single line, as the line-based worker exchange needs.
std::string result_line(const std::string& job_id, const json::Value& payload) {
  return json::write(json::Value{{"jobId", job_id}, {"type", "result"}, {"payload", payload}});
}

// ---- The request each job writes ----

TEST(AuthoringWorkerRequests, TheWorkerReadsExactlyTheseLines) {
  // The blanks around the model name are deliberate: the request has to carry the name as
  // configured, untrimmed.
  const db::ProviderConfig provider{kModelServer, " llama3 "};
  // The provider goes out with its keys in alphabetical order and with an empty apiKey, although
  // the config above sets none.
  const std::string provider_text = R"("provider":{"apiKey":"","baseUrl":"http://127.0.0.1:11434/v1","model":" llama3 "})";
  // Takes the request as the page's JSON, so the reading of optional and null fields is tested
  // together with the line built from them. The error text is only evaluated when the check fails.
  auto generate = [&](const char* request) {
    auto r = json::read_text<authoring::GenerateExamRequest>(request);
    EXPECT_TRUE(r) << r.error();
    return worker::request_line(commands::build_generate_exam_worker_request(*r, provider));
  };
  auto infer = [&](const char* request) {
    auto r = json::read_text<authoring::InferStructureRequest>(request);
    EXPECT_TRUE(r) << r.error();
    return worker::request_line(commands::build_infer_structure_worker_request(*r, provider));
  };
  struct Case {
    const char* what;
    std::string line;
    std::string expected;
  };
  // The comparison is byte for byte: key order (alphabetical, whatever the request had), the
  // number form 5.0 and the closing newline all count. The newline in "Cells divide.\n" stays an
  // escape inside the text, so a request remains one line. Only the builder's own fields appear,
  // which is why accountId is in none of the expected lines.
  const Case cases[] = {
      {"no material and no words: null and an empty list; the account stays behind",
       generate(R"({"jobId":"generate-1","accountId":"acc","skeleton":{"id":"e1","sections":[{"title":"A","pointsPerQuestion":5.0,"itemCount":2}],"difficultyTarget":50}})"),
       R"({"jobId":"generate-1","kind":"generate_exam","payload":{"materialText":null,)" + provider_text +
           R"(,"skeleton":{"difficultyTarget":50,"id":"e1","sections":[{"itemCount":2,"pointsPerQuestion":5.0,"title":"A"}]},"vocabularyWords":[]}})"
           "\n"},
      {"material and words as given, the words in their order",
       generate(R"({"jobId":"g2","accountId":"acc","skeleton":{},"materialText":"Cells divide.\n\"Twice\" — ✓","vocabularyWords":["mitosis","cell"]})"),
       R"({"jobId":"g2","kind":"generate_exam","payload":{"materialText":"Cells divide.\n\"Twice\" — ✓",)" +
           provider_text + R"(,"skeleton":{},"vocabularyWords":["mitosis","cell"]}})"
                           "\n"},
      {"a skeleton of any kind, null included; null material and words are none",
       generate(R"({"jobId":"g3","accountId":"acc","skeleton":null,"materialText":null,"vocabularyWords":null})"),
       R"({"jobId":"g3","kind":"generate_exam","payload":{"materialText":null,)" + provider_text +
           R"(,"skeleton":null,"vocabularyWords":[]}})"
           "\n"},
      {"a pasted sample",
       infer(R"({"jobId":"infer:1","accountId":"acc","sampleText":"Part A\tten questions","truncated":true})"),
       R"({"jobId":"infer:1","kind":"infer_structure","payload":{)" + provider_text +
           R"(,"sampleText":"Part A\tten questions","truncated":true}})"
           "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.line, c.expected);
  }

  // The file variants name the temporary copy, whose path the line carries as it is.
  auto sample = commands::TempSampleFile::create("infer:2", "Sample.PDF", "application/pdf", "%PDF-1.4");
  ASSERT_TRUE(sample) << sample.error();
  const std::string path = sample->path().string();
  // The upload was named "Sample.PDF" but fileType is "pdf": the type comes from the recognised
  // kind, not from the spelling of the name. The file builders return a result to be checked
  // before it is read, unlike the two builders above.
  auto with_file = commands::build_infer_structure_file_worker_request("infer:2", *sample, provider);
  ASSERT_TRUE(with_file);
  EXPECT_EQ(worker::request_line(*with_file), R"({"jobId":"infer:2","kind":"infer_structure","payload":{"fileType":"pdf",)" +
                                                   provider_text + R"(,"samplePath":")" + path + "\"}}\n");
  // The copy was made for job "infer:2" and is sent here under "material:3": the line takes its id
  // from the argument, not from the sample. No provider is in this payload, because extraction
  // does not ask a model.
  auto material = commands::build_extract_material_worker_request("material:3", *sample);
  ASSERT_TRUE(material);
  EXPECT_EQ(worker::request_line(*material), R"({"jobId":"material:3","kind":"extract_material","payload":{"fileType":"pdf","samplePath":")" +
                                                 path + "\"}}\n");
}

// ---- Uploads ----

TEST(SampleFiles, Base64AndTheLimits) {
  struct Case {
    std::string base64;
    std::string outcome;  // the bytes, or the error
  };
  // A worked case: "QQ==" is the bits 010000 010000, of which the first eight are 'A' and the last
  // four are zero. "QR==" has the same first eight but ends in 0001, so it is a second spelling of
  // 'A' and is refused. "QUJ=" fails in the same way, with 01 left over where "QUI=" leaves 00.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QR==", "error sample_file_invalid_encoding"},  // bits left over in the last character
      {"QUJ=", "error sample_file_invalid_encoding"},
      {"QQ", "error sample_file_invalid_encoding"},  // padding left out
      {"QUJD\nQUJD", "error sample_file_invalid_encoding"},
      {"QU JD", "error sample_file_invalid_encoding"},
      {"QQ==QQ==", "error sample_file_invalid_encoding"},
      {"QUJ-", "error sample_file_invalid_encoding"},  // the URL alphabet is not the standard one
      {std::string(commands::kMaxSampleBase64 + 1, '!'), "error sample_file_too_large"},  // not even decoded
  };
  for (const auto& c : cases) {
    // Only the first 20 characters go into the trace, since the last case is longer than the whole
    // Base64 limit.
    SCOPED_TRACE(c.base64.substr(0, 20));
    auto r = commands::decode_sample_bytes(c.base64);
    // Success and failure are folded into one text, so a case needs a single expected value.
    EXPECT_EQ(r ? *r : "error " + r.error().text, c.outcome);
  }
  // Exactly 15 MiB passes; one byte more is refused once decoded (its text is within the Base64 limit).
  const std::string limit(commands::kMaxSampleBytes, 'x');
  // 15 MiB is 15,728,640 bytes, a multiple of 3, so its text is 20,971,520 characters with no
  // padding. One byte more adds a group of four.
  auto at_limit = commands::decode_sample_bytes(base64_text(limit));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), commands::kMaxSampleBytes);
  const std::string over = base64_text(limit + "x");
  // If this did not hold, the refusal below could come from the limit on the text, and the limit
  // on the decoded bytes would go untested.
  ASSERT_LE(over.size(), commands::kMaxSampleBase64);
  EXPECT_EQ(commands::decode_sample_bytes(over).error().text, "sample_file_too_large");
}

// Both the extension and the media type have a say. The extension is read without regard to case
// and names the kind. An empty media type or application/octet-stream leaves the decision to it,
// while any other media type has to be the exact one for that kind. The second half covers the
// stem that a job id contributes to the file name.
TEST(SampleFiles, KindsAndNames) {
  struct Kind {
    const char* name;
    const char* media;
    const char* kind;  // or the error
  };
  // Only the last path component counts. "dir.pdf/notes.docx" is therefore a docx, and
  // "notes.pdf/" has an empty last component and no extension at all.
  const Kind kinds[] = {
      {"notes.DOCX", "application/octet-stream", "docx"},
      {"Exam.Pdf", "application/pdf", "pdf"},
      {"deck.pptx", "", "pptx"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"dir.pdf/notes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"notes.pdf", "application/x-pdf", "unsupported_sample_file_type"},
      {"notes.pdf", "Application/PDF", "unsupported_sample_file_type"},  // media types are compared exactly
      {"notes.pdf", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "unsupported_sample_file_type"},
      {"notes.txt", "", "unsupported_sample_file_type"},
      {"notes", "application/pdf", "unsupported_sample_file_type"},
      {".pdf", "application/pdf", "unsupported_sample_file_type"},  // a leading dot starts no extension
      {"notes.pdf/", "", "unsupported_sample_file_type"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.name) + " " + k.media);
    auto r = commands::sample_file_type(k.name, k.media);
    EXPECT_EQ(r ? std::string(commands::sample_file_type_name(*r)) : r.error().text, k.kind);
  }
  // ASCII letters, digits and dashes are kept, the rest is dropped, and the result is cut at 64
  // characters. "ünï-cødé_1" loses its accented letters and the underscore and becomes "n-cd1".
  // When nothing is left the stem is "job", so the file name never has an empty middle part and no
  // slash or dot of an id reaches the path.
  const std::pair<std::string, std::string> stems[] = {
      {"material:3f2a-9b", "material3f2a-9b"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {":::/..", "job"},
      {"", "job"},
      {"ünï-cødé_1", "n-cd1"},
  };
  for (const auto& [id, stem] : stems) EXPECT_EQ(commands::sample_file_stem(id), stem) << id;
}

TEST(SampleFiles, APrivateCopyThatGoesWithItsOwner) {
  // Kept outside the block as plain text, because the path is still needed after its owner is
  // gone.
  std::string first_path;
  {
    auto a = commands::TempSampleFile::create("material:3f2a-9b", "notes.DOCX", "application/octet-stream", "one");
    auto b = commands::TempSampleFile::create("material:3f2a-9b", "notes.DOCX", "application/octet-stream", "two");
    ASSERT_TRUE(a && b);
    first_path = a->path().string();
    // The same job id twice: the counter keeps the names apart.
    const std::string prefix = "nolvex-sample-material3f2a-9b-" + std::to_string(::getpid()) + "-";
    // A name is the stem, the process id, a counter and the extension in lower case. The process
    // id separates programs that share the folder, and the counter separates copies within one
    // process.
    for (const auto* f : {&*a, &*b}) {
      const std::string name = f->path().filename().string();
      EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".docx")) << name;
      EXPECT_EQ(f->path().parent_path(), *worker::existing_private_temp_folder());
      struct stat st {};
      // `lstat` does not follow a symbolic link, so the S_ISREG check is about the entry itself
      // and not about something it points to.
      ASSERT_EQ(::lstat(f->path().c_str(), &st), 0);
      // The mask keeps the permission bits only. 0600 lets the owner read and write and gives
      // group and others nothing.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(db::testing::file_bytes(a->path()), "one");
    EXPECT_EQ(db::testing::file_bytes(b->path()), "two");
    // The folder has to be closed to others too: 0700 keeps them from listing the names or
    // reaching a file through it.
    struct stat folder {};
    ASSERT_EQ(::stat(a->path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // A move hands the file over; only the last owner removes it.
    commands::TempSampleFile moved(std::move(*a));
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  // The end of the block destroyed `moved`, the moved-from `a`, and `b`. This line covers the file
  // that changed hands, and the next also covers the one that did not.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(sample_files_of("material3f2a-9b").empty());

  // Refused before anything is written.
  EXPECT_EQ(commands::TempSampleFile::create("j", "notes.txt", "", "x").error().text, "unsupported_sample_file_type");
  // These bytes are raw, not Base64, so `create` has to enforce the size limit itself and cannot
  // rely on the decoder having done so.
  EXPECT_EQ(commands::TempSampleFile::create("j", "a.pdf", "", std::string(commands::kMaxSampleBytes + 1, 'x')).error().text,
            "sample_file_too_large");
}

// ---- The account's provider ----

TEST(AuthoringJobs, NoUsableProviderStopsTheJobBeforeAnythingStarts) {
  // This worker would answer any request with an empty result. A job that slipped past the
  // provider check would therefore give a different text than the one expected below.
  AuthoringHarness h(reply_lines({R"({"jobId":"J","type":"result","payload":{}})"}));
  // The second value is the settings document to store; an empty one means that nothing is stored
  // for that account.
  const std::pair<const char*, std::string> settings[] = {
      {"nothing stored (the hosted source)", ""},
      {"the hosted source active", R"({"active":"nolvex","providers":{"ollama":{"base_url":"http://127.0.0.1:11434/v1","model":"m"}}})"},
      {"no entry under the active key", R"({"active":"lmstudio","providers":{"ollama":{"base_url":"http://127.0.0.1:11434/v1","model":"m"}}})"},
      {"a blank base URL", R"({"active":"ollama","providers":{"ollama":{"base_url":"  ","model":"m"}}})"},
      {"a blank model", R"({"active":"ollama","providers":{"ollama":{"base_url":"http://127.0.0.1:11434/v1","model":" "}}})"},
      {"a server on another machine", R"({"active":"ollama","providers":{"ollama":{"base_url":"http://192.168.1.20:11434/v1","model":"m"}}})"},
      {"the IPv6 loopback, which is not admitted", R"({"active":"ollama","providers":{"ollama":{"base_url":"http://[::1]:11434/v1","model":"m"}}})"},
  };
  int n = 0;
  for (const auto& [what, stored] : settings) {
    SCOPED_TRACE(what);
    // Each case has its own account, so settings stored by an earlier case cannot decide a later
    // one.
    const std::string account = "acc" + std::to_string(++n);
    if (!stored.empty()) h.provider(account, stored);
    // The three commands whose job needs a model. `extract_material_file` is left out because its
    // request carries no provider.
    const json::Value calls[][2] = {
        {"generate_exam", {{"request", {{"jobId", "J"}, {"accountId", account}, {"skeleton", json::Value::object()}}}}},
        {"infer_structure",
         {{"request", {{"jobId", "J"}, {"accountId", account}, {"sampleText", "s"}, {"truncated", false}}}}},
        {"infer_structure_file", file_request("J", "s.pdf", "%PDF", account)},
    };
    for (const auto& [name, args] : calls)
      EXPECT_EQ(h.call(name.get<std::string>(), args), "error provider_not_configured") << name;
  }
  // A blank account fails on its own text; a file request without one too.
  EXPECT_EQ(h.call("generate_exam", {{"request", {{"jobId", "J"}, {"accountId", " "}, {"skeleton", 1}}}}),
            "error account_id_required");
  // With an empty account the helper omits the key, and the answer is still the command's own
  // text, not a message about a missing field.
  EXPECT_EQ(h.call("infer_structure_file", file_request("J", "s.pdf", "%PDF", "")), "error account_id_required");
  // Every call above used job id "J", so these three checks cover all of them at once: no event
  // was sent, no process was started and no copy was left behind.
  EXPECT_TRUE(h.trace("J").empty());
  EXPECT_FALSE(h.worker_started());
  EXPECT_TRUE(sample_files_of("J").empty());
}

// ---- What each job makes of the worker's answer ----

TEST(AuthoringJobs, GenerationStampsTheDraftThatPassesAndRefusesTheRest) {
  using authoring::test_drafts::base_draft;
  // This draft differs from the expected answer only in its mode and model, which the job has to
  // overwrite. The unknown key `extra` has to survive, which shows that the draft is passed on
  // whole and not rebuilt from known fields.
  json::Value manual = base_draft();
  manual["draftMode"] = "manual";
  manual["model"] = "a model the worker names";
  manual["extra"] = {{"kept", true}};
  json::Value restated = base_draft();
  restated.erase("draftMode");
  // Passes without "ai" mode, fails under it: the job sets the mode before the check.
  restated["questions"][2]["choices"][1] = "The trip was cancelled because of the storm";
  // Copied after all the edits to `manual`, so the two replaced values below are the only
  // differences. "llama3" is the model that `use_local_provider` sets for the account.
  json::Value expected = manual;
  expected["draftMode"] = "ai";
  expected["model"] = "llama3";

  struct Case {
    const char* what;
    std::string line;
    std::string outcome;
  };
  // Only an object counts as a draft: a missing, null, array or text payload all give the same
  // error, before any validation. The worker's own error message is passed on unchanged.
  const Case cases[] = {
      {"a draft in manual mode comes back in ai mode with the provider's model",
       result_line("G", manual), "ok " + json::write(expected)},
      {"a result without payload", R"({"jobId":"G","type":"result"})", "error generation job returned no draft"},
      {"a null payload", R"({"jobId":"G","type":"result","payload":null})", "error generation job returned no draft"},
      {"an array", R"({"jobId":"G","type":"result","payload":[1]})", "error generation job returned no draft"},
      {"a text", R"({"jobId":"G","type":"result","payload":"draft"})", "error generation job returned no draft"},
      {"a draft checked under the rules for model drafts", result_line("G", restated),
       "error generated draft failed validation: restatement format is invalid"},
      {"the worker's error", R"({"jobId":"G","type":"error","message":"The model server answered with HTTP status 500."})",
       "error The model server answered with HTTP status 500."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, because the script is fixed at construction and the shared job
    // id "G" would otherwise mix the traces of several cases.
    AuthoringHarness h(reply_lines({R"({"jobId":"G","type":"progress","message":"generating_section_1_of_6"})", c.line}));
    h.use_local_provider("acc");
    EXPECT_EQ(h.call("generate_exam", {{"request", {{"jobId", "G"}, {"accountId", "acc"}, {"skeleton", {{"id", "exam-1"}}}}}}),
              c.outcome);
    // The core's own first message, then the worker's, in the order it wrote them.
    const auto trace = h.trace("G");
    // Three events on success and on failure alike: the one from the core, the worker's progress
    // line, and its closing result or error line.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0], "ai-generation-job:progress:preparing_worker");
    EXPECT_EQ(trace[1], "ai-generation-job:progress:generating_section_1_of_6");
  }
}

// The accepted answers are compared with the very JSON the worker was given to send, so a check
// that dropped, added or reordered something would show here.
TEST(AuthoringJobs, StructureAndMaterialAnswersAreCheckedThenPassedOnAsTheyCame) {
  // The count of 30 is exactly at the limit, so one more is enough to fail. The null
  // answerStyleNotes has to come back as null and not disappear.
  const json::Value structure = *json::parse_json(
      R"({"sections":[{"title":"Reading","type":"reading_comprehension","count":30}],"detectedLanguage":"he","truncated":false,"answerStyleNotes":null})");
  struct Case {
    const char* what;
    const char* command;
    std::string line;
    std::string outcome;
  };
  json::Value too_many = structure;
  too_many["sections"][0]["count"] = 31;
  json::Value extra = structure;
  extra["confidence"] = 0.5;
  // The text length limit is tested from both sides: 50,000 characters pass and 50,001 are
  // refused. At the other end, a text of white space only is refused as well, and the wide space
  // U+3000 counts as white space there.
  const std::string text_50000(50000, 'x');
  const Case cases[] = {
      {"a structure", "infer_structure", result_line("J", structure), "ok " + json::write(structure)},
      {"a count over 30", "infer_structure", result_line("J", too_many), "error inferred structure failed validation"},
      {"a key the structure does not have", "infer_structure", result_line("J", extra),
       "error inferred structure failed validation: unknown field `confidence`, expected one of `sections`, "
       "`answerStyleNotes`, `detectedLanguage`, `truncated`"},
      {"no payload", "infer_structure", R"({"jobId":"J","type":"result"})",
       "error structure inference job returned no result"},
      {"no payload, from a file", "infer_structure_file", R"({"jobId":"J","type":"result"})",
       "error structure inference job returned no result"},
      {"material of 50,000 characters", "extract_material_file",
       result_line("J", {{"text", text_50000}, {"truncated", true}}),
       "ok " + json::write(json::Value{{"text", text_50000}, {"truncated", true}})},
      {"one more", "extract_material_file", result_line("J", {{"text", text_50000 + "y"}, {"truncated", true}}),
       "error material extraction failed validation: invalid text length"},
      {"only white space", "extract_material_file", result_line("J", {{"text", " \n\u3000"}, {"truncated", false}}),
       "error material extraction failed validation: invalid text length"},
      {"no truncated flag", "extract_material_file", result_line("J", {{"text", "t"}}),
       "error material extraction failed validation: missing field `truncated`"},
      {"no payload", "extract_material_file", R"({"jobId":"J","type":"result"})",
       "error material extraction returned no text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthoringHarness h(reply_lines({c.line}));
    h.use_local_provider("acc");
    const std::string command = c.command;
    // Pasted text and uploads have different request shapes. Of the upload commands only the
    // structure one is given an account, since extraction works without a provider.
    const json::Value args =
        command == "infer_structure"
            ? json::Value{{"request", {{"jobId", "J"}, {"accountId", "acc"}, {"sampleText", "s"}, {"truncated", false}}}}
            : file_request("J", "s.pdf", "%PDF", command == "extract_material_file" ? "" : "acc");
    EXPECT_EQ(h.call(command, args), c.outcome);
    // The first event goes out before the worker is asked, so it is there even when the answer is
    // refused afterwards.
    EXPECT_EQ(h.trace("J").front(), "ai-generation-job:progress:preparing_worker");
  }
}

// ---- The temporary copy on every ending ----

TEST(AuthoringJobs, TheWorkerReadsAPrivateCopyThatIsGoneWhenTheCommandAnswers) {
  // 23 bytes, so the script is expected to report "file 600 23".
  const std::string pdf = "%PDF-1.4 a small sample";
  const json::Value structure = *json::parse_json(
      R"({"sections":[{"title":"A","type":"multiple_choice","count":5}],"detectedLanguage":"en","truncated":false})");
  struct Case {
    const char* what;
    const char* command;
    std::string line;
    std::string outcome;
  };
  // Four endings: two accepted answers, an error from the worker, and an answer the core itself
  // refuses. The last matters because the worker has finished normally by then and the failure
  // comes later.
  const Case cases[] = {
      {"a structure", "infer_structure_file", result_line("F", structure), "ok " + json::write(structure)},
      {"material", "extract_material_file", result_line("F", {{"text", "t"}, {"truncated", false}}),
       R"(ok {"text":"t","truncated":false})"},
      {"the worker's error", "extract_material_file", R"({"jobId":"F","type":"error","message":"no_extractable_text"})",
       "error no_extractable_text"},
      {"an answer the check refuses", "infer_structure_file", result_line("F", json::Value::object()),
       "error inferred structure failed validation: missing field `sections`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script looks at the file first and answers afterwards, so its report is made while the
    // job is still open. The report relies on `stat -c`, which is the GNU form of that tool.
    AuthoringHarness h(kReportFile + "\n" + reply_lines({c.line}));
    h.use_local_provider("acc");
    const std::string command = c.command;
    EXPECT_EQ(h.call(command, file_request("F", "Sample.PDF", pdf, command == "extract_material_file" ? "" : "acc",
                                           "application/pdf")),
              c.outcome);
    const auto trace = h.trace("F");
    // Guards the two index reads below; the worker's closing line follows them in the trace.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "ai-generation-job:progress:preparing_worker");
    // While the worker ran, the copy was there, owner-only, with every byte.
    EXPECT_EQ(trace[1], "ai-generation-job:progress:file 600 " + std::to_string(pdf.size()));
    // Looked at as soon as the call has answered, with no waiting, so the copy must be removed
    // before the reply is sent and not some time after it.
    EXPECT_TRUE(sample_files_of("F").empty());
  }
}

TEST(AuthoringJobs, UploadsRefusedBeforeAnyEventLeaveNothing) {
  AuthoringHarness h(reply_lines({R"({"jobId":"U","type":"result","payload":{}})"}));
  h.use_local_provider("acc");
  // Puts `bytes` into the request as given, where `file_request` would encode it, so that
  // malformed Base64 can reach the command.
  auto raw = [](const std::string& bytes, const std::string& name = "s.pdf") {
    return json::Value{{"request", {{"jobId", "U"}, {"accountId", "acc"}, {"fileName", name}, {"mimeType", ""}, {"bytes", bytes}}}};
  };
  // "QUJD" is valid Base64 for "ABC", so in the last two cases only the file name can be at fault.
  // The oversized text is made of valid characters, which leaves its length as the one reason to
  // refuse it.
  const std::pair<json::Value, std::string> cases[] = {
      {raw("QR=="), "error sample_file_invalid_encoding"},
      {raw("QQ"), "error sample_file_invalid_encoding"},
      {raw(std::string(commands::kMaxSampleBase64 + 1, 'A')), "error sample_file_too_large"},
      {raw("QUJD", "s.txt"), "error unsupported_sample_file_type"},
      {raw("QUJD", "s"), "error unsupported_sample_file_type"},
  };
  for (const char* command : {"infer_structure_file", "extract_material_file"})
    for (const auto& [args, outcome] : cases) EXPECT_EQ(h.call(command, args), outcome) << command;
  EXPECT_TRUE(h.trace("U").empty());
  EXPECT_FALSE(h.worker_started());
  EXPECT_TRUE(sample_files_of("U").empty());
  // This call fails while its arguments are read. The message names `fileName`, the first field it
  // misses, and not the others that are absent too.
  EXPECT_EQ(h.call("extract_material_file", {{"request", {{"jobId", "U"}}}}),
            "error invalid args `request` for command `extract_material_file`: missing field `fileName`");
}

// Covers the two endings in which the worker never sends a closing line: the user cancels, or the
// idle limit runs out. In both, the removal cannot depend on an answer.
TEST(AuthoringJobs, CancellingOrOutwaitingAJobStillRemovesItsCopy) {
  // A worker that reports the file and then never answers.
  const std::string silent = kReportFile;
  for (const char* command : {"infer_structure_file", "extract_material_file"}) {
    SCOPED_TRACE(command);
    {
      // Each half has its own block, so this harness and its silent worker are gone before the
      // next one starts.
      AuthoringHarness h(silent);
      h.use_local_provider("acc");
      // `start` returns while the job is running, where `call` would block on an answer that never
      // comes.
      auto reply = h.start(command, file_request("C", "s.docx", "PK", "acc"));
      // Waiting for the script's own report proves that the worker has the request and has seen
      // the file. A cancel sent earlier could end the job before there was a copy to remove.
      ASSERT_TRUE(h.sink->recorder.wait_for([](const auto& all) {
        for (const auto& e : all)
          if (e.message.message.value_or("").starts_with("file ")) return true;
        return false;
      }));
      // Shows that the emptiness check after the cancel is about a copy that really existed.
      EXPECT_EQ(sample_files_of("C").size(), 1u);
      EXPECT_EQ(h.call("cancel_job", {{"request", {{"jobId", "C"}}}}), "ok null");
      // Two replies are involved: the cancel call has its own "null", and the cancelled job
      // answers through `reply`. The text has no "error " in front because it is read from the
      // reply directly and not through `call`.
      ASSERT_TRUE(reply->wait());
      EXPECT_EQ(reply->text(), "cancelled");
      EXPECT_TRUE(sample_files_of("C").empty());
    }
    {
      // A short idle limit lets the silent worker time out within the test. The job id "T" keeps
      // this half's copies apart from those of "C".
      worker::WorkerRuntimeConfig quick;
      quick.idle_limit = std::chrono::milliseconds(300);
      AuthoringHarness h(silent, quick);
      h.use_local_provider("acc");
      EXPECT_EQ(h.call(command, file_request("T", "s.docx", "PK", "acc")), "error worker job timed out");
      EXPECT_TRUE(sample_files_of("T").empty());
    }
  }
}

}  // namespace
