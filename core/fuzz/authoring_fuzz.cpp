// Fuzz target of the authoring checks and readers (the libFuzzer entry point, so any driver of that
// interface can run it). Besides crashes and sanitizer reports it stops on two broken properties:
// - a record that reads, written and read again, gives the same text;
// - a check gives the same answer for a value and for the record read out of it, written again: the
//   content rules see only the typed view (a draft's raw materialText aside).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "authoring/draft_check.hpp"
#include "authoring/draft_shape.hpp"
#include "authoring/material_check.hpp"
#include "authoring/requests.hpp"
#include "authoring/structure_check.hpp"
#include "json/record.hpp"

namespace {

using namespace nolvex;

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "authoring_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// The record read from the value, written; empty when the value does not read.
template <class R, class V>
std::string rewritten(const V& value) {
  auto record = json::read<R>(value);
  if (!record) return {};
  std::string text = json::to_text(*record);
  auto again = json::read_text<R>(text);
  if (!again) broken("a written record does not read back", text + "\n" + again.error());
  if (json::to_text(*again) != text) broken("a written record reads back changed", text);
  return text;
}

template <class Result>
std::string outcome(const Result& r) {
  return r ? std::string("ok") : r.error().text;
}

template <class R, class Check>
void same_answer(const json::Value& value, Check check) {
  const std::string text = rewritten<R>(value);
  if (text.empty()) return;
  const std::string direct = outcome(check(value));
  const std::string via_record = outcome(check(*json::parse_json(text)));
  if (direct != via_record) broken("a check depends on more than the record", direct + "\n" + via_record + "\n" + text);
}

void strings(const json::Value& v, int depth) {
  if (depth > 64) return;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    (void)authoring::generated_blank_count(s);
    const std::string n = authoring::normalized_generated_text(s);
    if (!n.empty() && (n.front() == ' ' || n.back() == '.' || n.back() == '!' || n.back() == '?'))
      broken("a normalised text keeps an edge it should lose", s + "\n" + n);
  } else if (v.is_structured()) {
    for (const auto& item : v) strings(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse_document(text);
  if (!doc) return 0;
  const json::Value& v = doc->value;

  if (!(v.is_object() && v.contains("materialText")))
    same_answer<authoring::GeneratedExamDraftShape>(v, authoring::validate_generated_exam_draft);
  else
    (void)authoring::validate_generated_exam_draft(v);
  same_answer<authoring::InferredStructureShape>(v, authoring::validate_inferred_structure);
  same_answer<authoring::PreparedMaterialShape>(v, authoring::validate_prepared_material);

  // The requests come from the page's text, whose repeated keys are known.
  (void)rewritten<authoring::GenerateExamRequest>(*doc);
  (void)rewritten<authoring::InferStructureRequest>(*doc);
  (void)rewritten<authoring::InferStructureFileRequest>(*doc);

  strings(v, 0);
  return 0;
}
