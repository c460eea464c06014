// Uploaded sample and material files: their Base64 text decoded within the upload limits, their kind read
// from the name and media type, and the private temporary copy the worker reads while one job runs.
#pragma once

#include "commands/error.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nolvex::commands {

// 15 MiB of content, and the Base64 length of exactly that much plus 4.
inline constexpr std::size_t kMaxSampleBytes = 15'728'640;
inline constexpr std::size_t kMaxSampleBase64 = 20'971'524;

// The content, or sample_file_too_large (a text over its limit is refused before decoding) or
// sample_file_invalid_encoding (anything but canonical padded standard Base64).
std::expected<std::string, Error> decode_sample_bytes(std::string_view base64);

enum class SampleFileType { pdf, docx, pptx };

// "pdf", "docx" or "pptx": the payload's `fileType` and the file's extension.
std::string_view sample_file_type_name(SampleFileType type);

// The kind by the extension of the name's last component (ASCII letter case ignored) and a media type
// that is the kind's own, empty or "application/octet-stream" (exact); unsupported_sample_file_type else.
std::expected<SampleFileType, Error> sample_file_type(std::string_view file_name, std::string_view media_type);

// The job id's first 64 ASCII letters, digits and '-', the rest skipped; "job" when none is left.
std::string sample_file_stem(std::string_view job_id);

// One uploaded file as a file of its own, owner-only, in the core's private temporary folder, named
// "nolvex-sample-{stem}-{pid}-{counter}.{ext}". It exists from create() until the object ends, which
// removes it whatever became of the job.
class TempSampleFile {
 public:
  static std::expected<TempSampleFile, Error> create(std::string_view job_id, std::string_view file_name,
                                                     std::string_view media_type, std::string_view bytes);

  TempSampleFile(TempSampleFile&& other) noexcept;
  TempSampleFile& operator=(TempSampleFile&&) = delete;
  TempSampleFile(const TempSampleFile&) = delete;
  ~TempSampleFile();

  const std::filesystem::path& path() const { return path_; }
  SampleFileType type() const { return type_; }

 private:
  TempSampleFile(std::filesystem::path path, SampleFileType type) : path_(std::move(path)), type_(type) {}
  std::filesystem::path path_;  // empty once moved from
  SampleFileType type_;
};

}  // namespace nolvex::commands
