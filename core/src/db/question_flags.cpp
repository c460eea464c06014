/*
 * Checks a JSON document member by member and, when all of it holds, writes it out as text. The
 * first member that fails refuses the whole document; nothing is repaired or dropped on the way.
 */
#include "db/question_flags.hpp"

#include "text/text.hpp"

namespace nolvex::db {
namespace {

using json::Value;

constexpr std::size_t kNoteLimit = 160;  // UTF-16 units
constexpr std::size_t kMarkLimit = 500;

using json::member;
using json::whole_number;

// Tests for null first, so the result of a member lookup can be passed straight in.
bool is_text(const Value* v) { return v && v->is_string(); }

bool flag_holds(const Value& flag) {
  if (!flag.is_object()) return false;
  const Value* note = member(flag, "note");
  return is_text(note) && text::count_utf16_units(note->get_ref<const std::string&>()) <= kNoteLimit;
}

bool mark_holds(const std::string& name, const Value& mark) {
  if (!mark.is_object()) return false;
  const Value* id = member(mark, "id");
  if (!is_text(id) || id->get_ref<const std::string&>() != name) return false;
  const Value* passage = member(mark, "passageId");
  if (!is_text(passage) || text::is_blank(passage->get_ref<const std::string&>())) return false;
  const Value* kind = member(mark, "kind");
  if (!is_text(kind)) return false;
  const auto& k = kind->get_ref<const std::string&>();
  if (k != "selection" && k != "line") return false;
  const auto paragraph = whole_number(member(mark, "paragraph"));
  if (!paragraph || *paragraph < 1) return false;
  const auto start = whole_number(member(mark, "startOffset"));
  if (!start || *start < 0) return false;
  const auto end = whole_number(member(mark, "endOffset"));
  // An empty range is refused: offsets 4 and 4 fail, 4 and 5 hold.
  return end && *start < *end;
}

}  // namespace

Result<std::string> serialize_question_flags(const Value& flags) {
  if (!flags.is_object()) return std::unexpected(Error(ErrorCode::invalid_question_flags));
  // This loop visits the values, not the question ids, which go unchecked. An empty object passes.
  for (const auto& flag : flags)
    if (!flag_holds(flag)) return std::unexpected(Error(ErrorCode::invalid_question_flags));
  return json::write(flags);
}

Result<std::string> serialize_passage_marks(const Value& marks) {
  if (!marks.is_object() || marks.size() > kMarkLimit) return std::unexpected(Error(ErrorCode::invalid_passage_marks));
  // Iterators instead of a range-for, because mark_holds needs the key to compare with the mark's
  // id.
  for (auto it = marks.begin(); it != marks.end(); ++it)
    if (!mark_holds(it.key(), it.value())) return std::unexpected(Error(ErrorCode::invalid_passage_marks));
  return json::write(marks);
}

}  // namespace nolvex::db
