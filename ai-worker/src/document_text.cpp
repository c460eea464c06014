/*
 * Turns a PDF, DOCX or PPTX file on disk into tidied, length-capped text. sample_file_text runs
 * the whole path: the bytes are read into memory, the type picks the extractor, the raw text is
 * normalized line by line, and the result is cut by code points. A failure at one step ends the
 * run and is handed on as it is. The truncated flag covers two cases: the cut dropped text, or the
 * extractor left part of the document unread.
 */
#include "worker_program/document_text.hpp"

#include "base/os_error.hpp"
#include "text/text.hpp"
#include "worker_program/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nolvex::worker_program {
namespace {

Error unreadable(std::string_view why) {
  return Error(ErrorCode::sample_unreadable, "sample_file_read_failed: " + std::string(why));
}

// Owns the descriptor, so the early returns of read_sample_file close it too; the negative fd of a
// failed open is left alone.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_line_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The first `max_points` code points of a valid UTF-8 text.
std::string_view first_points(std::string_view s, std::size_t max_points) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so a cut at i falls on the first byte of a
    // code point. With max_points 2, "aéb" is cut before the b, at byte 3.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (points++ == max_points) return s.substr(0, i);
  }
  return s;
}

}  // namespace

std::expected<DocumentType, Error> document_type(std::string_view file_type) {
  if (file_type == "pdf") return DocumentType::pdf;
  if (file_type == "docx") return DocumentType::docx;
  if (file_type == "pptx") return DocumentType::pptx;
  return std::unexpected(Error(ErrorCode::invalid_request, "unsupported_sample_file_type"));
}

std::expected<std::string, Error> read_sample_file(const std::string& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(unreadable(os_error_text(errno)));
  // Asked of the open descriptor, not the path, so the type and size checked belong to the very
  // file that is read.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(unreadable(os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(unreadable("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes)
    return std::unexpected(Error(ErrorCode::sample_too_large, "sample_file_too_large: the file is larger than 15 MiB"));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // The file may change while it is read; no more than its size at the start is taken.
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(unreadable(os_error_text(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat ends the loop early; the unfilled zero bytes at the end are
  // dropped here.
  bytes.resize(done);
  return bytes;
}

std::expected<RawText, Error> document_text(std::string_view bytes, DocumentType type) {
  if (type == DocumentType::pdf) return pdf_text(bytes);
  return office_text(bytes, type);
}

CappedText tidy_text(std::string_view raw, std::size_t max_points) {
  const std::string valid = valid_utf8(raw);
  // Line endings and control characters.
  std::string flat;
  flat.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '\r') {
      flat += '\n';
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else if (c == '\f' || c == '\v') {
      flat += "\n\n";  // a page or slide break starts a paragraph
    } else if (c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) {
      flat += c;
    }
  }
  // Lines without trailing blanks, at most one blank line in a row, none at either end.
  std::string out;
  out.reserve(flat.size());
  bool pending_blank = false;
  std::size_t start = 0;
  // With <=, an empty text or one ending in a line feed yields a last empty line, which writes
  // nothing.
  while (start <= flat.size()) {
    std::size_t end = flat.find('\n', start);
    if (end == std::string::npos) end = flat.size();
    std::string_view line(flat.data() + start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (is_line_blank(line)) {
      // A blank line is only remembered and written once a later line has text, so "a\n\n\nb"
      // becomes "a\n\nb" and blanks at the ends vanish.
      pending_blank = !out.empty();
    } else {
      if (!out.empty()) out += pending_blank ? "\n\n" : "\n";
      out.append(line);
      pending_blank = false;
    }
    start = end + 1;
  }
  return cap_text(out, max_points);
}

CappedText cap_text(std::string_view text, std::size_t max_points) {
  const std::string_view kept = first_points(text, max_points);
  return CappedText{std::string(kept), kept.size() < text.size()};
}

std::expected<CappedText, Error> sample_file_text(const std::string& path, DocumentType type) {
  auto bytes = read_sample_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto raw = document_text(*bytes, type);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The text is out, so the file's bytes are released before tidying makes its own copies.
  bytes->clear();
  bytes->shrink_to_fit();
  CappedText text = tidy_text(raw->text);
  text.truncated = text.truncated || raw->more;
  if (text::is_blank(text.text)) return std::unexpected(Error(ErrorCode::no_extractable_text));
  return text;
}

}  // namespace nolvex::worker_program
