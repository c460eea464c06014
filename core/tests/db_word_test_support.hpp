// A word-bank database for the word suites: a real file opened as start-up does, seeded either with a small
// built-in list whose levels and ranks are known or with the shipped list, plus helpers to look at rows.
#pragma once

#include "db/database.hpp"
#include "db/word_bank.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nolvex::db::testing {

// Five built-in words: book and apple and cat ranked (301, 302, 303), river and zone unranked.
inline constexpr std::string_view kSmallList = R"([
  {"english": "book", "translations": ["ספר", "ספרון"], "cefr": "A2", "rank": 301},
  {"english": "apple", "translations": ["תפוח"], "cefr": "A1", "rank": 302},
  {"english": "cat", "translations": ["חתול"], "cefr": "B1", "rank": 303},
  {"english": "river", "translations": ["נהר", "יאור"], "cefr": "B2", "rank": null},
  {"english": "zone", "translations": ["אזור"], "cefr": "C1", "rank": null}
]
)";

inline Connection open_or_throw(const fs::path& path, std::optional<std::string_view> list) {
  OpenOptions options;
  if (list) options.word_list = *list;
  auto c = open_database(path, options);
  if (!c) throw std::runtime_error(c.error().text);
  return std::move(*c);
}

class WordBankDb {
 public:
  // The small list by default; std::nullopt seeds the shipped list.
  explicit WordBankDb(std::optional<std::string_view> list = kSmallList)
      : db(open_or_throw(dir / "nolvex.sqlite3", list)) {}

  TempDir dir;
  DbState db;

  // Runs f(Connection&) under the lock, for fixtures and inspection.
  template <class F>
  auto raw(F&& f) {
    auto g = db.lock();
    if (!g) throw std::runtime_error(g.error());
    return f(**g);
  }

  void sql(const std::string& text) {
    raw([&](Connection& c) {
      run_sql(c, text);
      return 0;
    });
  }

  std::int64_t count(const std::string& text) {
    return raw([&](Connection& c) { return testing::count(c, text); });
  }

  // The id of the built-in word with this key.
  std::string builtin(std::string_view key) {
    return raw([&](Connection& c) {
      auto id = c.query_value<std::string>("SELECT id FROM wb_words WHERE account_id IS NULL AND english_key = ?1",
                                           {key});
      if (!id) throw std::runtime_error("no built-in word " + std::string(key));
      return *id;
    });
  }

  // Adds an own word and answers its id.
  std::string own(std::string_view account, std::string_view english, std::vector<std::string> translations = {"x"}) {
    auto r = add_word(db, account, english, translations);
    if (!r) throw std::runtime_error(r.error().text);
    EXPECT_FALSE(r->collision) << english;
    return r->row.id;
  }

  std::int64_t own_words() { return count("SELECT COUNT(*) FROM wb_words WHERE account_id IS NOT NULL"); }
  std::int64_t state_rows() { return count("SELECT COUNT(*) FROM wb_word_state"); }
};

inline std::vector<std::string> ids_of(const std::vector<WordBankRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

inline std::vector<std::string> english_of(const std::vector<WordBankRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.english);
  return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Leaves the lock poisoned, as an operation that ended by an exception does.
inline void poison(DbState& db) {
  try {
    (void)with_db(db, [](Connection&) -> std::expected<int, std::string> { throw std::runtime_error("fault"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace nolvex::db::testing
