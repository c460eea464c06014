// The learning and export commands as the page calls them: the requests the worker gets (on the scripted
// fake worker), the save dialog's proposal, where and how the bytes land, and a save killed half-way.
#include "command_harness.hpp"
#include "commands/base64.hpp"
#include "commands/export_files.hpp"
#include "commands/save_dialog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>

// Runs commands through the dispatcher and checks the reply text, the request line the worker
// echoes back and the files left on disk. ExportHarness joins the fake worker to a ScriptedDialog:
// a test queues a choice, sends JSON arguments through call(), waits for the reply and then reads
// what the dialog was asked. Most tests are tables of cases sharing one harness, so the dialog's
// queue, its record and the output folder carry over from case to case. The last test leaves the
// dispatcher out and kills a child process in the middle of a save.
extern char** environ;

using namespace nolvex;
using nolvex::testing::CapturedReply;
using nolvex::testing::base64_text;
namespace fs = std::filesystem;

namespace {

// Answers each save with the next scripted choice (none: cancelled) and keeps what it was asked.
class ScriptedDialog : public commands::SaveDialog {
 public:
  // The options are recorded before the queue is looked at, so a cancelled save is on record too.
  // A cancel comes about in two ways: the queue is empty, or the queued choice is itself nullopt.
  // The mutex is needed because commands answer from the blocking pool while the test thread
  // queues choices.
  std::optional<commands::SaveDialogChoice> save(const commands::SaveDialogOptions& options) override {
    std::lock_guard lock(mutex_);
    asked.push_back(options);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // Choices are used up in the order they were queued, one for each save, so a test has to queue
  // its choice before it sends the command.
  void will_answer(std::optional<commands::SaveDialogChoice> a) {
    std::lock_guard lock(mutex_);
    answers.push_back(std::move(a));
  }
  // Lets a test prove that its scripted choices were all taken, which means the dialog was opened
  // at least that many times.
  bool answers_left_empty() {
    std::lock_guard lock(mutex_);
    return answers.empty();
  }
  // The tests read and clear this directly, without the mutex. They do so only after call() has
  // waited for the reply, when the save that wrote to it has already answered.
  std::vector<commands::SaveDialogOptions> asked;

 private:
  std::mutex mutex_;
  std::deque<std::optional<commands::SaveDialogChoice>> answers;
};

struct ExportHarness : nolvex::testing::WorkerCommandHarness {
  // Shared between the test and the state registry: the command opens the same object that the
  // test scripts and inspects.
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();

  ExportHarness() {
    run_fake_worker();
    // The cast hands the registry a pointer of the interface type, while the dialog member keeps
    // the scripting methods in reach.
    states.manage(std::static_pointer_cast<commands::SaveDialog>(dialog));
  }

