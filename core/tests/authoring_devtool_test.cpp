// nolvex-dev's authoring checks: one value in, "ok" or the check's error out.
#include "nolvex_dev_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring_test_drafts.hpp"

namespace nolvex::authoring {
namespace {

using Outcome = nolvex::testing::DevOutcome;

Outcome dev(const std::vector<std::string>& args) { return nolvex::testing::run_nolvex_dev(args); }

TEST(AuthoringDevTool, ChecksPrintOkOrTheError) {
  // The draft travels as one line of JSON text, so cases can splice keys into it as text,
  // including a key written twice, which a parsed value cannot hold.
  const std::string draft = json::write(test_drafts::base_draft());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // In the second case `substr(1)` drops the opening brace, so 0.5 comes first and the draft's own
  // `durationMinutes` of 39 comes later and wins. The `materialText` case cuts the closing brace
  // instead and appends its key. The last case fails at parsing, before the check runs, so its
  // message lacks the "failed validation" prefix.
  const Case cases[] = {
      {{"check-draft", draft}, 0, "ok\n"},
      {{"check-draft", "{\"durationMinutes\":0.5," + draft.substr(1)}, 0, "ok\n"},
      {{"check-draft", draft.substr(0, draft.size() - 1) + ",\"materialText\":null}"},
       1,
       "error: generated draft failed validation: raw material is not allowed\n"},
      {{"check-draft", "\"x\""},
       1,
       "error: generated draft failed validation: invalid type: string \"x\", expected struct "
       "GeneratedExamDraftShape\n"},
      {{"check-structure",
        R"({"sections":[{"title":"T","type":"true_false","count":30}],"detectedLanguage":"he","truncated":true})"},
       0,
       "ok\n"},
      {{"check-structure", R"({"sections":[],"detectedLanguage":"he","truncated":true})"},
       1,
       "error: inferred structure failed validation\n"},
      {{"check-material", R"({"text":"Notes","truncated":false})"}, 0, "ok\n"},
      {{"check-material", R"({"text":" ","truncated":false})"},
       1,
       "error: material extraction failed validation: invalid text length\n"},
      {{"check-material", "{"}, 1, "error: EOF while parsing an object at line 1 column 1\n"},
  };
  for (const auto& c : cases) {
    const auto o = dev(c.args);
    // The failure label keeps the command and the first 60 characters of the value, since a whole
    // draft would swamp the test output.
    const std::string what = c.args[0] + " " + c.args[1].substr(0, 60);
    EXPECT_EQ(o.status, c.status) << what;
    EXPECT_EQ(o.out, c.out) << what;
  }
}

}  // namespace
}  // namespace nolvex::authoring
