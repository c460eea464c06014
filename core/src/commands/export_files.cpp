/*
 * Saves a base64 export to the place a dialog answered with. The format check comes first, then
 * the dialog proposes a name, its answer is turned into a filesystem path, and the bytes are
 * decoded and written to a temporary file that is renamed over the target. The order matters:
 * name, path and base64 checks all run before the temporary file is created, so a refused request
 * leaves nothing on disk. Failures come back as Error values, and a dialog without an answer comes
 * back as a cancelled result.
 */
#include "commands/export_files.hpp"

#include "base/os_error.hpp"
#include "base/uuid.hpp"
#include "commands/base64.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nolvex::commands {

NOLVEX_JSON_RECORD(SaveExportFileRequest,
      json::required("suggestedName", &SaveExportFileRequest::suggestedName),
      json::required("bytes", &SaveExportFileRequest::bytes),
      json::required("format", &SaveExportFileRequest::format))

NOLVEX_JSON_RECORD(SaveExportFileResult,
      json::required("cancelled", &SaveExportFileResult::cancelled),
      json::optional("path", &SaveExportFileResult::path))

namespace {

namespace fs = std::filesystem;

// Plain range checks do not depend on the locale, and a UTF-8 byte that is negative as a char just
// gives false, where std::isalnum would be undefined.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The letter is demanded so that a number after a dot stays in the name: "Chapter 2.10" has the
// tail "10", which is refused, and the name becomes "Chapter 2.10.pdf".
bool looks_like_extension(std::string_view ext) {
  if (ext.size() > 8) return false;
  bool letter = false;
  for (char c : ext) {
    if (!ascii_alnum(c)) return false;
    letter = letter || ascii_letter(c);
  }
  // "notes." ends in an empty extension, which the format's fills.
  return ext.empty() || letter;
}

// Only A to Z change, so the bytes of multi-byte characters pass through untouched. path_of_choice
// uses it to compare the URL scheme and host without regard to case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// -1 marks a character that is no hex digit, so a caller must test the sign before combining
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each escape is decoded once: "%2541" gives "%41", not "A". The result is raw bytes and need not
// be UTF-8.
std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the sign is at 1 and 1 + 2 reaches the size
    // 3, so it is refused, while "%41" passes with 2 < 3.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Length of the well-formed UTF-8 character at the start of `s`, or 0.
std::size_t utf8_character(std::string_view s) {
  // Lengths are tried from the shortest, so the first valid prefix is exactly one character: for
  // C3 A9 length 1 fails and length 2 succeeds.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len)
    if (text::is_valid_utf8(s.substr(0, len))) return len;
  return 0;
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  while (!s.empty()) {
    const std::size_t n = utf8_character(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Dropping a single byte keeps the loop moving and lets valid text right after the bad byte
      // survive. A cut-off character E2 82 therefore becomes two U+FFFD.
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

// The lower bound matters where char is signed: bytes from 0x80 up are negative there and would
// otherwise count as control characters, which would destroy non-ASCII names.
bool control_character(char c) { return (c >= '\0' && c < ' ') || c == '\x7f'; }

// Each run of control characters (NUL, tabs, line breaks ...) as one space, spaces at the ends dropped: the
// system would cut a name at a NUL, and the others only make a name that nobody can type.
std::string without_control_characters(std::string_view name) {
  std::string out;
  // A run is recognised by looking back at the input, not the output, so a real space beside it is
  // kept: "a", tab, space, "b" gives two spaces between the letters.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!control_character(name[i])) {
      out += name[i];
    } else if (i == 0 || !control_character(name[i - 1])) {
      out += ' ';
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  // Without this return, substr would throw for a name of nothing but spaces.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The number is a parameter because close and unlink run before the message is built and could
// overwrite errno.
Error save_failed(int error_number) {
  return Error(ErrorCode::export_save_failed, "could not save export: " + os_error_text(error_number));
}

}  // namespace

bool is_export_format(std::string_view format) { return format == "pdf" || format == "pptx"; }

std::string settled_save_name(std::string_view name, std::string_view format) {
  // Only the last dot counts: "a.tar.gz" becomes "a.tar.pdf".
  const std::size_t dot = name.rfind('.');
  std::string_view stem = name;
  if (dot != std::string_view::npos && dot > 0 && looks_like_extension(name.substr(dot + 1))) stem = name.substr(0, dot);
  std::string out(stem);
  out += '.';
  out += format;
  return out;
}

std::string proposed_export_name(std::string_view suggested_name, std::string_view format) {
  // The final component, as a path reads it: empty and "." components are skipped, ".." is none.
  std::string_view last;
  std::size_t start = 0;
  // The <= gives an empty text, or the empty part after a trailing slash, one pass; start then
  // becomes size + 1 and the loop ends. "week1/notes.txt/" yields "week1", "notes.txt" and an
  // empty part, so "notes.txt" stays the last.
  while (start <= suggested_name.size()) {
    std::size_t slash = suggested_name.find('/', start);
    if (slash == std::string_view::npos) slash = suggested_name.size();
    const std::string_view part = suggested_name.substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  const std::string name = without_control_characters(last);
  // Tested after the cleaning, which can itself produce such a name: ".." followed by a tab
  // becomes "..".
  if (name.empty() || name == "." || name == "..") return "learning-export." + std::string(format);
  return settled_save_name(name, format);
}

std::expected<fs::path, Error> path_of_choice(const SaveDialogChoice& choice) {
  // A plain path is taken literally, so a "%20" in it is not decoded.
  if (choice.kind == SaveDialogChoice::Kind::path) return fs::path(choice.value);
  const Error refused(ErrorCode::url_not_a_path);
  std::string_view url = choice.value;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != "file") return std::unexpected(refused);
  std::string_view rest = url.substr(colon + 1);
  // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of the
  // file name.
  if (const std::size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::unexpected(refused);
    // "//localhost/tmp/a" leaves "/tmp/a". With no slash after the host nothing is left, and the
    // next check refuses the URL.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::unexpected(refused);

  std::string path;
  std::size_t start = 1;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    // Splitting comes before decoding, so "%2F" turns up inside a segment instead of passing as a
    // separator. "/My%20Files/a.pdf" becomes "/My Files/a.pdf".
    auto segment = percent_decoded(rest.substr(start, slash - start));
    // A decoded slash or NUL would make a different path than the URL names.
    if (!segment || segment->find('/') != std::string::npos || segment->find('\0') != std::string::npos)
      return std::unexpected(refused);
    path += '/';
    path += *segment;
    start = slash + 1;
  }
  return fs::path(path);
}

std::expected<void, Error> write_file_atomically(const fs::path& target, std::string_view bytes,
                                                 const BeforeRename& before_rename) {
  // The temporary file sits in the target's folder because rename cannot cross filesystems. The
  // UUID keeps two saves to the same target apart.
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + new_uuid_v4() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(save_failed(errno));  // nothing of ours to remove

  // Usable only while the descriptor is open and the temporary name still exists, that is, up to a
  // failed rename.
  auto fail = [&](int error_number) -> std::expected<void, Error> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(save_failed(error_number));
  };
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at offset 4
  // with 6 left. Empty input skips the loop and gives an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // A return of 0 sets no errno and would repeat forever, so it is reported as an I/O error.
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename, or a crash could leave the target's name on a
  // file with missing contents.
  if (::fsync(fd) != 0) return fail(errno);
  // An empty std::function has to be skipped, since calling it would throw.
  if (before_rename) before_rename(temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  ::close(fd);
  // The rename itself reaches the disk with the folder; the file is already whole either way.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<SaveExportFileResult, Error> save_export_file_to_path(const SaveExportFileRequest& request,
                                                                    const std::optional<fs::path>& path,
                                                                    const BeforeRename& before_rename) {
  // Tested first, so a cancelled save is reported as such even when the format or the bytes are
  // bad.
  if (!path) return SaveExportFileResult{true, std::nullopt};
  if (!is_export_format(request.format)) return std::unexpected(Error(ErrorCode::unsupported_export_format));
  const auto bytes = decode_base64(request.bytes);
  if (!bytes) return std::unexpected(Error(ErrorCode::export_bytes_not_base64));
  // A relative path would depend on the working directory. "/" is absolute but has an empty
  // relative part, so it names no file.
  if (!path->is_absolute() || path->relative_path().empty())
    return std::unexpected(Error(ErrorCode::export_path_no_parent));
  const std::string name = path->filename().string();
  // The system reads a path up to its first NUL: the file written would not be the one answered.
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name) ||
      path->native().find('\0') != std::string::npos)
    return std::unexpected(Error(ErrorCode::export_file_name_invalid));
  if (auto written = write_file_atomically(*path, *bytes, before_rename); !written)
    return std::unexpected(std::move(written.error()));
  // Only the file name was checked for UTF-8; a folder above it may hold other bytes, so the
  // answered text can differ from the real path there.
  return SaveExportFileResult{false, lossy_utf8(path->string())};
}

std::expected<SaveExportFileResult, Error> save_export_file(SaveDialog& dialog, const SaveExportFileRequest& request) {
  if (!is_export_format(request.format)) return std::unexpected(Error(ErrorCode::unsupported_export_format));
  const auto choice = dialog.save(SaveDialogOptions{proposed_export_name(request.suggestedName, request.format),
                                                    "Export", {request.format}});
  std::optional<fs::path> path;
  // No answer leaves the path empty, which the last call turns into a cancelled result. An answer
  // that is no usable path ends the save with an error instead.
  if (choice) {
    auto chosen = path_of_choice(*choice);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    path = std::move(*chosen);
  }
  return save_export_file_to_path(request, path);
}

}  // namespace nolvex::commands
