// DOCX and PPTX text: only the parts that hold the document's own text are read out of the archive (the body
// of a DOCX, the slides of a PPTX in their order), each read with a running cap on the expanded bytes, and
// their XML parsed into a tree whose memory has a budget of its own.
#include "worker_program/document_text.hpp"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nolvex::worker_program {
namespace {

Error unreadable(std::string_view why) {
  return Error(ErrorCode::sample_unreadable, "sample_file_read_failed: " + std::string(why));
}

Error too_large(std::string_view why) {
  return Error(ErrorCode::sample_too_large, "sample_file_too_large: " + std::string(why));
}

// ---- The archive's entry count, read before libzip is given the file: libzip keeps a record per entry of
// the central directory in memory, so a directory of a few hundred thousand tiny entries is refused first.

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// The number of entries the central directory announces; nothing when no end record is found.
std::optional<std::uint64_t> announced_entries(std::string_view b) {
  constexpr std::size_t kEndRecord = 22, kMaxComment = 0xFFFF;
  if (b.size() < kEndRecord) return std::nullopt;
  const std::size_t lowest = b.size() > kEndRecord + kMaxComment ? b.size() - kEndRecord - kMaxComment : 0;
  for (std::size_t at = b.size() - kEndRecord + 1; at-- > lowest;) {
    if (u32(b, at) != 0x06054b50) continue;
    const std::uint64_t entries = u16(b, at + 10);
    if (entries != 0xFFFF) return entries;
    // A ZIP64 archive: its own end record, found through the locator just before this one.
    if (at < 20 || u32(b, at - 20) != 0x07064b50) return entries;
    const std::uint64_t record = u64(b, at - 20 + 8);
    if (b.size() < 56 || record > b.size() - 56 || u32(b, static_cast<std::size_t>(record)) != 0x06064b50)
      return std::nullopt;
    return u64(b, static_cast<std::size_t>(record) + 32);
  }
  return std::nullopt;
}

// ---- The XML tree's memory, counted per parse on this thread; a tree over its budget fails to parse.

struct TreeBudget {
  std::size_t left = 0;
};
thread_local TreeBudget* tree_budget = nullptr;

// Each block carries its size in front of it, so that freeing gives the budget back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* budget_allocate(std::size_t size) {
  const std::size_t whole = size + kHeader;
  if (tree_budget) {
    if (whole > tree_budget->left) return nullptr;
    tree_budget->left -= whole;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(whole));
  if (!block) {
    if (tree_budget) tree_budget->left += whole;
    return nullptr;
  }
  std::memcpy(block, &whole, sizeof whole);
  return block + kHeader;
}

void budget_deallocate(void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t whole = 0;
  std::memcpy(&whole, block, sizeof whole);
  if (tree_budget) tree_budget->left += whole;
  std::free(block);
}

void use_budgeted_trees() {
  static std::once_flag once;
  std::call_once(once, [] { pugi::set_memory_management_functions(budget_allocate, budget_deallocate); });
}

// Holds the budget for one parse and the tree's life.
class BudgetScope {
 public:
  explicit BudgetScope(std::size_t bytes) : budget_{bytes}, outer_(tree_budget) { tree_budget = &budget_; }
  ~BudgetScope() { tree_budget = outer_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  TreeBudget budget_;
  TreeBudget* outer_;
};

// ---- Reading the archive ----

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::expected<Archive, Error> open_archive(std::string_view bytes) {
  const auto entries = announced_entries(bytes);
  if (!entries) return std::unexpected(unreadable("not a ZIP archive"));
  if (*entries > kMaxArchiveEntries)
    return std::unexpected(too_large("the archive lists more than " + std::to_string(kMaxArchiveEntries) + " entries"));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(unreadable(why));
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(unreadable(why));
  }
  zip_error_fini(&error);
  if (zip_get_num_entries(archive.get(), 0) > static_cast<zip_int64_t>(kMaxArchiveEntries))
    return std::unexpected(too_large("the archive lists more than " + std::to_string(kMaxArchiveEntries) + " entries"));
  return archive;
}

