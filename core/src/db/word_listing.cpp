#include "db/word_listing.hpp"

#include "db/row_memo.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(WordBankList,
      json::required("rows", &WordBankList::rows),
      json::required("total", &WordBankList::total))

NOLVEX_JSON_RECORD(WordBankQuery,
      json::required("accountId", &WordBankQuery::account_id),
      json::required("filter", &WordBankQuery::filter),
      json::required("search", &WordBankQuery::search),
      json::required("offset", &WordBankQuery::offset),
      json::required("limit", &WordBankQuery::limit),
      json::optional("weekKey", &WordBankQuery::week_key),
      json::optional("levels", &WordBankQuery::levels),
      json::optional("sort", &WordBankQuery::sort),
      json::optional("afterId", &WordBankQuery::after_id))

NOLVEX_JSON_RECORD(WordKey,
      json::required("id", &WordKey::id),
      json::required("english_key", &WordKey::english_key),
      json::required("source", &WordKey::source))

namespace {

// The level clause is built from these literals only: the caller's text is compared, never copied.
constexpr std::array<std::string_view, 6> kLevelLiterals{"'A1'", "'A2'", "'B1'", "'B2'", "'C1'", "'C2'"};

const std::string_view* level_literal(std::string_view level) {
  for (const auto& literal : kLevelLiterals)
    if (literal.substr(1, 2) == level) return &literal;
  return nullptr;
}

struct FilterFragment {
  std::string_view name;
  std::string_view condition;
  // The condition for a word the account has no state row for (every s column NULL); null when no such
  // word passes. The weekly-set test reads JSON, whose errors must come where they always did: that filter
  // is left to the plain form.
  const char* without_state;
  bool without_state_own_only = false;  // without_state is w.source = 'user'
  int state_flag = -1;  // for a word with a state row, the kept flag of condition (-1: only without_state)
};
constexpr std::array<FilterFragment, 6> kFilters{{
    {"all", "1 = 1", "1 = 1"},
    {"mine", "w.source = 'user'", "w.source = 'user'", true},
    {"week",
     "EXISTS (SELECT 1 FROM wb_weekly_sets ws, json_each(ws.word_ids_json) selected "
     "WHERE ws.account_id = ?1 AND ws.week_key = ?3 AND selected.value = w.id)",
     nullptr},
    {"learned", "COALESCE(s.learned, 0) = 1", nullptr, false, 0},
    {"not_learned", "COALESCE(s.learned, 0) = 0", "1 = 1", false, 1},
    {"needs_practice", "COALESCE(s.needs_practice, 0) = 1", nullptr, false, 2},
}};

// The row id closes every order, so rows that tie on the visible keys still have one fixed place.
constexpr std::string_view kAlphaOrder = "w.english_key, w.id";
constexpr std::string_view kFrequencyOrder = "w.ngsl_rank IS NULL, w.ngsl_rank, w.english_key, w.id";

// After the anchor word (?6) in each order: the same terms compared as a row value. An unranked rank takes 0
// on both sides, where the term before it has already told ranked and unranked apart.
constexpr std::string_view kAfterAlpha =
    "(w.english_key, w.id) > (SELECT a.english_key, a.id FROM wb_words a WHERE a.id = ?6)";
constexpr std::string_view kAfterFrequency =
    "(w.ngsl_rank IS NULL, COALESCE(w.ngsl_rank, 0), w.english_key, w.id) > "
    "(SELECT a.ngsl_rank IS NULL, COALESCE(a.ngsl_rank, 0), a.english_key, a.id FROM wb_words a WHERE a.id = ?6)";

constexpr std::string_view kSearch =
    "(instr(w.english_key, ?2) > 0 OR instr(lower(COALESCE(s.translations_override_json, w.translations_json)), "
    "?2) > 0)";

// What one listing call asks for, once its arguments have passed their checks. The condition takes ?1 the
// account and ?2 the search key, and ?3 the week key only where the filter names it.
struct Query {
  std::string_view account_id;
  std::string search_key;
  Param week;
  std::int64_t offset;
  std::int64_t limit;
  const FilterFragment* filter;
  std::string level_clause;
  std::vector<std::string_view> levels;  // the codes level_clause names; empty restricts nothing
  bool frequency;
  std::string condition;  // the whole WHERE condition over w and the LEFT JOINed s
  const std::optional<std::string>& after_id;
  bool may_keep;  // the caller has written nothing uncommitted: the listing reads the committed state

