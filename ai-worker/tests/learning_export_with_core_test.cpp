// Learning and export end to end without a window: the developer tool runs the core's commands with the real
// worker beside it and the scripted model server on loopback, as the application does.
#include "export_support.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

struct DevRun {
  int status = -1;
  std::string answer;  // the answer line
  std::string events;  // standard error: the job events
};

DevRun invoke(const std::string& db, const std::string& command, const Value& args) {
  Child dev({NOLVEX_DEV_PATH, "--db", db, "invoke", command, json::write(args)});
  dev.close_input();
  DevRun run;
  run.answer = dev.read_line().value_or("");
  const auto status = dev.wait_exit();
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  run.events = dev.error_text();
  return run;
}

}  // namespace

TEST(LearningExportWithCore, ALearningRequestIsAnsweredAfterItsCheck) {
  // The model's first answer has one concept too few; the worker asks once more and passes the second on.
  const Value thin = json::parse_json(R"({"title":"חלוקת תא","summary":"תאים מתחלקים.",
      "concepts":[{"term":"מיטוזה","explanation":"שני תאים זהים"}],"steps":[{"step":"א","detail":"ב"},{"step":"ג","detail":"ד"}]})").value();
  Value full = thin;
  full["concepts"].push_back({{"term", "מיוזה"}, {"explanation", "תאי מין"}});
  ModelServer server(Value{{"rules",
                            {{{"match", {{"path", "/v1/chat/completions"}}}, {"reply", {{"content", json::write(thin)}}}, {"times", 1}},
                             {{"match", {{"path", "/v1/chat/completions"}}}, {"reply", {{"content", json::write(full)}}}}}}});
  TempFolder dir;
  const std::string db = dir.path + "/nolvex.sqlite3";
  const DevRun settings = invoke(db, "set_provider_settings",
                                 {{"accountId", "learner"}, {"settings", local_provider_settings(server.base_url(), "m")}});
  ASSERT_EQ(settings.answer, "null") << settings.events;

  const DevRun r = invoke(db, "learning_request",
                          {{"request", {{"jobId", "learning-1"}, {"accountId", "learner"}, {"question", "מהי חלוקת תא?"},
                                        {"answerLanguage", "he"}, {"depth", "standard"}, {"outputType", "study_bundle"}}}});
  ASSERT_EQ(r.status, 0) << r.answer << "\n" << r.events;
  const Value answer = json::parse_json(r.answer).value();
  ASSERT_EQ(answer.at("results").size(), 3u) << r.answer;
  EXPECT_EQ(answer["results"][0], (Value{{"outputType", "summary"}, {"title", "חלוקת תא"}, {"answer", "תאים מתחלקים."}}));
  EXPECT_EQ(answer["results"][1].at("concepts").size(), 2u);
  EXPECT_EQ(answer["results"][2].at("outputType"), "learning_path");
  EXPECT_EQ(server.requests().size(), 2u);
  // The page's events: the core's first message, the worker's progress, the result, all under the job's id.
  EXPECT_NE(r.events.find(R"(ai-generation-job {"jobId":"learning-1","type":"progress","message":"preparing_worker"})"),
            std::string::npos)
      << r.events;
  EXPECT_NE(r.events.find(R"(ai-generation-job {"jobId":"learning-1","type":"progress","message":"writing_answer"})"),
            std::string::npos)
      << r.events;
}

TEST(LearningExportWithCore, RenderedExportsOpenInOtherPrograms) {
  TempFolder dir;
  const std::string db = dir.path + "/nolvex.sqlite3";
  // Each document's paragraphs are in its own language, in the other one, and mixed. (A reader that takes
  // a page's direction from most of its letters, as pdftotext does, reads a paragraph that runs against the
  // page in the order it sees it; the documents here keep to what an answer in one language holds.)
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    const std::vector<std::string> blocks =
        rtl ? std::vector<std::string>{"תא הוא היחידה הבסיסית של החיים.\n\nה-DNA נמצא בגרעין התא, ומיטוזה (Mitosis) משכפלת אותו.",
                                       "- פרופאזה: הכרומוזומים מתעבים\n\nThe cell is the basic unit of life."}
            : std::vector<std::string>{"Mitosis makes two identical cells.\n\nIn Hebrew, a cell is תא and mitosis is מיטוזה.",
                                       "- Prophase (פרופאזה): chromosomes condense\n\nתא"};
    const Value pdf_input{{"format", "pdf"},
                          {"title", rtl ? "חלוקת תא" : "Cell division"},
                          {"rtl", rtl},
                          {"sections", {{{"heading", rtl ? "מבוא" : "Introduction"}, {"blocks", blocks}}}}};
    const DevRun pdf = invoke(db, "render_export", {{"request", {{"jobId", "render-export-1"}, {"input", pdf_input}}}});
    ASSERT_EQ(pdf.status, 0) << pdf.answer << pdf.events;
    const Value answer = json::parse_json(pdf.answer).value();
    EXPECT_EQ(answer.at("suggestedName"), rtl ? "חלוקת-תא.pdf" : "cell-division.pdf");
    const std::string path = dir.path + (rtl ? "/he.pdf" : "/en.pdf");
    write_file(path, decode_base64(answer.at("bytes").get<std::string>()));

    const ToolRun text = run_tool({PDFTOTEXT_PATH, "-enc", "UTF-8", path, "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> expected = words_of(pdf_input["title"].get<std::string>());
    for (const auto& part : {pdf_input["sections"][0]["heading"].get<std::string>(), blocks[0], blocks[1]})
      for (auto& w : words_of(part)) expected.push_back(w);
    EXPECT_EQ(words_of(text.out), expected) << text.out;
    const ToolRun image = run_tool({PDFTOPPM_PATH, "-f", "1", "-l", "1", "-r", "50", "-png", path, dir.path + "/first"});
    EXPECT_EQ(image.status, 0) << image.err;
    EXPECT_EQ(read_file(dir.path + "/first-1.png").substr(1, 3), "PNG");

    Value deck = pdf_input;
    deck["format"] = "pptx";
    deck["style"] = rtl ? "dark" : "classic";
    const DevRun pptx = invoke(db, "render_export", {{"request", {{"jobId", "render-export-2"}, {"input", deck}}}});
    ASSERT_EQ(pptx.status, 0) << pptx.answer << pptx.events;
    const std::string deck_path = dir.path + "/deck.pptx";
    write_file(deck_path, decode_base64(json::parse_json(pptx.answer).value().at("bytes").get<std::string>()));
    const ToolRun test = run_tool({UNZIP_PATH, "-t", deck_path});
    EXPECT_EQ(test.status, 0) << test.out;
    std::istringstream names(run_tool({UNZIP_PATH, "-Z1", deck_path}).out);
    int parts = 0;
    for (std::string name; std::getline(names, name);) {
      if (name.empty()) continue;
      ++parts;
      const ToolRun part = run_tool({UNZIP_PATH, "-p", deck_path, unzip_pattern(name)});
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(part.out.c_str())) << name;
    }
    EXPECT_EQ(parts, 16);  // the fixed parts and one slide with its relationships
  }
}
