// PDF text through poppler, page by page in reading order, each line in logical order.
#include "text/text.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/output.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace nolvex::worker_program {
namespace {

// poppler reports every oddity of a damaged file on standard error; one line per document is enough.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

bool is_embedding_mark(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

// `text` laid out by the bidirectional algorithm at paragraph level `level`: its characters in the order
// they stand on a line, left to right (no mirroring: each character keeps its code). With an inverse `mode`,
// the text is taken as such a visual line and brought back to an order it may have been written in.
std::optional<icu::UnicodeString> reordered(const icu::UnicodeString& text, UBiDiLevel level, UBiDiReorderingMode mode) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
  if (!bidi) return std::nullopt;
  ubidi_setReorderingMode(bidi.get(), mode);
  ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), level, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out;
  // Reordering never adds characters without the insert options.
  const int32_t n = ubidi_writeReordered(bidi.get(), out.getBuffer(text.length() + 1), text.length() + 1, 0, &status);
  out.releaseBuffer(U_SUCCESS(status) ? n : 0);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}


// A visual piece of a line that holds no strong character of the line's direction, brought back to reading
// order. Both of its ends meet that direction (a letter of it or the line's end), so the piece can be read
// back alone. Reading back is ambiguous where a number stands beside a word of the other direction: at the
// end of a Hebrew sentence ".The Enlightenment began in 1685" is "The Enlightenment began in 1685." and
// "1685 The Enlightenment began in." alike. A number is taken with the word beside it when that reading lays
// out to the same piece; otherwise numbers read alone, as a range between Hebrew words does ("150–120" laid
// out from "120–150").
icu::UnicodeString logical_piece(const icu::UnicodeString& piece, UBiDiLevel side) {
  const UBiDiReorderingMode modes[] = {UBIDI_REORDER_INVERSE_NUMBERS_AS_L, UBIDI_REORDER_INVERSE_LIKE_DIRECT};
  std::optional<icu::UnicodeString> fallback;
  for (const UBiDiReorderingMode mode : modes) {
    auto back = reordered(piece, side, mode);
    if (!back) continue;
    if (!fallback || mode == UBIDI_REORDER_INVERSE_LIKE_DIRECT) fallback = back;
    if (mode == UBIDI_REORDER_INVERSE_NUMBERS_AS_L && side == 0) continue;
    auto again = reordered(*back, side, UBIDI_REORDER_DEFAULT);
    if (again && *again == piece) return *back;
  }
  return fallback.value_or(piece);
}

// A visual line (left to right, as it stands on the page) in reading order, read from its `side`.
icu::UnicodeString logical_from_visual(const icu::UnicodeString& visual, UBiDiLevel side) {
  auto strong = [side](UChar32 c) {
    const UCharDirection d = u_charDirection(c);
    return side == 1 ? d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC : d == U_LEFT_TO_RIGHT;
  };
  // Pieces left to right: single strong characters, and the runs between them.
  std::vector<std::pair<bool, icu::UnicodeString>> pieces;
  for (int32_t i = 0; i < visual.length();) {
    const UChar32 c = visual.char32At(i);
    const int32_t next = visual.moveIndex32(i, 1);
    const bool is_strong = strong(c);
    if (is_strong || pieces.empty() || pieces.back().first) pieces.emplace_back(is_strong, icu::UnicodeString());
    pieces.back().second.append(visual, i, next - i);
    i = next;
  }
  icu::UnicodeString out;
  const auto take = [&](const std::pair<bool, icu::UnicodeString>& p) {
    out.append(p.first ? p.second : logical_piece(p.second, side));
  };
  if (side == 1) {
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) take(*it);
  } else {
    for (const auto& p : pieces) take(p);
  }
  return out;
}

}  // namespace

// poppler writes a line of a right-to-left page as it looks: its runs from right to left, Hebrew runs turned
// into reading order but other runs (Latin words, numbers, the punctuation between them) as they stand, each
// run wrapped in embedding marks so that a display shows the page's line. Laid out that way and read back
// from the line's own side, the line comes out as it was written: "120–150", not "150–120".
std::string logical_line(std::string_view line) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  int32_t first = 0;
  while (first < text.length() && u_isspace(text.charAt(first))) ++first;
  bool marked = false;
  for (int32_t i = 0; i < text.length() && !marked; ++i) marked = is_embedding_mark(text.charAt(i));
  if (!marked) return std::string(line);
  const char16_t start = first < text.length() ? text.charAt(first) : 0;
  const UBiDiLevel side = start == 0x202B || start == 0x202E || start == 0x2067 ? 1 : 0;
  icu::UnicodeString bare;
  const auto visual = reordered(text, 0, UBIDI_REORDER_DEFAULT);
  const icu::UnicodeString& source = visual ? *visual : text;
  for (int32_t i = 0; i < source.length(); ++i)
    if (!is_embedding_mark(source.charAt(i))) bare.append(source.charAt(i));
  // Without ICU's layout the marks still go: they mean nothing to a reader of the text.
  const icu::UnicodeString logical = visual ? logical_from_visual(bare, side) : bare;
  std::string out;
  logical.toUTF8String(out);
  return out;
}

std::expected<RawText, Error> pdf_text(std::string_view bytes) {
  quiet_poppler();
  if (bytes.size() > kMaxDocumentBytes || bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(Error(ErrorCode::sample_too_large, "sample_file_too_large: the file is larger than 15 MiB"));
  // poppler reads the bytes in place for the document's whole life.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return std::unexpected(Error(ErrorCode::sample_unreadable, "sample_file_read_failed: not a readable PDF"));
  if (doc->is_locked())
    return std::unexpected(Error(ErrorCode::sample_unreadable, "sample_file_read_failed: the PDF is password-protected"));

  // Twice the text that is kept leaves room for the white space that tidying removes.
  constexpr std::size_t kEnough = 2 * kMaxDocumentText;
  // A file can claim any number of pages, each empty; walking them all would only cost time.
  constexpr int kMaxPages = 5000;
  RawText out;
  std::size_t points = 0;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (points > kEnough || i == kMaxPages) {
      out.more = true;
      break;
    }
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    const std::string_view text(utf8.data(), utf8.size());
    if (!out.text.empty()) out.text += "\n\n";
    const std::size_t page_start = out.text.size();
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      if (start > 0) out.text += '\n';
      out.text += logical_line(text.substr(start, end - start));
      start = end + 1;
    }
    points += text::count_code_points(std::string_view(out.text).substr(page_start));
  }
  return out;
}

}  // namespace nolvex::worker_program
