// Fuzz target of the authoring checks and the JSON readers (the libFuzzer entry point, so any driver of that
// interface can run it). Besides crashes and sanitizer reports it stops on three broken properties:
// - a record that reads, written and read again, gives the same text;
// - a check gives the same answer for a value and for the record read out of it, written again: the
//   content rules see only the typed view (a draft's raw materialText aside);
// - the one-pass tape accepts exactly the texts the reader accepts, and sees the same values in them.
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
#include "json/json_tape.hpp"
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

// Whether the tape's view holds the same value as the reader's tree (of a key given twice, both keep the last).
bool same_value(json::JsonView view, const json::Value& v) {
  using Kind = json::JsonView::Kind;
  switch (view.kind()) {
    case Kind::missing:
      return false;
    case Kind::null:
      return v.is_null();
    case Kind::boolean:
      return v.is_boolean() && view.is_true() == v.get<bool>();
    case Kind::signed_integer:
      return v.is_number_integer() && !v.is_number_unsigned() && view.number() == v.get<double>();
    case Kind::unsigned_integer:
      return v.is_number_unsigned() && view.count() == v.get<std::uint64_t>();
    case Kind::floating:
      return v.is_number_float() && view.number() == v.get<double>() && !view.count();
    case Kind::string:
      return v.is_string() && view.text() == v.get_ref<const std::string&>() &&
             view.text_equals(v.get_ref<const std::string&>());
    case Kind::array: {
      if (!v.is_array() || view.size() != v.size()) return false;
      std::size_t i = 0;
      for (json::JsonView element : view.elements())
        if (!same_value(element, v[i++])) return false;
      return i == v.size();
    }
    case Kind::object:
      if (!v.is_object() || view.size() < v.size()) return false;
      for (const auto& [key, member] : v.items())
        if (!same_value(view[key], member)) return false;
      return true;
  }
  return false;
}

void tape_reads_as_the_reader(std::string_view text, const json::Value* tree) {
  json::JsonTape tape;
  const bool read = tape.read(text);
  if (read != (tree != nullptr)) broken(read ? "the tape accepts a text the reader refuses" : "the tape refuses a text the reader accepts",
                                        std::string(text));
  if (read && !same_value(tape.root(), *tree)) broken("the tape sees another value than the reader", std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse_document(text);
  tape_reads_as_the_reader(text, doc ? &doc->value : nullptr);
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
