// The template commands as the page and the developer tool call them: argument texts and answer bytes.
#include "command_harness.hpp"
#include "nolvex_dev_run.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace nolvex;
using nolvex::testing::CapturedReply;

namespace {

using TemplatesHarness = nolvex::testing::CommandHarness;

// Drives save_template, list_templates and delete_template by name with raw JSON text, first
// through the command harness and then through the developer tool, and compares the answers byte
// for byte. Generated values such as the id and the creation time are read from the first answer
// and built into the texts expected later. The definition here is the shared input of the
// successful saves, and save_args wraps it into the arguments. State passes from call to call only
// through the database, so the order of the calls within a test matters.
const std::string kDefinition =
    R"({"id":"new","timing":"—","durationMinutes":1,"questionCount":4,"difficulty":"easy","contentLanguage":"he",)"
    R"("sections":["A","B"],"sectionTypes":["short_answer","true_false"],"sectionItemCounts":[3,1],)"
    R"("sectionPointsPerQuestion":[1.5,1.0],"sectionStyleHints":["",""],)"
    R"("shortened":{"timing":"—","durationMinutes":1,"questionCount":2,"sectionItemCounts":[1,1]}})";

// The members are pasted in as text, not built as a JSON object, so a case can leave a field out
// or send the same one twice.
std::string save_args(const std::string& account, const std::string& payload_members) {
  return R"({"accountId":")" + account + R"(","payload":{)" + payload_members + "}}";
}

}  // namespace

TEST(CommandTemplates, ArgumentTexts) {
  TemplatesHarness h;
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  };
  // An absent argument is a "missing required key", an absent member of the payload a "missing
  // field", and a null account is present but of the wrong type. With "{}" delete_template names
  // accountId, so that argument is looked at before templateId.
  const Case cases[] = {
      {"list_templates", "{}",
       "invalid args `accountId` for command `list_templates`: command list_templates missing required key accountId"},
      {"list_templates", R"({"accountId":null})",
       "invalid args `accountId` for command `list_templates`: invalid type: null, expected a string"},
      {"save_template", R"({"accountId":"u1"})",
       "invalid args `payload` for command `save_template`: command save_template missing required key payload"},
      {"save_template", R"({"accountId":"u1","payload":"x"})",
       "invalid args `payload` for command `save_template`: invalid type: string \"x\", expected struct "
       "SaveTemplatePayload"},
      {"save_template", save_args("u1", R"("definition_json":{})"),
       "invalid args `payload` for command `save_template`: missing field `name`"},
      {"save_template", save_args("u1", R"("name":"N")"),
       "invalid args `payload` for command `save_template`: missing field `definition_json`"},
      {"save_template", save_args("u1", R"("id":5,"name":"N","definition_json":{})"),
       "invalid args `payload` for command `save_template`: invalid type: integer `5`, expected a string"},
      {"save_template", save_args("u1", R"("name":"N","name":"M","definition_json":{})"),
       "invalid args `payload` for command `save_template`: duplicate field `name`"},
      {"delete_template", "{}",
       "invalid args `accountId` for command `delete_template`: command delete_template missing required key "
       "accountId"},
      {"delete_template", R"({"accountId":"u1"})",
       "invalid args `templateId` for command `delete_template`: command delete_template missing required key "
       "templateId"},
      // Reached the operation: its texts come through bare.
      {"save_template", save_args(" ", R"("name":"N","definition_json":{})"), "account_id_required"},
      {"save_template", save_args("u1", R"("name":" ","definition_json":null)"), "empty"},
      {"save_template", save_args("u1", R"("name":"N","definition_json":null)"),
       "invalid_template: section_counts_missing"},
      {"delete_template", R"({"accountId":"u1","templateId":"nope"})", "template_not_found"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.name, c.args);
    EXPECT_FALSE(r->ok()) << c.name << " " << c.args;
    EXPECT_EQ(r->text(), c.want) << c.name << " " << c.args;
  }
  // None of the refused saves above left a template behind for u1.
  EXPECT_EQ(h.call("list_templates", R"({"accountId":"u1"})")->text(), R"({"templates":[],"skipped_count":0})");
}

