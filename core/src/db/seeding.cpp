/*
 * Fills the shared word table from a JSON list, adding missing words and giving levels and ranks
 * to older rows that have no level. seed_words parses the list first, by the fast reader or else
 * the general one, then compares it with the table and stops early when nothing seems to be
 * missing. Otherwise insert_all goes through the whole list in one transaction. Running it again
 * is harmless, because words already present are ignored and only rows without a level are
 * updated.
 */
#include "db/seeding.hpp"

#include "base/uuid.hpp"
#include "db/builtin_words.hpp"
#include "text/text.hpp"

#include <optional>

namespace nolvex::db {

NOLVEX_JSON_RECORD(SeedWord,
      json::required("english", &SeedWord::english),
      json::required("translations", &SeedWord::translations),
      json::optional("cefr", &SeedWord::cefr),
      json::optional("rank", &SeedWord::rank))

namespace {

// Reads a list of the shipped shape straight from its text: objects holding only the four keys, each at
// most once, plain strings without escapes, ranks as plain integers, null for a missing level or rank. The
// list is read at every start and this is several times faster than building a document first. Anything
// else stops it, and the general reader then reads the text and words its error, so both always agree.
class ShippedListReader {
 public:
  explicit ShippedListReader(std::string_view text) : s_(text) {}

  // Answers the whole list or nothing: a failure at any element discards the words read so far. A
  // trailing comma fails too, since another element must then follow.
  std::optional<std::vector<SeedWord>> read() {
    std::vector<SeedWord> words;
    if (!punct('[')) return std::nullopt;
    if (!punct(']')) {
      do {
        words.emplace_back();
        if (!element(words.back())) return std::nullopt;
      } while (punct(','));
      if (!punct(']')) return std::nullopt;
    }
    // Only white space may follow the closing bracket; any other text sends the list to the
    // general reader.
    space();
    if (i_ != s_.size()) return std::nullopt;
    return words;
  }

