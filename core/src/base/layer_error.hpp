// The shape of every layer's error: a code the caller can branch on and the exact text the page is shown.
// A layer declares its enum class of codes (one of them `poisoned`), a fixed_text(Code) for the codes whose
// text never changes (found by argument-dependent lookup), and `using Error = LayerError<Code>`.
#pragma once

#include "base/poison_lock.hpp"

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace nolvex {

template <class Code>
struct LayerError {
  Code code;
  std::string text;

  LayerError(Code c, std::string t) : code(c), text(std::move(t)) {}
  // With the code's fixed text.
  explicit LayerError(Code c) : code(c), text(fixed_text(c)) {}
  // A lock left poisoned, as PoisonLock reports it.
  LayerError(PoisonedLock) : code(Code::poisoned), text(kPoisonedLockText) {}

  bool operator==(const LayerError&) const = default;
  // Compares the text, which is what the page sees.
  bool operator==(std::string_view other) const { return text == other; }

  friend std::ostream& operator<<(std::ostream& out, const LayerError& error) { return out << error.text; }
};

// One line of a layer's table of fixed texts.
template <class Code>
struct CodeText {
  Code code;
  std::string_view text;
};

// The code's text in the table; "" for a code whose text comes from elsewhere.
template <class Code, std::size_t N>
constexpr std::string_view text_in(const std::array<CodeText<Code>, N>& table, Code code) {
  for (const auto& entry : table)
    if (entry.code == code) return entry.text;
  return {};
}

}  // namespace nolvex
