// The four authoring commands end to end, as the developer tool calls them: the core's command and job body,
// the real worker beside it, and the scripted model server. Every call runs with a temporary folder of its
// own, which must hold no file once the call has answered, whatever the answer.
#include "authoring/draft_check.hpp"
#include "authoring/material_check.hpp"
#include "authoring/structure_check.hpp"
#include "document_fixtures.hpp"
#include "draft_fixtures.hpp"
#include "support.hpp"
#include "worker_program/text_direction.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace nolvex;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// Every file left under a folder, as paths relative to it. (The developer tool ends without its exit
// handlers, so the private folder itself stays behind, empty.)
std::vector<std::string> files_left_in(const std::string& folder) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (!e.is_directory()) left.push_back(std::filesystem::relative(e.path(), folder).string());
  return left;
}

class AuthoringWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider is stored as the settings screen stores it.
    ASSERT_EQ(invoke("set_provider_settings",
                     Value{{"accountId", "acc"}, {"settings", local_provider_settings(server.base_url(), "m")}}),
              "null");
  }

  // The answer line of one call ("error: ..." for a refusal). Arguments too long for one command-line
  // argument go through standard input.
  std::string invoke(const std::string& command, const Value& args) {
    const std::string text = json::write(args);
    const bool piped = text.size() > 100'000;
    Child dev({NOLVEX_DEV_PATH, "--db", dir.path + "/nolvex.sqlite3", "invoke", command, piped ? "-" : text},
              {"TMPDIR=" + tmp.path});
    if (piped) dev.write(text);
    dev.close_input();
    const std::string answer = dev_answer(dev, events);
    // Whatever the ending, the call leaves no file in the temporary folder.
    EXPECT_EQ(files_left_in(tmp.path), std::vector<std::string>{}) << command;
    return answer;
  }

  Value file_args(const std::string& job_id, const std::string& name, const std::string& bytes, bool account = true) {
    Value r{{"jobId", job_id}, {"fileName", name}, {"mimeType", ""}, {"bytes", worker_program::encode_base64(bytes)}};
    if (account) r["accountId"] = "acc";
    return Value{{"request", r}};
  }

  ModelServer server;
  TempFolder dir, tmp;
  std::string events;  // the job events of the last call, one "ai-generation-job {message}" line each
};

TEST_F(AuthoringWithCore, GenerationAnswersACheckedStampedDraftAfterOneCorrection) {
  server.script(Value{{"rules", {chat_rule("Colours", kDuplicated, 1), chat_rule("Colours", kFixed)}}});
  const Value args{{"request", {{"jobId", "generate-1"}, {"accountId", "acc"}, {"skeleton", one_section_skeleton()}}}};
  const std::string answer = invoke("generate_exam", args);
  auto draft = json::parse_json(answer);
  ASSERT_TRUE(draft) << answer;
  EXPECT_TRUE(authoring::validate_generated_exam_draft(*draft));
  EXPECT_EQ(draft->at("draftMode"), "ai");
  EXPECT_EQ(draft->at("model"), "m");
  // The page's events in their order: the core's first, each section, the result.
  EXPECT_LT(events.find(R"(ai-generation-job {"jobId":"generate-1","type":"progress","message":"preparing_worker"})"),
            events.find(R"("message":"generating_section_1_of_1")"));
  EXPECT_NE(events.find(R"(ai-generation-job {"jobId":"generate-1","type":"result")"), std::string::npos);

  const Value requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests.at(1).at("body").at("messages").back().at("content").get<std::string>().find(kDuplicatedRule),
            std::string::npos);

  server.script(Value{{"rules", {chat_rule("Colours", kDuplicated)}}});
  EXPECT_EQ(invoke("generate_exam", args), std::string("error: ") + kDuplicatedRule);
  EXPECT_EQ(server.requests().size(), 3u);
}

const Value kSampleStructure = parse(R"({"sections":[{"title":"Reading","type":"reading_comprehension","count":5}],
    "answerStyleNotes":null,"detectedLanguage":"en"})");

TEST_F(AuthoringWithCore, StructuresFromTextAndFromEachKindOfFile) {
  server.script(Value{{"rules", {chat_rule("SAMPLE EXAM", kSampleStructure)}}});
  const std::string text_answer =
      invoke("infer_structure",
             Value{{"request", {{"jobId", "infer:t"}, {"accountId", "acc"}, {"sampleText", "Part A"}, {"truncated", false}}}});
  ASSERT_TRUE(json::parse_json(text_answer)) << text_answer;
  EXPECT_TRUE(authoring::validate_inferred_structure(parse(text_answer))) << text_answer;

  const std::pair<std::string, std::string> files[] = {
      {"Sample.PDF", make_pdf({{"Part A: Reading"}})},
      {"sample.docx", make_docx(docx_paragraph("Part A: Reading"))},
      {"sample.pptx", make_pptx({{1, {"Part A: Reading"}}})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string answer = invoke("infer_structure_file", file_args("infer:f", name, bytes));
    ASSERT_TRUE(json::parse_json(answer)) << answer;
    EXPECT_EQ(parse(answer), parse(R"({"sections":[{"title":"Reading","type":"reading_comprehension","count":5}],
        "answerStyleNotes":null,"detectedLanguage":"en","truncated":false})"));
    EXPECT_NE(json::write(server.requests().back()).find("Part A: Reading"), std::string::npos);
  }
}

TEST_F(AuthoringWithCore, MaterialAndTheRefusedUploads) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += docx_paragraph(std::string(99, 'a'));
  const std::string answer = invoke("extract_material_file", file_args("material:1", "notes.docx", make_docx(body), false));
  const Value material = parse(answer);
  EXPECT_TRUE(authoring::validate_prepared_material(material));
  EXPECT_EQ(material.at("truncated"), true);
  // 600 lines of 100 code points with their line feeds, cut after the 500th.
  std::string first_500;
  for (int i = 0; i < 500; ++i) first_500 += std::string(99, 'a') + "\n";
  EXPECT_EQ(material.at("text"), first_500);

  auto raw = [](const std::string& bytes) {
    return Value{{"request", {{"jobId", "material:2"}, {"fileName", "notes.pdf"}, {"mimeType", "application/pdf"}, {"bytes", bytes}}}};
  };
  EXPECT_EQ(invoke("extract_material_file", raw("QR==")), "error: sample_file_invalid_encoding");
  EXPECT_EQ(invoke("extract_material_file", raw("QQ")), "error: sample_file_invalid_encoding");
  EXPECT_EQ(invoke("extract_material_file", raw(std::string(20'971'525, 'A'))), "error: sample_file_too_large");
  // 256 MiB of XML in a file of a few hundred kilobytes.
  const std::string bomb = zip_bomb_docx(256u << 20);
  EXPECT_EQ(invoke("extract_material_file", file_args("material:3", "bomb.docx", bomb, false)),
            "error: sample_file_too_large: the document's text parts expand to more than 24 MiB");
  EXPECT_EQ(invoke("infer_structure_file", file_args("infer:b", "bomb.docx", bomb)),
            "error: sample_file_too_large: the document's text parts expand to more than 24 MiB");
  EXPECT_EQ(invoke("extract_material_file", file_args("material:4", "empty.pdf", make_pdf({{" "}}), false)),
            "error: no_extractable_text");
}

}  // namespace