  bool names_week() const { return filter->name == "week"; }
  std::string_view order() const { return frequency ? kFrequencyOrder : kAlphaOrder; }
  std::string_view after() const { return frequency ? kAfterFrequency : kAfterAlpha; }
};

using Listed = Result<WordBankList>;

// The plain form: a COUNT over the condition, then the page through ORDER BY, LIMIT and OFFSET. It reads
// every visible word twice and looks each one's state row up twice.
Listed count_then_page(Connection& conn, const Query& q) {
  const std::string count = "SELECT COUNT(*) " + std::string(WORD_STATE_JOIN) + "\nWHERE " + q.condition;
  auto total = q.names_week() ? conn.query_value<std::int64_t>(count, {q.account_id, q.search_key, q.week})
                              : conn.query_value<std::int64_t>(count, {q.account_id, q.search_key});
  if (!total) return std::unexpected(sql_error(total.error()));

  const std::string select = "SELECT " + std::string(WORD_COLUMNS) + "\n" + std::string(WORD_STATE_JOIN) +
                             "\nWHERE " + q.condition;
  const std::string page = "\nORDER BY " + std::string(q.order()) + "\nLIMIT ?4 OFFSET ?5";
  auto rows = q.after_id ? conn.query_rows(select + "\n  AND " + std::string(q.after()) + page,
                                           {q.account_id, q.search_key, q.week, q.limit, q.offset, *q.after_id},
                                           parse_word_bank_row)
                         : conn.query_rows(select + page, {q.account_id, q.search_key, q.week, q.limit, q.offset},
                                           parse_word_bank_row);
  if (!rows) return std::unexpected(sql_error(rows.error()));
  return WordBankList{std::move(*rows), *total};
}

// ---- instr, over a text as it stands or folded ----

bool continues_character(unsigned char c) { return (c & 0xC0) == 0x80; }

template <bool Fold>
unsigned char folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return Fold && u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// A search key, prepared once per run of a statement.
struct Needle {
  explicit Needle(std::string_view key) : text(key) {
    // Folding turns only A to Z into other bytes (a to z), so any byte but a to z is the fold of itself
    // alone, and the search can look for it directly.
    for (std::size_t i = text.size(); i-- > 0;) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 'a' || c > 'z') {
        self_folding = i;
        break;
      }
    }
  }
  std::string text;
  std::size_t self_folding = std::string::npos;  // the last byte that only folds from itself
};

template <bool Fold>
bool matches_at(const char* at, std::string_view needle) {
  for (std::size_t j = 0; j < needle.size(); ++j)
    if (folded<Fold>(at[j]) != static_cast<unsigned char>(needle[j])) return false;
  return true;
}

// instr(haystack, needle) > 0 over two texts; with Fold, over lower(haystack), lower being SQLite's own
// without ICU: the bytes A to Z become a to z, nothing else changes. instr tries the needle at the first
// byte and wherever a UTF-8 character starts; a needle whose first byte continues a character can so only
// match at the start, and any other needle wherever its bytes occur (its first byte starts a character).
template <bool Fold>
bool instr_finds(std::string_view haystack, const Needle& n) {
  const std::string_view needle = n.text;
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  const char* const h = haystack.data();
  if (continues_character(static_cast<unsigned char>(needle[0]))) return matches_at<Fold>(h, needle);
  const std::size_t last_start = haystack.size() - needle.size();
  const std::size_t anchor = Fold ? n.self_folding : needle.size() - 1;
  if (anchor != std::string::npos) {
    // Look for the anchor byte where some start would put it, and try the start it belongs to.
    const char* const end = h + last_start + anchor + 1;
    for (const char* q = h + anchor;
         (q = static_cast<const char*>(std::memchr(q, needle[anchor], static_cast<std::size_t>(end - q))));
         ++q)
      if (matches_at<Fold>(q - anchor, needle)) return true;
    return false;
  }
  // Every byte is a letter a to z, the fold of itself and of its capital: the bytes c with c | 0x20 == it.
  const auto first = static_cast<unsigned char>(needle[0]);
  for (std::size_t p = 0; p <= last_start; ++p)
    if ((static_cast<unsigned char>(h[p]) | 0x20) == first && matches_at<Fold>(h + p, needle)) return true;
  return false;
}

