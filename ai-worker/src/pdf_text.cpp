// PDF text through poppler, page by page in reading order, each line in logical order.
#include "text/text.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/output.hpp"
#include "worker_program/pdf_layout.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <array>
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

// The words of a page, each group of one rotation in coordinates where its text runs left to right, with its
// rotation.
std::vector<std::pair<int, std::vector<PageWord>>> page_words(const poppler::page& page) {
  std::array<std::vector<PageWord>, 4> turned;
  for (const poppler::text_box& box : page.text_list()) {
    const poppler::rectf r = box.bbox();
    const poppler::byte_array utf8 = box.text().to_utf8();
    PageWord w{std::string(utf8.data(), utf8.size()), r.left(), r.top(), r.right(), r.bottom(),
               box.has_space_after(), {}};
    const int rotation = box.rotation() & 3;
    // Where each character stands tells a pointed word's marks their letters; upright text is all that needs it.
    if (rotation == 0)
      for (std::size_t i = 0; i < box.text().size(); ++i) {
        const poppler::rectf c = box.char_bbox(i);
        w.units.emplace_back(c.left(), c.right());
      }
    if (rotation == 1) w = {std::move(w.text), r.top(), -r.right(), r.bottom(), -r.left(), w.space_after, {}};
    if (rotation == 2) w = {std::move(w.text), -r.right(), -r.bottom(), -r.left(), -r.top(), w.space_after, {}};
    if (rotation == 3) w = {std::move(w.text), -r.bottom(), r.left(), -r.top(), r.right(), w.space_after, {}};
    turned[static_cast<std::size_t>(rotation)].push_back(std::move(w));
  }
  std::vector<std::pair<int, std::vector<PageWord>>> out;
  for (int rotation = 0; rotation < 4; ++rotation)
    if (auto& words = turned[static_cast<std::size_t>(rotation)]; !words.empty())
      out.emplace_back(rotation, std::move(words));
  return out;
}

// A band of the page's upright text in the order its producer wrote it, for pointed lines.
WrittenText written_text(const poppler::page& page) {
  return [&page](double top, double bottom) {
    // Across the whole width, wherever the page's boxes put its origin.
    constexpr double kFar = 1e6;
    const poppler::byte_array utf8 =
        page.text(poppler::rectf(-kFar, top, 2 * kFar, bottom - top), poppler::page::raw_order_layout).to_utf8();
    return std::string(utf8.data(), utf8.size());
  };
}

std::string page_reading_text(const poppler::page& page) {
  std::string out;
  for (auto& [rotation, words] : page_words(page)) {
    if (!out.empty()) out += '\n';
    // Upright words stand in the page's own coordinates, where a band of it can be asked for.
    out += reading_text(std::move(words), rotation == 0 ? written_text(page) : WrittenText{});
  }
  return out;
}

// A left-to-right page read from its word boxes when it sets text side by side, else nothing.
std::optional<std::string> side_by_side_page_text(const poppler::page& page) {
  auto groups = page_words(page);
  if (groups.size() != 1) return std::nullopt;
  auto& [rotation, words] = groups.front();
  return side_by_side_text(std::move(words), rotation == 0 ? written_text(page) : WrittenText{});
}

}  // namespace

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
    // A page with right-to-left text is read from poppler's word boxes: its page text follows one direction for
    // the whole page, so that a paragraph of the other direction, a table row or a line that starts with a number
    // comes out of order. So is a page that sets text of several lines side by side (columns, table cells of two
    // lines and more), which poppler's page text may read line by line across. Any other page keeps poppler's
    // own text.
    if (holds_right_to_left(text)) {
      out.text += page_reading_text(*page);
    } else if (auto side_by_side = side_by_side_page_text(*page)) {
      out.text += *side_by_side;
    } else {
      out.text += text;
    }
    points += text::count_code_points(std::string_view(out.text).substr(page_start));
  }
  return out;
}

}  // namespace nolvex::worker_program
