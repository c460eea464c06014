/*
 * Checks an uploaded file and keeps it on disk for as long as one object lives. Decoding and type
 * detection work on text alone; TempSampleFile::create repeats the size check, settles the type,
 * then builds a name and writes the bytes. Ownership passes to the object as soon as the file is
 * open, so its destructor covers failed writes as well as finished jobs.
 */
#include "commands/sample_files.hpp"

#include "base/os_error.hpp"
#include "commands/base64.hpp"
#include "worker/temp_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace nolvex::commands {
namespace {

constexpr std::size_t kMaxStem = 64;

// Shared by all threads; together with the process id it keeps names apart when two uploads have
// the same job id.
std::atomic<std::uint64_t> temp_file_counter{0};

struct KnownType {
  SampleFileType type;
  std::string_view extension;
  std::string_view media_type;
};
// Both lookups below read this table, so a new SampleFileType needs a row here; without one its
// name would be empty and its file would end in a bare dot.
constexpr KnownType kKnownTypes[] = {
    {SampleFileType::pdf, "pdf", "application/pdf"},
    {SampleFileType::docx, "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {SampleFileType::pptx, "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The part after the last '.' of the last path component; nothing for "notes" or ".pdf".
std::string_view extension_of(std::string_view file_name) {
  const auto slash = file_name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = last.rfind('.');
  // "a.tar.gz" gives "gz". A dot in a folder name does not count, since only the last component is
  // searched: "v1.2/notes" gives nothing.
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

Error write_failed(int error_number) {
  return Error(ErrorCode::sample_temp_write_failed, "sample_temp_write_failed: " + os_error_text(error_number));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call is repeated with the same bytes. A short write is no failure either: if
    // 4 of 10 bytes were taken, the loop goes on with the remaining 6.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, Error> decode_sample_bytes(std::string_view base64) {
  if (base64.size() > kMaxSampleBase64) return std::unexpected(Error(ErrorCode::sample_file_too_large));
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(Error(ErrorCode::sample_file_invalid_encoding));
  // Needed besides the text limit: 20,971,524 characters without padding decode to 15,728,643
  // bytes, 3 over the limit.
  if (bytes->size() > kMaxSampleBytes) return std::unexpected(Error(ErrorCode::sample_file_too_large));
  return std::move(*bytes);
}

std::string_view sample_file_type_name(SampleFileType type) {
  for (const auto& known : kKnownTypes)
    if (known.type == type) return known.extension;
  return {};
}

std::expected<SampleFileType, Error> sample_file_type(std::string_view file_name, std::string_view media_type) {
  const std::string_view extension = extension_of(file_name);
  for (const auto& known : kKnownTypes) {
    if (!ascii_equal_ignoring_case(extension, known.extension)) continue;
    if (media_type.empty() || media_type == "application/octet-stream" || media_type == known.media_type)
      return known.type;
    // Extensions in the table are unique, so once one matched with a foreign media type no later
    // row can fit.
    break;
  }
  return std::unexpected(Error(ErrorCode::unsupported_sample_file_type));
}

std::string sample_file_stem(std::string_view job_id) {
  std::string stem;
  for (char c : job_id) {
    if (stem.size() == kMaxStem) break;
    // Dropping separators and dots keeps the id from steering the path: "../a_b-1" becomes "ab-1".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') stem += c;
  }
  return stem.empty() ? std::string("job") : stem;
}

std::expected<TempSampleFile, Error> TempSampleFile::create(std::string_view job_id, std::string_view file_name,
                                                            std::string_view media_type, std::string_view bytes) {
  if (bytes.size() > kMaxSampleBytes) return std::unexpected(Error(ErrorCode::sample_file_too_large));
  auto type = sample_file_type(file_name, media_type);
  if (!type) return std::unexpected(std::move(type.error()));
  const std::uint64_t counter = temp_file_counter.fetch_add(1);
  auto folder = worker::private_temp_folder();
  if (!folder) {
    // Only a failure to provide the folder counts as a failed sample write; other errors keep
    // their text under the worker code.
    if (folder.error().code == worker::ErrorCode::temp_folder_failed)
      return std::unexpected(Error(ErrorCode::sample_temp_write_failed, "sample_temp_write_failed: " + folder.error().text));
    return std::unexpected(Error(ErrorCode::worker, std::move(folder.error().text)));
  }
  const std::string name = "nolvex-sample-" + sample_file_stem(job_id) + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter) + "." + std::string(sample_file_type_name(*type));
  std::filesystem::path path = *folder / name;

  // O_EXCL makes the open fail if the name already exists, so an existing file is never
  // overwritten or later unlinked by this object. O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(write_failed(errno));
  // From here the object owns the file: every failure below removes it on the way out.
  TempSampleFile file(std::move(path), *type);
  const bool written = write_all(fd, bytes);
  // Saved before close, which may overwrite errno.
  const int write_errno = errno;
  // close runs in either case, but its error is reported only if the write succeeded; otherwise
  // the earlier write error is the one returned.
  if (::close(fd) != 0 && written) return std::unexpected(write_failed(errno));
  if (!written) return std::unexpected(write_failed(write_errno));
  return file;
}

TempSampleFile::TempSampleFile(TempSampleFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), type_(other.type_) {}

TempSampleFile::~TempSampleFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace nolvex::commands
