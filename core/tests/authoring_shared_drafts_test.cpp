// The drafts that the page's exam check and the core's draft check must judge alike, shared with the
// front end's tests: testdata/drafts holds one valid draft and cases that change it by JSON Patch, each with
// the verdict of both sides. Where the two sides part on purpose a case says why; this suite checks the
// core's verdicts and that every parting is one the table owns up to.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "authoring/draft_check.hpp"
#include "json/json.hpp"

namespace nolvex::authoring {
namespace {

using json::Value;

const std::string kPrefix = "generated draft failed validation: ";

Value fixture(const std::string& name) {
  const std::string path = std::string(NOLVEX_SOURCE_DIR) + "/testdata/drafts/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse_json(text.str());
  if (!value) ADD_FAILURE() << path << ": " << value.error();
  return value ? *value : Value();
}

// "ok", or the reason after the check's prefix.
std::string core_verdict(const Value& draft) {
  const auto result = validate_generated_exam_draft(draft);
  if (result) return "ok";
  const std::string& text = result.error().text;
  return text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : "unprefixed: " + text;
}

TEST(AuthoringSharedDrafts, CoreVerdictsAndDeclaredPartings) {
  const Value base = fixture("base.json");
  const Value cases = fixture("cases.json");
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  std::set<std::string> names;
  for (const Value& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "two cases share a name";

    const Value draft = c.contains("draft") ? c.at("draft") : base.patch(c.at("patch"));
    EXPECT_EQ(core_verdict(draft), c.at("core").get<std::string>());

    const bool core_accepts = c.at("core") == "ok";
    const bool page_accepts = c.at("page") == "ok";
    if (c.contains("differs"))
      EXPECT_NE(core_accepts, page_accepts) << "the case says the sides part, but they agree";
    else
      EXPECT_EQ(core_accepts, page_accepts) << "the sides part without saying why";
  }
}

}  // namespace
}  // namespace nolvex::authoring