// One entry's expanded bytes. `allowance` is what all parts may still expand to; reading stops the moment
// the entry goes past it, whatever its header claims.
std::expected<std::string, Error> read_entry(zip_t* archive, zip_uint64_t index, std::size_t& allowance) {
  const std::string too_much = "the document's text parts expand to more than " +
                               std::to_string(kMaxExpandedBytes >> 20) + " MiB";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > allowance)
    return std::unexpected(too_large(too_much));
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(unreadable(zip_error_strerror(zip_get_error(archive))));
  // Room for everything that may still come, taken at once: growing by doubling would hold the old and the
  // new copy together, half as much again at the cap. Pages never written are never resident.
  std::string out;
  out.reserve(allowance);
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(unreadable(zip_error_strerror(zip_file_get_error(entry.get()))));
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > allowance) return std::unexpected(too_large(too_much));
    allowance -= got;
    out.append(buffer, got);
  }
  return out;
}

// ---- Text out of the XML ----

std::string_view local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text of runs in document order: a paragraph ends its line, breaks and tabs keep their places.
// Walked without recursion, so a deeply nested part cannot exhaust the stack.
void append_text(const pugi::xml_node& root, std::string& out) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    const std::string_view name = node.type() == pugi::node_element ? local_name(node.name()) : std::string_view();
    if (name == "t") {
      out += node.text().get();
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "br" || name == "cr") {
      out += '\n';
    }
    // Into the children, except of the kinds whose content is not the document's text: deleted text, field
    // codes, and the property elements ("pPr", "rPr", "bodyPr" ...), whose tab stops are no tabs.
    const bool skip_children =
        name == "t" || name == "delText" || name == "instrText" || name == "tabs" || name.ends_with("Pr");
    if (!skip_children && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Out of finished elements; each finished paragraph ends a line.
    while (node && node != root && !node.next_sibling()) {
      if (node.type() == pugi::node_element && local_name(node.name()) == "p") out += '\n';
      node = node.parent();
    }
    if (!node || node == root) break;
    if (node.type() == pugi::node_element && local_name(node.name()) == "p") out += '\n';
    node = node.next_sibling();
  }
}

std::expected<void, Error> append_part_text(std::string& xml, std::string& out) {
  use_budgeted_trees();
  BudgetScope scope(kMaxXmlTreeBytes);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (parsed.status == pugi::status_out_of_memory)
    return std::unexpected(too_large("a text part's XML is too large to read"));
  if (!parsed) return std::unexpected(unreadable(std::string("a text part is not XML (") + parsed.description() + ")"));
  append_text(doc, out);
  return {};
}

// Slide parts in their order: ppt/slides/slide1.xml, slide2.xml, ... by number.
std::vector<zip_uint64_t> slide_entries(zip_t* archive) {
  std::vector<std::pair<std::uint64_t, zip_uint64_t>> slides;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  constexpr std::string_view kPrefix = "ppt/slides/slide", kSuffix = ".xml";
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    const std::string_view name(raw);
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() <= kPrefix.size() + kSuffix.size()) continue;
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    slides.emplace_back(number, static_cast<zip_uint64_t>(i));
  }
  std::sort(slides.begin(), slides.end());
  std::vector<zip_uint64_t> order;
  for (const auto& s : slides) order.push_back(s.second);
  return order;
}

}  // namespace

std::expected<RawText, Error> office_text(std::string_view bytes, DocumentType type) {
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  std::vector<zip_uint64_t> parts;
  if (type == DocumentType::docx) {
    const zip_int64_t body = zip_name_locate(archive->get(), "word/document.xml", ZIP_FL_ENC_RAW);
    if (body < 0) return std::unexpected(unreadable("not a Word document (no word/document.xml)"));
    parts.push_back(static_cast<zip_uint64_t>(body));
  } else {
    parts = slide_entries(archive->get());
    if (parts.empty()) return std::unexpected(unreadable("not a PowerPoint presentation (no slides)"));
  }

  std::size_t allowance = kMaxExpandedBytes;
  RawText out;
  for (const zip_uint64_t part : parts) {
    auto xml = read_entry(archive->get(), part, allowance);
    if (!xml) return std::unexpected(std::move(xml.error()));
    if (!out.text.empty()) out.text += "\n\n";
    if (auto done = append_part_text(*xml, out.text); !done) return std::unexpected(std::move(done.error()));
  }
  return out;
}

}  // namespace nolvex::worker_program