  // Waits for the answer: the job and file commands answer from the blocking pool.
  std::shared_ptr<CapturedReply> call(const std::string& name, const std::string& args_json) {
    // Dispatch is expected to return true even for requests that end in a refusal. Bad arguments,
    // such as a missing request key, come back as an error reply and not as a false return. The
    // reply is complete when this returns, so callers may read it at once.
    auto reply = std::make_shared<CapturedReply>();
    auto args = json::parse_document(args_json);
    EXPECT_TRUE(args) << args_json;
    EXPECT_TRUE(commands::dispatch_command(app, commands::Call{name, std::move(*args), reply})) << name;
    EXPECT_TRUE(reply->wait()) << name;
    return reply;
  }
};

// Puts status and text into one string, so a single comparison catches a wrong text as well as a
// success where a refusal was due.
std::string outcome(const std::shared_ptr<CapturedReply>& r) { return (r->ok() ? "ok " : "error ") + r->text(); }

// The request line the fake worker received (its echo answer carries it).
std::string echoed_line(const std::shared_ptr<CapturedReply>& r) {
  // An error reply has no "raw" field to read. Returning its text instead makes the comparison
  // fail with the actual error on display. On success the result still holds the newline that
  // ended the request line, which is why the expected lines end in one.
  if (!r->ok()) return "error " + r->text();
  return json::parse_json(r->text()).value().at("raw").get<std::string>();
}

// Writes each event of the job as event:type:message and a space, in the order the sink returns
// them. A message without text leaves nothing after the second colon, so a plain result reads
// "ai-generation-job:result: ". Events of other jobs are skipped, since one harness serves
// several.
std::string job_trace(const worker::testing::RecordingSink& sink, const std::string& job_id) {
  std::string s;
  for (const auto& e : sink.events())
    if (e.message.jobId == job_id) s += e.event + ":" + e.message.type + ":" + e.message.message.value_or("") + " ";
  return s;
}

std::string file_text(const fs::path& p) { return db::testing::file_bytes(p); }

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the text is written out before the caller's next step. Binary mode keeps the bytes
// as given.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Everything in the folder, names only.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to compare equal with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Going through the JSON writer escapes quotes, control characters and NULs in the name, so the
// tests can send them as they are. The bytes argument is taken as finished base64 text and may be
// invalid on purpose.
std::string save_args(const std::string& name, const std::string& bytes_b64, const std::string& format) {
  return json::write(json::Value{{"request", {{"suggestedName", name}, {"bytes", bytes_b64}, {"format", format}}}});
}

}  // namespace

// ---- learning_request ----

TEST(LearningRequestCommand, TheWorkerGetsTheInputAndTheActiveProviderOnly) {
  ExportHarness h;
  // The space at the end of the model name is deliberate: it has to appear untouched in the
  // request lines. Only "acc" gets this provider, so the case for account "other" shows the empty
  // one.
  h.use_local_provider("acc", "http://127.0.0.1:11434/v1", "m ");
  struct Case {
    const char* name;
    std::string request;
    std::string line;  // the request line the worker read
  };
  // The expected lines have their keys in alphabetical order, whatever order the request used: L1
  // sends question before answerLanguage, and the line has them the other way round. The account
  // id picks the provider and does not appear in the line. The array form has nine positions, with
  // the material fifth and the output type eighth.
  const Case cases[] = {
      {"every part, with keys the core does not read (depth, slideCount)",
       R"({"jobId":"L1","accountId":"acc","question":"Cells?","answerLanguage":"he","depth":"thorough",)"
       R"("material":{"text":"notes","groundingMode":"material_only"},"previousAnswer":"before",)"
       R"("followUp":{"instruction":"shorter","continuedAnswer":"long"},"outputType":"summary",)"
       R"("transform":{"sourceType":"summary","sourceText":"src","targetType":"presentation_outline","slideCount":7}})",
       R"({"jobId":"L1","kind":"learning_request","payload":{"input":{"answerLanguage":"he",)"
       R"("followUp":{"continuedAnswer":"long","instruction":"shorter"},"material":{"groundingMode":"material_only",)"
       R"("text":"notes"},"outputType":"summary","previousAnswer":"before","question":"Cells?","transform":{)"
       R"("sourceText":"src","sourceType":"summary","targetType":"presentation_outline"}},)"
       R"("provider":{"apiKey":"","baseUrl":"http://127.0.0.1:11434/v1","model":"m "}}})"
       "\n"},
      {"null parts are absent; blank texts pass as they are",
       R"({"jobId":"L2","accountId":"acc","question":" ","answerLanguage":"xx","material":null,"outputType":null})",
       R"({"jobId":"L2","kind":"learning_request","payload":{"input":{"answerLanguage":"xx","question":" "},)"
       R"("provider":{"apiKey":"","baseUrl":"http://127.0.0.1:11434/v1","model":"m "}}})"
       "\n"},
      {"the array form, nulls for the parts left out",
       R"(["L3","acc","Q","en",["t","material_plus_knowledge"],null,null,"study_bundle",null])",
       R"({"jobId":"L3","kind":"learning_request","payload":{"input":{"answerLanguage":"en",)"
       R"("material":{"groundingMode":"material_plus_knowledge","text":"t"},"outputType":"study_bundle","question":"Q"},)"
       R"("provider":{"apiKey":"","baseUrl":"http://127.0.0.1:11434/v1","model":"m "}}})"
       "\n"},
      {"an account whose hosted source is active: empty provider, still sent",
       R"({"jobId":"L4","accountId":"other","question":"Q","answerLanguage":"en"})",
       R"({"jobId":"L4","kind":"learning_request","payload":{"input":{"answerLanguage":"en","question":"Q"},)"
       R"("provider":{"apiKey":"","baseUrl":"","model":""}}})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case text is pasted in as raw JSON, which lets the same wrapper carry both the object
    // form and the array form.
    auto r = h.call("learning_request", std::string(R"({"request":)") + c.request + "}");
    EXPECT_EQ(echoed_line(r), c.line);
  }
  // The core's own first message, then the worker's result, all under the job's id.
  EXPECT_EQ(job_trace(*h.sink, "L1"), "ai-generation-job:progress:preparing_worker ai-generation-job:result: ");
}

TEST(LearningRequestCommand, Refusals) {
  ExportHarness h;
  h.use_local_provider("acc", "http://127.0.0.1:1/v1", "m ");
  // This host is not the loopback one that "acc" uses. The table expects provider_not_configured
  // for it, while "acc" gets as far as the worker.
  h.use_local_provider("far", "http://192.168.1.20:11434/v1", "m ");
  // Builds a script for the fake worker: given the action "lines", it answers with these lines
  // instead of echoing the request. The script travels as the text of the question.
  auto lines = [](const std::vector<std::string>& lines) {
    return json::write(json::Value{{"action", "lines"}, {"lines", lines}});
  };
  // The question may itself be JSON text, as made by lines above. Writing the request through the
  // JSON writer escapes its quotes, so it arrives as one string and not as a nested object.
  auto request = [](const std::string& account, const std::string& question) {
    return json::write(json::Value{
        {"request", {{"jobId", "J"}, {"accountId", account}, {"question", question}, {"answerLanguage", "en"}}}});
  };
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  };
  // The first five cases fail while the arguments are read, the next two on the account and its
  // provider, and the last three depend on what the worker prints. A blank account id counts as
  // none. The last case succeeds, showing that the payload's shape is not checked.
  const Case cases[] = {
      {"no request", "{}",
       "error invalid args `request` for command `learning_request`: command learning_request missing required key "
       "request"},
      {"a required key missing", R"({"request":{"jobId":"J","accountId":"acc","question":"Q"}})",
       "error invalid args `request` for command `learning_request`: missing field `answerLanguage`"},
      {"a key twice", R"({"request":{"jobId":"J","accountId":"acc","question":"Q","question":"R","answerLanguage":"en"}})",
       "error invalid args `request` for command `learning_request`: duplicate field `question`"},
      {"a part of the wrong shape",
       R"({"request":{"jobId":"J","accountId":"acc","question":"Q","answerLanguage":"en","followUp":["only one"]}})",
       "error invalid args `request` for command `learning_request`: invalid length 1, expected struct "
       "LearningFollowUp with 2 elements"},
      {"an array one too long", R"({"request":["J","acc","Q","en",null,null,null,null,null,null]})",
       "error invalid args `request` for command `learning_request`: invalid length 10, expected fewer elements in "
       "array"},
      {"no account", request(" ", "Q"), "error account_id_required"},
      {"a stored model server elsewhere", request("far", "Q"), "error provider_not_configured"},
      {"a result without payload", request("acc", lines({R"({"jobId":"J","type":"result"})"})),
       "error learning request returned no answer"},
      {"the worker's error", request("acc", lines({R"({"jobId":"J","type":"error","message":"model said no"})"})),
       "error model said no"},
      {"any payload passes unchecked", request("acc", lines({R"({"jobId":"J","type":"result","payload":[1,"x"]})"})),
       R"(ok [1,"x"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(h.call("learning_request", c.args)), c.want);
  }
}

// ---- render_export ----

TEST(RenderExportCommand, TheDocumentGoesToTheWorkerUnchangedAndItsAnswerComesBack) {
  ExportHarness h;
  // The key "x" beside the input is dropped, while the input itself goes out with all its fields.
  // Only their order changes: title was first in the request and is last in the line.
  auto r = h.call("render_export",
                  R"({"request":{"jobId":"R1","input":{"title":"T","format":"pdf","sections":[],"rtl":false},"x":1}})");
  EXPECT_EQ(echoed_line(r),
            R"({"jobId":"R1","kind":"render_export","payload":{"input":{"format":"pdf","rtl":false,"sections":[],"title":"T"}}})"
            "\n");
  // An explicit null is a valid input and is passed on as null. That differs from leaving the key
  // out, which the R4 case below expects to be refused as a missing field.
  EXPECT_EQ(echoed_line(h.call("render_export", R"({"request":["R2",null]})")),
            R"({"jobId":"R2","kind":"render_export","payload":{"input":null}})"
            "\n");
  EXPECT_EQ(job_trace(*h.sink, "R1"), "ai-generation-job:progress:preparing_worker ai-generation-job:result: ");

  const std::string answer = R"({"bytes":"JVBERg==","suggestedName":"t.pdf"})";
  // Here the script for the fake worker is the input document itself, not text inside a question.
  // The inner braces make a list of one, since the action takes a list of lines.
  const auto lines = [&](const std::string& line) {
    return json::write(json::Value{{"request", {{"jobId", "R3"}, {"input", {{"action", "lines"}, {"lines", {line}}}}}}});
  };
  EXPECT_EQ(outcome(h.call("render_export", lines(R"({"jobId":"R3","type":"result","payload":)" + answer + "}"))),
            "ok " + answer);
  EXPECT_EQ(outcome(h.call("render_export", lines(R"({"jobId":"R3","type":"result"})"))),
            "error export rendering returned no result");
  EXPECT_EQ(outcome(h.call("render_export", R"({"request":{"jobId":"R4"}})")),
            "error invalid args `request` for command `render_export`: missing field `input`");
}

// ---- save_export_file ----

TEST(SaveExportFileCommand, TheDialogProposesTheSuggestedNameWithTheFormat) {
  ExportHarness h;
  struct Case {
    std::string suggested, format, proposed;
  };
  // The last part of the path is used, ignoring a slash at the end, so "x/" gives "x". An ending
  // is replaced only where it counts as an extension: ".txt" goes, but the ".2" of "v1.2" stays
  // and the new extension follows it. If no usable name remains, "learning-export" steps in. The
  // explicit string lengths keep the characters after a NUL, which a plain literal would lose: 7
  // covers x, NUL, y and ".pdf".
  const Case cases[] = {
      {"notes.txt", "pdf", "notes.pdf"},
      {"a/b/c", "pdf", "c.pdf"},
      {"", "pdf", "learning-export.pdf"},
      {"", "pptx", "learning-export.pptx"},
      {"Notes.PDF", "pptx", "Notes.pptx"},
      {"deck.pptx", "pptx", "deck.pptx"},
      {"Lecture 3.5 notes", "pdf", "Lecture 3.5 notes.pdf"},  // "5 notes" is no extension
      {"Chapter 3. Cells", "pdf", "Chapter 3. Cells.pdf"},
      {"v1.2", "pdf", "v1.2.pdf"},
      {"notes.", "pdf", "notes.pdf"},
      {".profile", "pdf", ".profile.pdf"},
      {"x/", "pdf", "x.pdf"},
      {"../..", "pdf", "learning-export.pdf"},
      {"/", "pptx", "learning-export.pptx"},
      {"תא.txt", "pdf", "תא.pdf"},
      // Control characters are no part of a file name: each run becomes one space.
      {std::string("x\0y.pdf", 7), "pdf", "x y.pdf"},
      {"Unit 1\tCells\r\n", "pdf", "Unit 1 Cells.pdf"},
      {std::string("\0\x01\x7f", 3), "pptx", "learning-export.pptx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested + " " + c.format);
    // Clearing the record makes entry 0 belong to this case. No choice is ever queued in this
    // test, so each dialog that opens is cancelled.
    h.dialog->asked.clear();
    auto r = h.call("save_export_file", save_args(c.suggested, "not base64 at all", c.format));
    EXPECT_EQ(outcome(r), R"(ok {"cancelled":true,"path":null})");  // cancelled: the bytes are never looked at
    ASSERT_EQ(h.dialog->asked.size(), 1u);
    EXPECT_EQ(h.dialog->asked[0].proposed_name, c.proposed);
    EXPECT_EQ(h.dialog->asked[0].filter_name, "Export");
    EXPECT_EQ(h.dialog->asked[0].extensions, std::vector<std::string>{c.format});
  }

  // A format other than exactly "pdf" or "pptx" opens no dialog.
  h.dialog->asked.clear();
  for (const char* format : {"PDF", "docx", ".pdf", ""})
    EXPECT_EQ(outcome(h.call("save_export_file", save_args("n", "", format))), "error unsupported export format");
  EXPECT_TRUE(h.dialog->asked.empty());
}

TEST(SaveExportFileCommand, BytesLandExactlyWhereTheDialogSaid) {
  ExportHarness h;
  const fs::path out = h.dir / "out";
  // The byte 0xff can't occur in UTF-8. The folder is real, so the case that uses it must write
  // through the raw bytes and not through a converted name.
  fs::create_directories(out / "dir\xff");
  // Serves two cases: it stands in the way as a target, and it is what a path cut at the NUL in
  // "/folder\0/x.pdf" would name.
  fs::create_directories(out / "folder");
  // The content includes a newline, a NUL and a byte that is not UTF-8, so any handling as text
  // would change it. The length of 19 takes in the literal's own closing NUL as well.
  const std::string bytes = std::string("%PDF-1.7\n\0\xff binary", 19);
  using Kind = commands::SaveDialogChoice::Kind;
  struct Case {
    const char* name;
    commands::SaveDialogChoice choice;
    std::string want;           // the answer
    // Stays empty for refusals, and the loop then skips the content check.
    fs::path written;           // where the bytes are, when saved
  };
  // This path is pasted unescaped into the expected JSON answers, so it must not contain
  // characters that JSON would escape.
  const std::string o = out.string();
  // URL choices are percent-decoded: "%20" becomes a space and "%D7%AA" the single letter ת.
  // Scheme and localhost match in any letter case. For the folder with the 0xff byte, the answer
  // shows the replacement character (EF BF BD) while the file lands under the raw name, so that
  // answered path does not name the file. The lengths 8 and 14 count the NUL inside each path.
  const Case cases[] = {
      {"a path", {Kind::path, o + "/notes.pdf"}, R"(ok {"cancelled":false,"path":")" + o + R"(/notes.pdf"})", out / "notes.pdf"},
      // The dialog settles the name; whatever it answers is the file written, its extension untouched.
      {"a name the dialog let through", {Kind::path, o + "/report.docx"},
       R"(ok {"cancelled":false,"path":")" + o + R"(/report.docx"})", out / "report.docx"},
      {"a file URL", {Kind::url, "file://" + o + "/a%20b%D7%AA.pdf"},
       R"(ok {"cancelled":false,"path":")" + o + R"(/a bת.pdf"})", out / "a bת.pdf"},
      {"a file URL of localhost", {Kind::url, "FILE://LocalHost" + o + "/l.pdf"},
       R"(ok {"cancelled":false,"path":")" + o + R"(/l.pdf"})", out / "l.pdf"},
      {"a folder name that is not UTF-8", {Kind::path, o + "/dir\xff/x.pdf"},
       R"(ok {"cancelled":false,"path":")" + o + "/dir\xEF\xBF\xBD/x.pdf\"}", out / "dir\xff" / "x.pdf"},
      {"another host", {Kind::url, "file://server" + o + "/x.pdf"}, "error URL is not a valid path", {}},
      {"another scheme", {Kind::url, "sftp://" + o + "/x.pdf"}, "error URL is not a valid path", {}},
      {"no scheme's path", {Kind::url, "file:x.pdf"}, "error URL is not a valid path", {}},
      {"a decoded slash", {Kind::url, "file://" + o + "/a%2Fb.pdf"}, "error URL is not a valid path", {}},
      {"a bad escape", {Kind::url, "file://" + o + "/a%zz.pdf"}, "error URL is not a valid path", {}},
      {"a relative path", {Kind::path, "notes.pdf"}, "error export path has no parent directory", {}},
      {"the root", {Kind::path, "/"}, "error export path has no parent directory", {}},
      {"a folder path", {Kind::path, o + "/"}, "error export file name is invalid", {}},
      {"a name that is not UTF-8", {Kind::path, o + "/\xff.pdf"}, "error export file name is invalid", {}},
      // The system would cut the name at the NUL and write another file than the one answered.
      {"a NUL in the name", {Kind::path, o + std::string("/x\0y.pdf", 8)}, "error export file name is invalid", {}},
      {"a NUL in a folder", {Kind::path, o + std::string("/folder\0/x.pdf", 14)}, "error export file name is invalid", {}},
      {"a missing folder", {Kind::path, o + "/none/x.pdf"}, "error could not save export: No such file or directory", {}},
      {"a folder in the way", {Kind::path, o + "/folder"}, "error could not save export: Is a directory", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused cases queue a choice too, because their refusal comes from what the dialog answered.
    // The suggested name "ignored.pdf" must not turn up in the results.
    h.dialog->will_answer(c.choice);
    EXPECT_EQ(outcome(h.call("save_export_file", save_args("ignored.pdf", base64_text(bytes), "pdf"))), c.want);
    if (!c.written.empty()) EXPECT_EQ(file_text(c.written), bytes);
  }
  // Nothing else was made, no temporary file was left, and the folder in the way is still a folder.
  EXPECT_EQ(listing(out), (std::vector<std::string>{"a bת.pdf", "dir\xff", "folder", "l.pdf", "notes.pdf", "report.docx"}));
  EXPECT_TRUE(listing(out / "folder").empty());
  // The file sits in the folder with the raw byte, and no second folder was made under the name
  // shown in the answer.
  EXPECT_EQ(listing(out / "dir\xff"), std::vector<std::string>{"x.pdf"});
  // A choice left over would mean that some case was refused before its dialog opened, and the
  // cases after it would have been given the wrong choice.
  EXPECT_TRUE(h.dialog->answers_left_empty());
}

TEST(SaveExportFileCommand, OnlyCanonicalBase64IsWritten) {
  ExportHarness h;
  fs::create_directories(h.dir / "saves");
  const fs::path target = h.dir / "saves" / "t.pdf";
  struct Case {
    std::string bytes;
    std::optional<std::string> decoded;
  };
  // "QQ==" and "QR==" both hold the byte for "A" in their first eight bits. Q is 010000 and R is
  // 010001, so the four bits left over are 0000 in the first and 0001 in the second, and only the
  // first is accepted. "QUI=" and "QUJ=" differ in the same way in their last two bits. Missing
  // padding, whitespace and the URL alphabet's "-" and "_" are refused as well.
  const Case cases[] = {
      {"", ""},           {"QQ==", "A"},        {"QUI=", "AB"},      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},                 {"QQ", std::nullopt}, {"QQ=", std::nullopt},
      {"QR==", std::nullopt},                   // bits left over that are not zero
      {"QUJ=", std::nullopt},                   {"Q===", std::nullopt}, {"QQ==QQ==", std::nullopt},
      {"QUJD\n", std::nullopt},                 {" QUJD", std::nullopt}, {"QU-D", std::nullopt},
      {"QU_D", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(commands::decode_base64(c.bytes), c.decoded);
    // Written afresh for each case, so a refused save can be told from one that emptied or
    // replaced the file.
    write_text(target, "old");
    h.dialog->will_answer(commands::SaveDialogChoice{commands::SaveDialogChoice::Kind::path, target.string()});
    const auto r = h.call("save_export_file", save_args("t", c.bytes, "pdf"));
    EXPECT_EQ(r->ok(), c.decoded.has_value()) << r->text();
    if (!c.decoded) EXPECT_EQ(r->text(), "export bytes are not valid base64");
    // Empty input decodes to an empty string, not to nullopt, so that case must leave an empty
    // file. Refused input must leave "old" in place.
    EXPECT_EQ(file_text(target), c.decoded.value_or("old"));
  }
  // Checked after accepted and refused saves alike: neither kind leaves a temporary file beside
  // the target.
  EXPECT_EQ(listing(h.dir / "saves"), std::vector<std::string>{"t.pdf"});
}

TEST(SaveExportFileCommand, NeedsNeitherWorkerNorAccount) {
  db::testing::TempDir dir;
  StateRegistry states;
  commands::BlockingPool pool;
  commands::AppHandle app{states, pool};
  auto dialog = std::make_shared<ScriptedDialog>();
  // The dialog is the only state registered here, so the save has to succeed with nothing else to
  // draw on.
  states.manage(std::static_pointer_cast<commands::SaveDialog>(dialog));
  dialog->will_answer(commands::SaveDialogChoice{commands::SaveDialogChoice::Kind::path, (dir / "x.pptx").string()});
  auto reply = std::make_shared<CapturedReply>();
  commands::dispatch_command(app, commands::Call{"save_export_file", *json::parse_document(save_args("x", base64_text("PK"), "pptx")), reply});
  ASSERT_TRUE(reply->wait());
  EXPECT_EQ(outcome(reply), R"(ok {"cancelled":false,"path":")" + (dir / "x.pptx").string() + "\"}");
  EXPECT_EQ(file_text(dir / "x.pptx"), "PK");
}

// The name a save dialog settles on: the format's extension, replacing only what is an extension.
TEST(SaveExportFileCommand, SettledSaveNames) {
  // Only the last extension is replaced: "a.tar.gz" keeps ".tar". A leading dot, a numeric ending
  // as in "3.5", an ending with a space in it and the eleven letters of "verylongext" don't count
  // as extensions, so ".pdf" is added after them. An upper-case "PDF" is rewritten in the format's
  // own lower case.
  const std::pair<const char*, const char*> cases[] = {
      {"report.docx", "report.pdf"}, {"report", "report.pdf"},           {"report.pdf", "report.pdf"},
      {"report.PDF", "report.pdf"},  {"a.tar.gz", "a.tar.pdf"},          {"notes.", "notes.pdf"},
      {".hidden", ".hidden.pdf"},    {"3.5", "3.5.pdf"},                 {"Week 3. Cells", "Week 3. Cells.pdf"},
      {"x.verylongext", "x.verylongext.pdf"},                           {"סיכום.pptx", "סיכום.pdf"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(commands::settled_save_name(name, "pdf"), want) << name;
}

// A save killed after its bytes are on the disk and before the rename leaves the old file whole.
TEST(SaveExportFileCommand, AKilledSaveLeavesTheOldFileIntact) {
  db::testing::TempDir dir;
  const fs::path target = dir / "notes.pdf";
  write_text(target, "the old file");

  int out[2];
  // Close-on-exec keeps both original pipe ends out of the child. The copy that the spawn action
  // puts on descriptor 1 does not inherit the flag, so the child's standard output stays open.
  // Once the parent closes its own write end, a child that exits early shows up as end of file.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv{EXPORT_SAVE_CHILD_PATH, target.string(), "the new bytes", "--stop"};
  // These pointers lead into the strings of argv, so argv must not change or go away before the
  // spawn. The list has to end in a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until the newline. The limit of 20 seconds
  // applies to each wait. A timeout or an early end of file just leaves the loop, so the child is
  // still killed and reaped before the line is judged.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  // Waiting reaps the child and makes sure it is gone before the files are examined.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by SIGKILL shows that the child was still held at its stopping point. Had it finished
  // the save and exited, the status would be a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  ASSERT_TRUE(line.starts_with("ready ")) << line;
  // "ready " is six characters long, so the path starts at index 6 and runs up to the newline. For
  // "ready /t/x\n" the newline is at index 10, which leaves 10 - 6 = 4 characters: "/t/x".
  const fs::path temporary = line.substr(6, line.find('\n') - 6);
  // The new bytes were whole in the hidden file beside the target, and the target never changed.
  EXPECT_EQ(temporary.parent_path(), dir.path());
  EXPECT_TRUE(temporary.filename().string().starts_with(".notes.pdf.")) << temporary;
  EXPECT_TRUE(temporary.filename().string().ends_with(".tmp")) << temporary;
  EXPECT_EQ(file_text(temporary), "the new bytes");
  EXPECT_EQ(file_text(target), "the old file");

  // A later save is not disturbed by the leftover and replaces the target whole.
  auto again = commands::write_file_atomically(target, "the newer bytes");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_text(target), "the newer bytes");
  // The leftover is expected to stay: a later save neither reuses nor removes it, and adds no
  // second one. It is listed first because "." sorts before "n".
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{temporary.filename().string(), "notes.pdf"}));
}
