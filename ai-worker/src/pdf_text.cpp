// PDF text through poppler, page by page in reading order.
#include "text/text.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/output.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace nolvex::worker_program {
namespace {

// poppler reports every oddity of a damaged file on standard error; one line per document is enough.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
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
    out.text.append(text);
    points += text::count_code_points(text);
  }
  return out;
}

}  // namespace nolvex::worker_program
