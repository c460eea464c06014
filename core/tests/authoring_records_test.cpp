// The request records of the authoring commands, read from the page's text: declared keys given twice are
// refused there, unlike in a generated draft.
#include <gtest/gtest.h>

#include <string>

#include "authoring/requests.hpp"

namespace nolvex::authoring {
namespace {

// One text to read and the outcome expected of it. The tables compare whole messages, so a change
// of wording in the reader shows up here.
struct Case {
  const char* text;
  std::string want;  // the reading error, or "<ok>"
};

// The record type must be named at the call, as in `run<GenerateExamRequest>`, because the cases
// hold nothing but text and the compiler cannot deduce it.
template <class T>
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Success and failure are folded into one string, so a text that is wrongly accepted fails
    // with "<ok>" set against the expected message.
    auto r = json::read_text<T>(c.text);
    EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.want) << c.text;
  }
}

// A request may also be an array in field order. The last two fields may be left off, so three
// values pass, but two stop short of the required skeleton and are refused. The skeleton takes any
// JSON value, null included, whereas null for `jobId` is refused. Unknown keys are ignored.
TEST(AuthoringRequests, GenerateExamRequestReadingTexts) {
  run<GenerateExamRequest>({
      {R"(["j","a",{}])", "<ok>"},
      {R"(["j","a",{},null])", "<ok>"},
      {R"(["j","a",{},"m",["w"]])", "<ok>"},
      {R"(["j","a",{},"m",[],1])", "invalid length 6, expected fewer elements in array"},
      {R"(["j","a"])", "invalid length 2, expected struct GenerateExamRequest with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct GenerateExamRequest"},
      {R"({"jobId":"j","accountId":"a"})", "missing field `skeleton`"},
      {R"({"accountId":"a"})", "missing field `jobId`"},
      {R"({"jobId":"j","accountId":"a","skeleton":null})", "<ok>"},
      {R"({"jobId":"j","accountId":"a","skeleton":{},"materialText":null,"vocabularyWords":null})", "<ok>"},
      {R"({"jobId":"j","accountId":"a","skeleton":{},"extra":[1],"Jobid":2})", "<ok>"},
      {R"({"jobId":null,"accountId":"a","skeleton":{}})", "invalid type: null, expected a string"},
      {R"({"jobId":"j","accountId":"a","skeleton":{},"vocabularyWords":["x",2]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"jobId":"j","accountId":"a","skeleton":{},"materialText":["m"]})",
       "invalid type: sequence, expected a string"},
      // Of two faulty keys the one that sorts first is reported.
      {R"({"materialText":7,"jobId":"j","accountId":5,"skeleton":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"jobId":"j","accountId":"a","skeleton":{},"jobId":"k"})", "duplicate field `jobId`"},
      // The skeleton is free-form: a repeated key inside it keeps its last value.
      {R"({"jobId":"j","accountId":"a","skeleton":{"id":1,"id":2}})", "<ok>"},
  });
  // Values left off the end of the array must read as absent optionals, not as empty ones, and the
  // skeleton must arrive unchanged.
  auto r = json::read_text<GenerateExamRequest>(R"(["j","a",{"id":"s"}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->skeleton, json::Value::parse(R"({"id":"s"})"));
  EXPECT_FALSE(r->materialText);
  EXPECT_FALSE(r->vocabularyWords);
}

// Keys match by exact case: "JobId" is ignored as an unknown key, so the error is a missing
// `jobId`. All four fields are required, in the object as in the array.
TEST(AuthoringRequests, InferStructureRequestReadingTexts) {
  run<InferStructureRequest>({
      {R"({"jobId":"j","accountId":"a","sampleText":"s","truncated":false})", "<ok>"},
      {R"(["j","a","s",true])", "<ok>"},
      {R"(["j","a","s"])", "invalid length 3, expected struct InferStructureRequest with 4 elements"},
      {R"({"jobId":"j","accountId":"a","sampleText":"s","truncated":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"jobId":"j","accountId":"a","sampleText":"s","truncated":null})", "invalid type: null, expected a boolean"},
      {R"({"JobId":"j","accountId":"a","sampleText":"s","truncated":true})", "missing field `jobId`"},
      {R"({"jobId":"j","accountId":"a","sampleText":"s","truncated":true,"truncated":false})",
       "duplicate field `truncated`"},
  });
}

// `accountId` alone has a default here. Leaving the key out is fine, but giving it as null is an
// error, so the default does not stand in for a wrong value.
TEST(AuthoringRequests, InferStructureFileRequestReadingTexts) {
  run<InferStructureFileRequest>({
      {R"({"jobId":"j","fileName":"f.pdf","mimeType":"","bytes":""})", "<ok>"},
      {R"({"jobId":"j","fileName":"f.pdf","mimeType":""})", "missing field `bytes`"},
      {R"({"jobId":"j","accountId":null,"fileName":"f","mimeType":"","bytes":""})",
       "invalid type: null, expected a string"},
      {R"(["j","a","f","m","b"])", "<ok>"},
      // The array counts past the defaulted accountId to the first field without a default.
      {R"(["j"])", "invalid length 2, expected struct InferStructureFileRequest with 5 elements"},
      {R"(["j","a","f","m"])", "invalid length 4, expected struct InferStructureFileRequest with 5 elements"},
      {R"(["j","a","f","m","b",null])", "invalid length 6, expected fewer elements in array"},
  });
  // A missing `accountId` reads as the empty string, so code that uses the record cannot tell it
  // from one sent empty.
  auto r = json::read_text<InferStructureFileRequest>(R"({"jobId":"j","fileName":"f","mimeType":"m","bytes":"b"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->accountId, "");
}

}  // namespace
}  // namespace nolvex::authoring
