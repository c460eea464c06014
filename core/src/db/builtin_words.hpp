// The built-in English word list (core/data/builtin_words.json), compiled in at build time.
#pragma once

#include <string_view>

namespace nolvex::db {

extern const std::string_view BUILTIN_WORDS_JSON;

}  // namespace nolvex::db