// ---- The one-pass form ----
//
// Most words have no state row for the account, and for those the condition depends on w alone. So instead
// of looking a state row up for every word, the listing reads
//   1. the account's state rows with their words (few), deciding the condition for each in SQL, and
//   2. the visible words that pass the condition as it stands without a state row, in one scan without the
//      join, skipping the words of step 1;
// counts what passes, keeps the first offset + limit in the listing order, and reads the page's rows by row
// id, ordered by SQL again. Every word of the listing passes in exactly one of the two steps, so rows and
// total are those of the plain form.

// The row a step stands on, offered for the page: rowid, english_key, id and, for the frequency order,
// ngsl_rank in columns 0 to 3. Its values are compared as SQLite orders them for the storage classes the
// table holds (text under BINARY collation, integer or NULL ranks); a value of another class makes the
// listing fall back to the plain form. The id is read only when a comparison gets that far.
class ScanRow {
 public:
  ScanRow(sqlite3_stmt* st, bool frequency) : st_(st), frequency_(frequency) {}

  // False when the key or the rank has a class the comparison does not model.
  bool read() {
    if (sqlite3_column_type(st_, 1) != SQLITE_TEXT) return false;
    key = text(1);
    if (!frequency_) return true;
    switch (sqlite3_column_type(st_, 3)) {
      case SQLITE_NULL:
        unranked = true;
        return true;
      case SQLITE_INTEGER:
        unranked = false;
        rank = sqlite3_column_int64(st_, 3);
        return true;
      default:
        return false;
    }
  }

  std::int64_t rowid() const { return sqlite3_column_int64(st_, 0); }
  std::optional<std::string_view> id() const {
    if (sqlite3_column_type(st_, 2) != SQLITE_TEXT) return std::nullopt;
    return text(2);
  }

  bool unranked = false;
  std::int64_t rank = 0;
  std::string_view key;

 private:
  std::string_view text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i))};
  }

  sqlite3_stmt* st_;
  bool frequency_;
};

// A word's place in the listing order.
struct Place {
  bool unranked = false;
  std::int64_t rank = 0;
  std::string key, id;
};

// Keeps the first offset + limit rows offered after the anchor (all of them without one), in listing order,
// and counts every one.
class PageWindow {
  struct Kept : Place {
    std::int64_t rowid;
  };

  // Orders the kept rows as a max-heap: its front is the latest row kept.
  struct Earlier {
    const PageWindow* window;
    bool operator()(const Kept& a, const Kept& b) const {
      const int c = window->compare_before_id(a, b);
      return c != 0 ? c < 0 : a.id < b.id;
    }
  };
  Earlier earlier() const { return {this}; }