 private:
  // Each key has its own bit in seen, so a repeated key is refused. An object with english,
  // translations and rank ends with 1 + 2 + 8 = 11, and 11 & 3 is 3, so both required keys were
  // there. One with only english and cefr ends with 5, and 5 & 3 is 1, so it is refused.
  bool element(SeedWord& w) {
    if (!punct('{')) return false;
    unsigned seen = 0;
    do {
      std::string_view key;
      if (!string(key) || !punct(':')) return false;
      unsigned bit;
      if (key == "english") {
        bit = 1;
        std::string_view v;
        if ((seen & bit) || !string(v)) return false;
        w.english = v;
      } else if (key == "translations") {
        bit = 2;
        if ((seen & bit) || !punct('[')) return false;
        if (!punct(']')) {
          do {
            std::string_view v;
            if (!string(v)) return false;
            w.translations.emplace_back(v);
          } while (punct(','));
          if (!punct(']')) return false;
        }
      } else if (key == "cefr") {
        bit = 4;
        if (seen & bit) return false;
        // A null leaves the optional unset, the same as when the key is absent.
        if (!literal_null()) {
          std::string_view v;
          if (!string(v)) return false;
          w.cefr = std::string(v);
        }
      } else if (key == "rank") {
        bit = 8;
        if (seen & bit) return false;
        if (!literal_null()) {
          std::int64_t v;
          if (!integer(v)) return false;
          w.rank = v;
        }
      } else {
        return false;
      }
      seen |= bit;
    } while (punct(','));
    return punct('}') && (seen & 3) == 3;
  }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool punct(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal_null() {
    space();
    // i_ never passes the end of the text, so substr cannot throw; near the end it gives a shorter
    // piece that does not match.
    if (s_.substr(i_, 4) == "null") {
      i_ += 4;
      return true;
    }
    return false;
  }
  // A string without escapes or control characters, in well-formed UTF-8.
  bool string(std::string_view& out) {
    // On success out points into the list text and i_ stands after the closing quote. Callers copy
    // the view into the word, so the words do not depend on the text afterwards.
    if (!punct('"')) return false;
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20 || c == '\\') return false;
      ++i_;
    }
    if (i_ == s_.size()) return false;
    out = s_.substr(start, i_ - start);
    ++i_;
    return text::is_valid_utf8(out);
  }
  // -?(0|[1-9][0-9]*), short enough to fit without checks; no fraction or exponent.
  bool integer(std::int64_t& out) {
    space();
    const bool negative = i_ < s_.size() && s_[i_] == '-';
    if (negative) ++i_;
    const std::size_t start = i_;
    std::int64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') v = v * 10 + (s_[i_++] - '0');
    const std::size_t digits = i_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && s_[start] == '0')) return false;
    // Without this, 12.5 would be read as 12 and fail only at the point; a number in such a form
    // is left to the general reader.
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    out = negative ? -v : v;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::vector<SeedWord>> read_seed_words(std::string_view list_text) {
  if (auto words = ShippedListReader(list_text).read()) return std::move(*words);
  return read_stored<std::vector<SeedWord>>(list_text);
}

std::vector<std::string> clean_translations(const std::vector<std::string>& translations) {
  std::vector<std::string> out;
  out.reserve(translations.size());
  for (const auto& t : translations) {
    const std::string_view trimmed = text::trim(t);
    // Entries that are blank after trimming are dropped, so a word whose translations are all
    // blank comes back with an empty list, which insert_all takes as a reason to skip it.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

Status seed_nolvex_words(Connection& conn) { return seed_words(conn, BUILTIN_WORDS_JSON); }

namespace {

Status insert_all(Connection& conn, const std::vector<SeedWord>& words) {
  auto insert = conn.prepare(
      "INSERT OR IGNORE INTO wb_words (id, account_id, english, english_key, translations_json, source, cefr, "
      "ngsl_rank) VALUES (?1, NULL, ?2, ?3, ?4, 'nolvex', ?5, ?6)");
  if (!insert) return std::unexpected(sql_error(insert.error()));
  auto backfill = conn.prepare(
      "UPDATE wb_words SET cefr = ?2, ngsl_rank = ?3 WHERE english_key = ?1 AND account_id IS NULL AND cefr IS NULL");
  if (!backfill) return std::unexpected(sql_error(backfill.error()));

  // One id per list entry is made up front. Skipped words take none and ignored inserts use theirs
  // up, so next_id cannot run past the end.
  const std::vector<std::string> ids = new_uuids_v4(words.size());
  std::size_t next_id = 0;
  for (const SeedWord& word : words) {
    const auto normalized = text::normalize_english(word.english);
    const auto translations = clean_translations(word.translations);
    if (normalized.display.empty() || translations.empty()) continue;
    const std::string translations_json = json::to_text(translations);
    const std::string& id = ids[next_id++];
    // An insert that conflicts with an existing row is ignored and reports 0 changed rows, not an
    // error; that count decides whether the backfill runs.
    auto inserted =
        insert->execute({id, normalized.display, normalized.english_key, translations_json, word.cefr, word.rank});
    if (!inserted) return std::unexpected(sql_error(inserted.error()));
    // A row inserted just now holds the entry's level and rank already: the backfill could change nothing.
    if (*inserted == 1) continue;
    // Touches only shared rows that have no level yet, so a level already stored is not
    // overwritten and words belonging to an account stay as they are.
    if (auto r = backfill->execute({normalized.english_key, word.cefr, word.rank}); !r)
      return std::unexpected(sql_error(r.error()));
  }
  return {};
}

}  // namespace

Status seed_words(Connection& conn, std::string_view list_text) {
  // Parsed before the database is touched, so a malformed list changes nothing.
  auto words = read_seed_words(list_text);
  if (!words) return std::unexpected(std::move(words.error()));

  auto count = conn.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM wb_words WHERE account_id IS NULL AND source = 'nolvex'");
  if (!count) return std::unexpected(sql_error(count.error()));
  auto lacks_level = conn.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM wb_words WHERE account_id IS NULL AND source = 'nolvex' AND cefr IS NULL)");
  if (!lacks_level) return std::unexpected(sql_error(lacks_level.error()));
  // Both conditions are needed: the count shows whether words may be missing, the second query
  // whether old rows still wait for a level. With 100 entries and 100 stored rows, one row without
  // a level is enough to start the pass. Entries that insert_all skips can keep the count below
  // the list's size, and then the pass simply runs again.
  if (*count >= static_cast<std::int64_t>(words->size()) && *lacks_level == 0) return {};

  // One transaction for the whole list, so an error part way leaves no half-filled table.
  return transact(conn, [&](Connection& c) { return insert_all(c, *words); });
}

}  // namespace nolvex::db
