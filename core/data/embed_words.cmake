# Writes a C++ source that holds a text file as one string literal: cmake -DIN=file -DOUT=source -P this.
file(READ "${IN}" content)
set(delimiter "nolvex_words")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the literal's closing delimiter")
endif()
file(WRITE "${OUT}.tmp"
"// Generated at build time from ${IN}; edit that file instead.
#include \"db/builtin_words.hpp\"

namespace nolvex::db {
namespace {
constexpr char kWords[] = R\"${delimiter}(${content})${delimiter}\";
}  // namespace

const std::string_view BUILTIN_WORDS_JSON(kWords, sizeof(kWords) - 1);

}  // namespace nolvex::db
")
file(RENAME "${OUT}.tmp" "${OUT}")