  // The ORDER BY terms before the id: below 0 when a comes first, 0 on a tie.
  template <class A, class B>
  int compare_before_id(const A& a, const B& b) const {
    if (frequency_) {
      if (a.unranked != b.unranked) return a.unranked ? 1 : -1;
      if (!a.unranked && a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    }
    // char_traits<char> compares as unsigned char, then by length: memcmp order, as BINARY does.
    return std::string_view(a.key).compare(b.key);
  }

 public:
  PageWindow(std::int64_t offset, std::int64_t limit, bool frequency, std::optional<Place> anchor)
      : offset_(static_cast<std::uint64_t>(offset)),
        keep_(static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(limit)),
        frequency_(frequency),
        anchor_(std::move(anchor)) {}

  // False when the row's values fall outside the comparison (see ScanRow; KeptRow reads alike).
  template <class Row>
  bool offer(Row& row) {
    if (!row.read()) return false;
    ++total_;
    if (anchor_) {
      if (const int c = compare_before_id(row, *anchor_); c != 0) {
        if (c < 0) return true;
      } else {
        const auto id = row.id();
        if (!id) return false;
        if (*id <= anchor_->id) return true;
      }
    }
    if (kept_.size() < keep_) return keep(row);
    const Kept& latest = kept_.front();
    if (const int c = compare_before_id(row, latest); c != 0) return c > 0 || replace_latest(row);
    const auto id = row.id();
    if (!id) return false;
    return *id > latest.id || replace_latest(row);
  }

  std::int64_t total() const { return total_; }

  // The page's row ids as a JSON array, in listing order; empty when the page is.
  std::string page_rowids() {
    std::sort_heap(kept_.begin(), kept_.end(), earlier());
    if (kept_.size() <= offset_) return {};
    std::string json = "[";
    for (std::size_t i = static_cast<std::size_t>(offset_); i < kept_.size(); ++i) {
      if (json.size() > 1) json += ',';
      json += std::to_string(kept_[i].rowid);
    }
    return json + "]";
  }

 private:
  template <class Row>
  bool keep(const Row& row) {
    const auto id = row.id();
    if (!id) return false;
    kept_.push_back({{row.unranked, row.rank, std::string(row.key), std::string(*id)}, row.rowid()});
    std::push_heap(kept_.begin(), kept_.end(), earlier());
    return true;
  }

  template <class Row>
  bool replace_latest(const Row& row) {
    std::pop_heap(kept_.begin(), kept_.end(), earlier());
    kept_.pop_back();
    return keep(row);
  }

  std::uint64_t offset_, keep_;  // offset + limit fits: both are below 2^63
  bool frequency_;
  std::optional<Place> anchor_;
  std::vector<Kept> kept_;
  std::int64_t total_ = 0;
};

// Runs a step's statement, calling on_row(sqlite3_stmt*) -> bool for each row; false stops it (the step
// met a value outside the comparison). Answers an engine error's text, or whether every row was taken.
template <class F>
Result<bool> run_step(Connection& conn, const std::string& sql, Params params, F&& on_row) {
  return sql_result(conn.with_statement(sql, [&](Statement& st) -> SqlResult<bool> {
    if (auto b = st.bind(params); !b) return std::unexpected(std::move(b.error()));
    for (;;) {
      auto more = st.step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return true;
      if (!on_row(st.handle())) {
        (void)st.reset();
        return false;
      }
    }
  }));
}

// The one pass orders text as UTF-8 bytes and folds case as SQLite's own lower() does, A to Z only: true when
// the file stores UTF-8 and lower() is that one (not ICU's).
Result<bool> one_pass_models_this_file(Connection& conn) {
  auto r = conn.query_value<std::int64_t>(
      "SELECT (SELECT encoding FROM pragma_encoding) = 'UTF-8' AND lower(char(192, 1040)) = char(192, 1040)");
  if (!r) return std::unexpected(sql_error(r.error()));
  return *r != 0;
}

// The anchor word as the account sees it: whether it is there, and its place when its stored values are
// ones the one pass compares (see ScanRow).
struct Anchor {
  bool found = false;
  std::optional<Place> place;
};

Result<Anchor> find_anchor(Connection& conn, const Query& q) {
  Anchor anchor;
  auto read = run_step(conn,
                       "SELECT w.rowid, w.english_key, w.id, " + std::string(q.frequency ? "w.ngsl_rank" : "NULL") +
                           "\nFROM wb_words w\nWHERE w.id = ?2 AND " + std::string(WORD_VISIBLE),
                       {q.account_id, *q.after_id}, [&](sqlite3_stmt* st) {
                         anchor.found = true;
                         ScanRow row(st, q.frequency);
                         const auto id = row.id();
                         if (row.read() && id)
                           anchor.place = Place{row.unranked, row.rank, std::string(row.key), std::string(*id)};
                         return false;
                       });
  if (!read) return std::unexpected(std::move(read.error()));
  return anchor;
}

// ---- Visible words kept between calls ----
//
// Steps 1 and 2 read the account's state rows and every visible word, and these rarely change between two
// calls (each pause in typing a search asks again). Called outside a transaction, the listing reads the
// committed state, so what the steps read there is kept on the connection until it commits a write or
// another connection commits (RowMemo). The search, filter and levels are then decided over the kept words:
// the parts of the condition that read the state row are decided in SQL when the words are read.

// A word as the steps read it.
struct KeptWord {
  std::int64_t rowid = 0;
  std::string key, id;
  bool unranked = true;
  std::int64_t rank = 0;
  bool rank_compared = true;  // ngsl_rank is INTEGER or NULL (see ScanRow)
  bool own = false;           // w.source = 'user' is true
  std::optional<std::string> cefr;          // when stored as TEXT, the only class IN ('A1', ...) matches
  std::optional<std::string> translations;  // the bytes word_search reads; nullopt for NULL
};

// A word with a state row of the account: whether WORD_VISIBLE and each filter's condition are true.
struct KeptState {
  KeptWord word;
  bool visible = false;
  std::array<bool, 3> flags{};  // FilterFragment::state_flag
};

struct KeptWords {
  bool read = false;
  std::uint64_t commits = 0;
  std::string account_id;
  // False when a key or id is not TEXT or a translations value is a number: the steps then run in SQL.
  bool usable = true;
  std::vector<KeptState> stated;
  std::vector<KeptWord> words;  // the visible words, state rows or not
};

// A kept word offered for the page, read as ScanRow reads a row.
class KeptRow {
 public:
  KeptRow(const KeptWord& word, bool frequency) : word_(word), frequency_(frequency) {}

