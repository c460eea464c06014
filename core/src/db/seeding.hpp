// The built-in word list and the seeding that adds its words to wb_words at every open. The seeding only
// adds missing built-in words and fills the level and rank of built-in words that have none; it never
// deletes a word or changes a word's text or translations.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// One element of the list.
struct SeedWord {
  std::string english;
  std::vector<std::string> translations;
  std::optional<std::string> cefr;
  std::optional<std::int64_t> rank;

  static const json::Record<SeedWord>& json_record();
  bool operator==(const SeedWord&) const = default;
};

// The list text read into its elements; the JSON reader's message on failure.
Result<std::vector<SeedWord>> read_seed_words(std::string_view list_text);

// Each text trimmed of white space, empty ones dropped; order and repeats kept.
std::vector<std::string> clean_translations(const std::vector<std::string>& translations);

// Seeds from BUILTIN_WORDS_JSON.
Status seed_nolvex_words(Connection& conn);
// Seeds from the given list text.
Status seed_words(Connection& conn, std::string_view list_text);

}  // namespace nolvex::db
