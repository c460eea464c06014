/*
 * Checks three separate pieces by table rows and direct calls: the text functions for white space,
 * lower-casing and counting, a lock that refuses entry after an exception, and the shape of
 * generated version 4 ids.
 */
#include "base/poison_lock.hpp"
#include "base/uuid.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

using namespace nolvex;

TEST(Text, NormalizeEnglish) {
  struct Case {
    const char* in;
    const char* display;
    const char* key;
  };
  // Lower-casing looks at position and can lengthen the text: the last sigma of ΣΑΣ becomes the
  // word-final ς, and İ becomes i followed by U+0307.
  const Case cases[] = {
      {"  The\u00A0Cat \t SAT ", "The Cat SAT", "the cat sat"},
      {"ΣΑΣ", "ΣΑΣ", "σας"},
      {"\u3000ice\u2028cream\u205F", "ice cream", "ice cream"},
      {"  \t ", "", ""},
      {"İstanbul", "İstanbul", "i\u0307stanbul"},
      {"a\u200Bb", "a\u200Bb", "a\u200Bb"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    auto n = text::normalize_english(c.in);
    EXPECT_EQ(n.display, c.display) << c.in;
    EXPECT_EQ(n.english_key, c.key) << c.in;
  }
}

TEST(Text, BlankTrimAndCounts) {
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_TRUE(text::is_blank(" \u00A0\u3000\n"));
  EXPECT_FALSE(text::is_blank(" x "));
  EXPECT_EQ(text::trim("\u2003 a b \u00A0"), "a b");
  EXPECT_EQ(text::trim("\u00A0"), "");
  // In UTF-16 a and é take one unit each and 😀 a surrogate pair: 1 + 1 + 2 = 4.
  EXPECT_EQ(text::count_code_points("aé😀"), 3u);
  EXPECT_EQ(text::count_utf16_units("aé😀"), 4u);
  EXPECT_TRUE(text::is_valid_utf8("aé😀"));
  EXPECT_FALSE(text::is_valid_utf8("a\xff"));
}

TEST(PoisonLock, ExceptionInsidePoisonsForLaterLockers) {
  PoisonLock<int> lock(1);
  auto ok = lock.with([](int& v) -> std::expected<int, std::string> { return ++v; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  // The exception still reaches the caller, and the lock stays poisoned for whoever comes next.
  EXPECT_THROW(lock.with([](int&) -> std::expected<int, std::string> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  auto after = lock.with([](int& v) -> std::expected<int, std::string> { return v; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  // An ordinary error return does not poison.
  PoisonLock<int> other(0);
  auto err = other.with([](int&) -> std::expected<int, std::string> { return std::unexpected("no"); });
  EXPECT_FALSE(err);
  EXPECT_FALSE(other.poisoned());
}

TEST(Uuid, VersionFourLowerCase) {
  // The fixed 4 is the version digit; [89ab] is the variant, whose top two bits are 10.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}