  bool read() {
    key = word_.key;
    unranked = word_.unranked;
    rank = word_.rank;
    return !frequency_ || word_.rank_compared;
  }
  std::int64_t rowid() const { return word_.rowid; }
  std::optional<std::string_view> id() const { return std::string_view(word_.id); }

  bool unranked = false;
  std::int64_t rank = 0;
  std::string_view key;

 private:
  const KeptWord& word_;
  bool frequency_;
};

std::string column_bytes(sqlite3_stmt* st, int i) {
  const void* p = sqlite3_column_blob(st, i);
  return {p ? static_cast<const char*>(p) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

// The word's columns laid out as kKeptWordColumns; false for values the kept pass does not model.
constexpr std::string_view kKeptWordColumns = "w.rowid, w.english_key, w.id, w.ngsl_rank, w.source, w.cefr";
bool read_kept_word(sqlite3_stmt* st, int translations_column, KeptWord& word) {
  const int translations = sqlite3_column_type(st, translations_column);
  if (sqlite3_column_type(st, 1) != SQLITE_TEXT || sqlite3_column_type(st, 2) != SQLITE_TEXT ||
      translations == SQLITE_INTEGER || translations == SQLITE_FLOAT)
    return false;
  word.rowid = sqlite3_column_int64(st, 0);
  word.key = column_bytes(st, 1);
  word.id = column_bytes(st, 2);
  switch (sqlite3_column_type(st, 3)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      word.unranked = false;
      word.rank = sqlite3_column_int64(st, 3);
      break;
    default:
      word.rank_compared = false;
  }
  word.own = sqlite3_column_type(st, 4) == SQLITE_TEXT && column_bytes(st, 4) == kUserSource;
  if (sqlite3_column_type(st, 5) == SQLITE_TEXT) word.cefr = column_bytes(st, 5);
  if (translations != SQLITE_NULL) word.translations = column_bytes(st, translations_column);
  return true;
}

// The account's words, kept or read now. The file stores UTF-8 (one_pass_models_this_file), so a text
// value's bytes are read as they stand.
Result<const KeptWords*> kept_words(Connection& conn, std::string_view account_id) {
  RowMemo& memo = conn.memo();
  memo.sync(conn);
  auto& kept = memo.slot<KeptWords>();
  if (kept.read && kept.commits == memo.commits() && kept.account_id == account_id) return &kept;

  KeptWords fresh;
  fresh.read = true;
  fresh.commits = memo.commits();
  fresh.account_id = account_id;
  std::string flags;
  for (const auto& f : kFilters)
    if (f.state_flag >= 0) flags += ", (" + std::string(f.condition) + ") IS TRUE";
  auto stated = run_step(
      conn,
      "SELECT " + std::string(kKeptWordColumns) + ", COALESCE(s.translations_override_json, w.translations_json), (" +
          std::string(WORD_VISIBLE) + ") IS TRUE" + flags +
          "\nFROM wb_word_state s CROSS JOIN wb_words w ON w.id = s.word_id\nWHERE s.account_id = ?1",
      {account_id}, [&](sqlite3_stmt* st) {
        KeptState& state = fresh.stated.emplace_back();
        if (!read_kept_word(st, 6, state.word)) return false;
        state.visible = sqlite3_column_int64(st, 7) != 0;
        for (const auto& f : kFilters)
          if (f.state_flag >= 0) state.flags[f.state_flag] = sqlite3_column_int64(st, 8 + f.state_flag) != 0;
        return true;
      });
  if (!stated) return std::unexpected(std::move(stated.error()));
  Result<bool> words = *stated;
  if (*stated)
    words = run_step(conn,
                     "SELECT " + std::string(kKeptWordColumns) + ", w.translations_json\nFROM wb_words w\nWHERE " +
                         std::string(WORD_VISIBLE),
                     {account_id},
                     [&](sqlite3_stmt* st) { return read_kept_word(st, 6, fresh.words.emplace_back()); });
  if (!words) return std::unexpected(std::move(words.error()));
  if (!*words) {
    fresh.usable = false;
    fresh.stated.clear();
    fresh.words.clear();
  }
  kept = std::move(fresh);
  return &kept;
}

// The levels and the search over the word and the translations it holds, as SQL decides them.
bool levels_and_search_pass(const KeptWord& word, const Query& q, const Needle& needle) {
  if (!q.levels.empty() && (!word.cefr || std::find(q.levels.begin(), q.levels.end(), *word.cefr) == q.levels.end()))
    return false;
  return instr_finds<false>(word.key, needle) || (word.translations && instr_finds<true>(*word.translations, needle));
}

// Steps 1 and 2 over the kept words. False when a word's values fall outside the comparison (see ScanRow).
bool offer_kept_words(const KeptWords& kept, const Query& q, PageWindow& window) {
  const Needle needle(q.search_key);
  std::unordered_set<std::int64_t> with_state;
  with_state.reserve(kept.stated.size());
  for (const KeptState& state : kept.stated) {
    with_state.insert(state.word.rowid);
    const bool filter = q.filter->state_flag >= 0 ? state.flags[q.filter->state_flag]
                                                  : !q.filter->without_state_own_only || state.word.own;
    if (!state.visible || !filter || !levels_and_search_pass(state.word, q, needle)) continue;
    KeptRow row(state.word, q.frequency);
    if (!window.offer(row)) return false;
  }
  if (!q.filter->without_state) return true;
  for (const KeptWord& word : kept.words) {
    if (q.filter->without_state_own_only && !word.own) continue;
    if (!levels_and_search_pass(word, q, needle) || with_state.contains(word.rowid)) continue;
    KeptRow row(word, q.frequency);
    if (!window.offer(row)) return false;
  }
  return true;
}

// Steps 1 and 2 in SQL. False when a row's values fall outside the comparison (see ScanRow).
Result<bool> offer_read_words(Connection& conn, const Query& q, PageWindow& window) {
  const std::string rank = q.frequency ? "w.ngsl_rank" : "NULL";

  // 1. Words with a state row of the account: the condition is decided in SQL, with that row. (The weekly
  //    set never comes here, so ?3 is not part of it.)
  std::unordered_set<std::int64_t> with_state;
  auto stated = run_step(conn,
                         "SELECT w.rowid, w.english_key, w.id, " + rank + ", (" + q.condition +
                             ") IS TRUE\nFROM wb_word_state s CROSS JOIN wb_words w ON w.id = s.word_id\n"
                             "WHERE s.account_id = ?1",
                         {q.account_id, q.search_key}, [&](sqlite3_stmt* st) {
                           ScanRow row(st, q.frequency);
                           with_state.insert(row.rowid());
                           return sqlite3_column_int64(st, 4) == 0 || window.offer(row);
                         });
  if (!stated || !*stated || !q.filter->without_state) return stated;

  // 2. Visible words without a state row: for them the condition is the filter's state-free form and the
  //    search over the word's own translations, which word_search decides inside the scan. With an empty
  //    search key it is left out: instr(x, '') is 1 for both columns, which are NOT NULL.
  std::string sql = "SELECT w.rowid, w.english_key, w.id, " + rank + "\nFROM wb_words w\nWHERE " +
                    std::string(WORD_VISIBLE) + "\n  AND " + q.filter->without_state + q.level_clause;
  if (!q.search_key.empty()) sql += "\n  AND word_search(w.english_key, w.translations_json, ?2)";
  const auto on_row = [&](sqlite3_stmt* st) {
    ScanRow row(st, q.frequency);
    return with_state.contains(row.rowid()) || window.offer(row);
  };
  return q.search_key.empty() ? run_step(conn, sql, {q.account_id}, on_row)
                              : run_step(conn, sql, {q.account_id, q.search_key}, on_row);
}

// The listing in one pass, or nullopt when a stored value lies outside what the pass models (a key or id that
// is not TEXT, a rank that is neither INTEGER nor NULL): the caller then runs the plain form, in the same
// read transaction.
std::optional<Listed> one_pass(Connection& conn, const Query& q, std::optional<Place> anchor) {
  PageWindow window(q.offset, q.limit, q.frequency, std::move(anchor));
  std::optional<bool> offered;
  if (q.may_keep) {
    auto kept = kept_words(conn, q.account_id);
    if (!kept) return Listed(std::unexpect, std::move(kept.error()));
    if ((*kept)->usable) offered = offer_kept_words(**kept, q, window);
  }
  if (!offered) {
    auto read = offer_read_words(conn, q, window);
    if (!read) return Listed(std::unexpect, std::move(read.error()));
    offered = *read;
  }
  if (!*offered) return std::nullopt;

  // 3. The page's rows, read by row id; the condition and the order are SQL's again.
  const std::string rowids = window.page_rowids();
  if (rowids.empty()) return WordBankList{{}, window.total()};
  auto rows = conn.query_rows("SELECT " + std::string(WORD_COLUMNS) + "\n" + std::string(WORD_STATE_JOIN) +
                                  "\nWHERE " + q.condition +
                                  "\n  AND w.rowid IN (SELECT value FROM json_each(?4))\nORDER BY " +
                                  std::string(q.order()),
                              {q.account_id, q.search_key, q.week, rowids}, parse_word_bank_row);
  if (!rows) return Listed(std::unexpect, sql_error(rows.error()));
  return WordBankList{std::move(*rows), window.total()};
}

// ---- word_search ----

// The value as instr and lower read it (numbers and blobs as their text); nullopt for NULL. StoredUtf8: the
// database keeps its text in UTF-8, so a text or blob value's own bytes are that text, and reading them as
// a blob spares the copy that sqlite3_value_text makes to add a terminating NUL. Out of memory is reported
// on the context and also answers nullopt.
template <bool StoredUtf8>
std::optional<std::string_view> text_argument(sqlite3_context* ctx, sqlite3_value* v) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::nullopt;
  const void* p = StoredUtf8 && (type == SQLITE_TEXT || type == SQLITE_BLOB) ? sqlite3_value_blob(v)
                                                                           : sqlite3_value_text(v);
  const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
  if (!p && n > 0) {
    sqlite3_result_error_nomem(ctx);
    return std::nullopt;
  }
  return std::string_view(p ? static_cast<const char*>(p) : "", n);
}

// word_search(english_key, translations, key): 1 when
//   instr(english_key, key) > 0 OR instr(lower(translations), key) > 0
// is true, else 0 (also where that expression is NULL, which a WHERE clause treats alike). The listing's
// search over a word's own translations, decided in the scan without building the lowered copy. A blob key
// (which would make instr compare bytes where both are blobs) is refused.
template <bool StoredUtf8>
void word_search(sqlite3_context* ctx, int, sqlite3_value** argv) try {
  // The key is bound once per run: SQLite keeps the prepared form beside the statement while it stays so.
  const auto* needle = static_cast<const Needle*>(sqlite3_get_auxdata(ctx, 2));
  std::optional<Needle> local;
  if (!needle) {
    if (sqlite3_value_type(argv[2]) == SQLITE_BLOB) return sqlite3_result_error(ctx, "word_search: a blob key", -1);
    const auto key = text_argument<StoredUtf8>(ctx, argv[2]);
    if (!key) return sqlite3_result_int(ctx, 0);
    needle = &local.emplace(*key);
    if (auto* kept = new (std::nothrow) Needle(*local))
      sqlite3_set_auxdata(ctx, 2, kept, [](void* p) { delete static_cast<Needle*>(p); });
  }
  if (const auto english = text_argument<StoredUtf8>(ctx, argv[0]); english && instr_finds<false>(*english, *needle))
    return sqlite3_result_int(ctx, 1);
  const auto translations = text_argument<StoredUtf8>(ctx, argv[1]);
  sqlite3_result_int(ctx, translations && instr_finds<true>(*translations, *needle) ? 1 : 0);
} catch (const std::bad_alloc&) {
  sqlite3_result_error_nomem(ctx);
}

}  // namespace

Status register_listing_functions(Connection& conn) {
  // A file's text encoding is fixed when its first table is made; a new file gets UTF-8.
  auto encoding = conn.query_value<std::string>("PRAGMA encoding");
  if (!encoding) return std::unexpected(sql_error(encoding.error()));
  const int rc = sqlite3_create_function_v2(
      conn.handle(), "word_search", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      *encoding == "UTF-8" ? &word_search<true> : &word_search<false>, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sql_error(conn.last_error()));
  return {};
}

Result<WordBankList> list_word_bank_rows(Connection& conn, const WordBankQuery& query) {
  const auto& [account_id, filter, search, offset, limit, week_key, levels, sort, after_id] = query;
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));

  std::string level_clause;
  std::vector<std::string_view> level_codes;
  if (levels && !levels->empty()) {
    level_clause = " AND w.cefr IN (";
    bool first = true;
    for (const std::string& level : *levels) {
      const std::string_view* literal = level_literal(level);
      if (!literal) return std::unexpected(Error(ErrorCode::invalid_level));
      if (!first) level_clause += ", ";
      level_clause += *literal;
      level_codes.push_back(literal->substr(1, 2));
      first = false;
    }
    level_clause += ")";
  }

  bool frequency = false;
  if (sort && *sort == "frequency")
    frequency = true;
  else if (sort && *sort != "alpha")
    return std::unexpected(Error(ErrorCode::invalid_sort));

  const FilterFragment* chosen = nullptr;
  for (const auto& f : kFilters)
    if (f.name == filter) chosen = &f;
  if (!chosen) return std::unexpected(Error(ErrorCode::invalid_filter));
  const bool week = chosen->name == "week";
  if (week && (!week_key || text::is_blank(*week_key))) return std::unexpected(Error(ErrorCode::week_key_required));

  if (offset < 0 || limit < 1) return std::unexpected(Error(ErrorCode::invalid_pagination));

  Query q{account_id, text::normalize_english(search).english_key, week_key ? Param(*week_key) : Param(nullptr),
          offset, limit, chosen, std::move(level_clause), std::move(level_codes), frequency, {}, after_id,
          RowMemo::can_keep(conn)};
  q.condition = std::string(WORD_VISIBLE) + "\n  AND " + std::string(chosen->condition);
  q.condition += q.level_clause;
  q.condition += "\n  AND ";
  q.condition += kSearch;

  // One read transaction, so every statement sees the same file even if another process writes to it.
  return transact(conn, [&](Connection& c) -> Listed {
    Anchor anchor;
    if (after_id) {
      auto found = find_anchor(c, q);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!found->found) return std::unexpected(Error(ErrorCode::word_not_found));
      anchor = std::move(*found);
    }
    std::optional<Listed> result;
    if (!week && (!after_id || anchor.place)) {
      auto modelled = one_pass_models_this_file(c);
      if (!modelled) return std::unexpected(std::move(modelled.error()));
      if (*modelled) result = one_pass(c, q, std::move(anchor.place));
    }
    if (!result) result = count_then_page(c, q);
    return std::move(*result);
  });
}

Result<WordBankList> list_word_bank(DbState& db, const WordBankQuery& query) {
  return read_db(db, [&](Connection& c) { return list_word_bank_rows(c, query); });
}

Result<std::vector<WordKey>> list_word_key_rows(Connection& conn, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  return sql_result(conn.query_rows(
      "SELECT id, english_key, source FROM wb_words WHERE account_id IS NULL OR account_id = ?1 "
      "ORDER BY english_key, id",
      {account_id}, [](const Row& r) -> SqlResult<WordKey> {
        auto cols = r.get_all<std::string, std::string, std::string>();
        if (!cols) return std::unexpected(std::move(cols.error()));
        auto& [id, key, source] = *cols;
        return WordKey{std::move(id), std::move(key), std::move(source)};
      }));
}

Result<std::vector<WordKey>> list_word_keys(DbState& db, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return list_word_key_rows(c, account_id); });
}

}  // namespace nolvex::db