TEST(CommandTemplates, SaveListAndDeleteAnswerTheWrittenBytes) {
  TemplatesHarness h;
  // A null id creates; keys the command does not read are ignored at both levels.
  auto created = h.call("save_template",
                        R"({"groupId":"g","accountId":"u1","payload":{"id":null,"extra":1,"name":" Mock A ","definition_json":)" +
                            kDefinition + "}}");
  // Stops here on a refusal, because the lines below parse the text as the saved template.
  ASSERT_TRUE(created->ok()) << created->text();
  const json::Value answer = *json::parse_json(created->text());
  const std::string id = answer["id"], at = answer["created_at"];
  // The stored definition differs from the one sent: the id "new" gives way to the generated one,
  // the trimmed name is added, and the keys are sorted, inside "shortened" too. Values stay as
  // sent, for example 1.0 is not shortened to 1.
  const std::string definition =
      R"({"contentLanguage":"he","difficulty":"easy","durationMinutes":1,"id":")" + id +
      R"(","name":"Mock A","questionCount":4,"sectionItemCounts":[3,1],"sectionPointsPerQuestion":[1.5,1.0],)"
      R"("sectionStyleHints":["",""],"sectionTypes":["short_answer","true_false"],"sections":["A","B"],)"
      R"("shortened":{"durationMinutes":1,"questionCount":2,"sectionItemCounts":[1,1],"timing":"—"},"timing":"—"})";
  // Only the definition has sorted keys; the outer members keep this fixed order. On creation both
  // times are the same.
  const std::string saved = R"({"id":")" + id + R"(","account_id":"u1","name":"Mock A","definition_json":)" +
                            definition + R"(,"created_at":")" + at + R"(","updated_at":")" + at + R"("})";
  EXPECT_EQ(created->text(), saved);
  EXPECT_EQ(h.call("list_templates", R"({"accountId":"u1"})")->text(),
            R"({"templates":[)" + saved + R"(],"skipped_count":0})");
  // Names are compared without regard to case: "MOCK A" without an id would be a second template
  // beside "Mock A".
  EXPECT_EQ(h.call("save_template", save_args("u1", R"("name":"MOCK A","definition_json":)" + kDefinition))->text(),
            "duplicate");

  // The same name with the template's own id is an update, so it does not collide with itself.
  auto updated = h.call("save_template", save_args("u1", R"("id":")" + id + R"(","name":"MOCK A","definition_json":)" +
                                                            kDefinition));
  ASSERT_TRUE(updated->ok()) << updated->text();
  EXPECT_EQ((*json::parse_json(updated->text()))["id"], id);
  EXPECT_EQ((*json::parse_json(updated->text()))["name"], "MOCK A");

  // Another account gets the same answer as for an unknown id, and the template survives for the
  // owner's delete below.
  EXPECT_EQ(h.call("delete_template", R"({"accountId":"u2","templateId":")" + id + R"("})")->text(),
            "template_not_found");
  auto deleted = h.call("delete_template", R"({"accountId":"u1","templateId":")" + id + R"("})");
  EXPECT_TRUE(deleted->ok());
  EXPECT_EQ(deleted->text(), "null");
  EXPECT_EQ(h.call("list_templates", R"({"accountId":"u1"})")->text(), R"({"templates":[],"skipped_count":0})");
}

namespace {

// nolvex-dev's standard output and exit status.
std::pair<int, std::string> dev(const std::vector<std::string>& args) {
  auto r = nolvex::testing::run_nolvex_dev(args, false);
  return {r.status, r.out};
}

}  // namespace

// Each dev call is a separate run of the tool, so the template gets from one to the next only
// through the database file.
TEST(CommandTemplates, TheDeveloperToolInvokesThem) {
  db::testing::TempDir dir;
  const std::string file = (dir / "nolvex.sqlite3").string();
  auto [saved_status, saved] =
      dev({"--db", file, "invoke", "save_template", save_args("u1", R"("name":"Dev","definition_json":)" + kDefinition)});
  ASSERT_EQ(saved_status, 0) << saved;
  const std::string id = (*json::parse_json(saved))["id"];

  auto [listed_status, listed] = dev({"--db", file, "invoke", "list_templates", R"({"accountId":"u1"})"});
  EXPECT_EQ(listed_status, 0);
  // The tool ends its output with a newline. It is cut off before the saved text goes inside the
  // list, and one is added after the whole.
  EXPECT_EQ(listed, R"({"templates":[)" + saved.substr(0, saved.size() - 1) + R"(],"skipped_count":0})" + "\n");

  EXPECT_EQ(dev({"--db", file, "invoke", "delete_template", R"({"accountId":"u1","templateId":")" + id + R"("})"}),
            std::make_pair(0, std::string("null\n")));
  // The template went with the delete above, so this one is refused: exit status 1 and the
  // command's text after "error: ". The word "call" reaches the same command as "invoke".
  EXPECT_EQ(dev({"--db", file, "call", "delete_template", R"({"accountId":"u1","templateId":")" + id + R"("})"}),
            std::make_pair(1, std::string("error: template_not_found\n")));
}
