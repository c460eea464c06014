// The study material the worker extracts from an uploaded file, and its check. The record refuses keys it
// does not declare.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "authoring/error.hpp"
#include "json/record.hpp"

namespace nolvex::authoring {

struct PreparedMaterialShape {
  std::string text;  // not blank, at most 50,000 code points
  bool truncated = false;
  static const json::Record<PreparedMaterialShape>& json_record();
};

inline constexpr std::size_t kMaxMaterialText = 50000;

// Nothing when the value reads as prepared material whose text is within its limits.
std::expected<void, Error> validate_prepared_material(const json::Value& value);

}  // namespace nolvex::authoring
