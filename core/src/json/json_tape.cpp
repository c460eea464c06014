/*
 * Checks a JSON text in one recursive-descent pass and records its values as a flat list, so that
 * lookups need no tree. JsonTape::read hands the text and the node list to a JsonScanner, whose
 * cursor only moves forward; a container's node comes before the nodes of its contents, and its
 * end index lets a walk jump over the whole subtree. Strings and keys stay in the caller's text as
 * offsets, so that text must remain in place while views are in use. A JsonView is a tape pointer
 * and an index, and escapes are resolved only when a text is fetched or compared. That late
 * unescaping makes no checks of its own: it relies on the scanner having accepted the bytes.
 */
#include "json/json_tape.hpp"

#include "json/json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nolvex::json {
namespace {

using Kind = JsonView::Kind;
using Node = JsonTape::Node;

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  // Control characters, the two exceptions and bytes from 0x80 up stay false, so the scanner gets
  // to look at them. 0x7F counts as plain, since JSON bars only controls below 0x20.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Past the plain bytes at p, sixteen at a time where the processor allows: strings are most of a document.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // A load reads a full 16 bytes, so a shorter tail is left to the byte loop below.
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes from 0x80 up are below 0x20 too: control characters and UTF-8 both stop the run.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                      _mm_cmplt_epi8(chunk, space));
    // One bit per byte, the lowest for the first: a quote in the fifth byte sets bit 4, and the
    // count of trailing zeros gives p + 4.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && kPlain[*p]) ++p;
  return p;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a code unit, or -1.
long hex4(const unsigned char* p) {
  // Reads up to four bytes without a bounds check, so the caller must know they are there. A valid
  // unit is at most 0xFFFF and cannot be mistaken for -1.
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(p[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+00E9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. Surrogates do not get here, because the scanner
// accepts them only in pairs and unescape() joins these first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The string's bytes (already checked) with escapes resolved.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* end = p + raw.size();
  while (p < end) {
    if (*p != '\\') {
      out += static_cast<char>(*p++);
      continue;
    }
    // Reading past the backslash needs no check here, since escape() has refused any cut-off
    // sequence.
    const unsigned char e = p[1];
    p += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto cp = static_cast<std::uint32_t>(hex4(p));
        p += 4;
        // A high surrogate: p now stands on the backslash of the low one, so its digits start at p
        // + 2. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(hex4(p + 2));
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: out += static_cast<char>(e);  // '"', '\\', '/'
    }
  }
  return out;
}

// One pass over the text, checking it as the system's reader does and appending a node per value.
class JsonScanner {
 public:
  // The node list must be empty at the start: node indices count from its beginning and the root
  // is expected at 0.
  JsonScanner(std::string_view text, std::vector<Node>& nodes)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_), end_(begin_ + text.size()),
        nodes_(nodes) {}

  // The reader takes a NUL byte after the value for the end of the text, as it would a C string's.
  bool document() {
    space();
    if (!value(0)) return false;
    space();
    return p_ == end_ || *p_ == 0;
  }

 private:
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The end set here is final for a value with nothing inside; container() overwrites it once its
  // contents are read. The reference holds only until the next push, which may move the nodes.
  Node& push(Kind kind) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.end = static_cast<std::uint32_t>(nodes_.size());
    return n;
  }

  // On success p_ is just past the value. On failure nodes may be left half filled, which read()
  // then drops. Any unexpected first byte ends up in number(), which refuses it.
  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return container(depth, Kind::object, '}');
      case '[': return container(depth, Kind::array, ']');
      case '"': return string();
      case 't': return literal("true", Kind::boolean, true);
      case 'f': return literal("false", Kind::boolean, false);
      case 'n': return literal("null", Kind::null, false);
      default: return number();
    }
  }

  bool literal(std::string_view word, Kind kind, bool truth) {
    // The length is tested first so the comparison stays inside the text. What follows the word is
    // left to the caller: in "truex" the x is refused where a comma, a bracket or the end is due.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    push(kind).flag = truth;
    return true;
  }

  bool container(std::size_t depth, Kind kind, unsigned char close) {
    // The root has depth 0, so 128 nested containers pass and the 129th is refused; this also
    // bounds the recursion through value().
    if (depth >= kMaxDepth) return false;
    // Kept as an index, not a reference, because reading the contents can reallocate the list.
    const std::size_t at = nodes_.size();
    push(kind);
    ++p_;
    space();
    std::size_t count = 0;
    // The empty container is settled here, so inside the loop a comma must be followed by another
    // entry: "[1,]" fails when value() meets the bracket.
    if (p_ < end_ && *p_ == close) {
      ++p_;
    } else {
      for (;;) {
        Span key;
        if (kind == Kind::object) {
          if (p_ == end_ || *p_ != '"' || !string_span(key)) return false;
          space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          space();
        }
        // The next node pushed is the member's own, and whatever it contains comes after it. The
        // key is therefore written to this index once value() has created the node.
        const std::size_t member = nodes_.size();
        if (!value(depth + 1)) return false;
        if (kind == Kind::object) {
          nodes_[member].key_offset = key.offset;
          nodes_[member].key_length = key.length;
          nodes_[member].key_escaped = key.escaped;
        }
        ++count;
        space();
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          space();
          continue;
        }
        if (*p_ != close) return false;
        ++p_;
        break;
      }
    }
    // Both are known only now. In {"a":[1,2]} the object is node 0 with count 1 and end 4, the
    // array node 1 with count 2 and end 4. A value takes at least one byte, so the size limit in
    // read() keeps both within 32 bits.
    nodes_[at].count = static_cast<std::uint32_t>(count);
    nodes_[at].end = static_cast<std::uint32_t>(nodes_.size());
    return true;
  }

  struct Span {
    std::uint32_t offset = 0, length = 0;
    bool escaped = false;
  };

  // The string at p_ (its opening quote), checked; the bytes between the quotes.
  bool string_span(Span& out) {
    ++p_;
    const unsigned char* start = p_;
    bool escaped = false;
    for (;;) {
      // Stops at the text's end or at a byte that needs a decision: the closing quote, an escape,
      // a control character or the start of a multi-byte sequence.
      p_ = skip_plain(p_, end_);
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x80 || !utf8_sequence()) {
        return false;  // a control character, or bytes that are not UTF-8
      }
    }
    // Taken before stepping over the closing quote, so the length leaves it out.
    out = Span{static_cast<std::uint32_t>(start - begin_), static_cast<std::uint32_t>(p_ - start), escaped};
    ++p_;
    return true;
  }

  bool string() {
    Span span;
    if (!string_span(span)) return false;
    Node& n = push(Kind::string);
    n.flag = span.escaped;
    n.offset = span.offset;
    n.length = span.length;
    return true;
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p_ += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - p_ < 6) return false;
    const long unit = hex4(p_ + 2);
    if (unit < 0) return false;
    p_ += 6;
    // A low surrogate may appear only straight after a high one, where the branch below consumes
    // it.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
      const long low = hex4(p_ + 2);
      // Bad hex digits give -1, which this range test refuses as well.
      if (low < 0xDC00 || low > 0xDFFF) return false;
      p_ += 6;
    }
    return true;
  }

  // One multi-byte sequence at p_, well formed as Unicode defines it (no overlong forms, no surrogates, nothing
  // above U+10FFFF).
  bool utf8_sequence() {
    const unsigned char c = *p_;
    int more;
    // Bounds of the second byte, narrowed for four lead bytes: E0 from A0 keeps out code points
    // below 0x800, ED up to 9F the surrogates, F0 from 90 those below 0x10000, F4 up to 8F those
    // above 0x10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The lead byte counts too, so more + 1 bytes must remain.
    if (end_ - p_ <= more) return false;
    if (p_[1] < low || p_[1] > high) return false;
    for (int k = 2; k <= more; ++k)
      if (p_[k] < 0x80 || p_[k] > 0xBF) return false;
    p_ += more + 1;
    return true;
  }

  bool number() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    // A leading zero stands alone: in "007" the number ends after the first digit and the caller
    // refuses the next one.
    if (*p_ == '0')
      ++p_;
    else
      while (p_ < end_ && is_digit(*p_)) ++p_;
    const unsigned char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // integer() pushes nothing when it fails, so the same characters can then be read as a float.
    if (!is_float && integer(start + (negative ? 1 : 0), int_end, negative)) return true;
    return floating(start);
  }

  // False when the digits do not fit 64 bits; the number is then a float, as the reader makes it.
  bool integer(const unsigned char* digits, const unsigned char* last, bool negative) {
    std::uint64_t u = 0;
    for (const unsigned char* d = digits; d < last; ++d) {
      const unsigned v = *d - '0';
      // Tests before multiplying, so u cannot wrap. With u at 1844674407370955161 a last digit of
      // 5 still fits, giving 2^64 - 1, while 6 is refused.
      if (u > (std::numeric_limits<std::uint64_t>::max() - v) / 10) return false;
      u = u * 10 + v;
    }
    if (!negative) {
      push(Kind::unsigned_integer).unsigned_value = u;
      return true;
    }
    // The magnitude 2^63 has no positive signed counterpart, so it is mapped to the minimum
    // directly instead of being negated.
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (u > kMostNegative) return false;
    push(Kind::signed_integer).signed_value = u == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                                                   : -static_cast<std::int64_t>(u);
    return true;
  }

  bool floating(const unsigned char* start) {
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double v = 0;
    // Too large and too small come back as the same error with v left unchanged, so overflows()
    // has to tell them apart from the text.
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large is refused like the reader refuses an overflow; too small to tell from zero is zero.
      if (overflows(first, last)) return false;
      // The sign survives the underflow: -1e-400 becomes -0.0.
      v = *first == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) {
      return false;
    }
    push(Kind::floating).float_value = v;
    return true;
  }

  // Whether a number the conversion found out of range is large (rather than tiny): the decimal exponent of
  // its first significant digit is above 0.
  static bool overflows(const char* first, const char* last) {
    // Values out of a double's range lie far from 1 on either side, so the sign of the exponent is
    // enough. "123e-400" gives 2 - 400, tiny; "0.00012e400" gives -4 + 400, large.
    const char* p = first;
    if (*p == '-') ++p;
    long long lead = 0;  // exponent of the first significant digit, before the written exponent
    bool found = false;
    long long int_digits = 0;
    for (; p < last && is_digit(static_cast<unsigned char>(*p)); ++p) {
      if (!found && *p != '0') found = true;
      if (found) ++int_digits;
    }
    if (found) {
      lead = int_digits - 1;
    } else if (p < last && *p == '.') {
      for (++p, lead = -1; p < last && is_digit(static_cast<unsigned char>(*p)); ++p, --lead)
        if (*p != '0') {
          found = true;
          break;
        }
    }
    while (p < last && *p != 'e' && *p != 'E') ++p;
    long long exponent = 0;
    if (p < last) {
      ++p;
      const bool minus = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      // The cap prevents overflow on a very long exponent. It cannot change the outcome, as a text
      // under 4 GiB keeps lead far smaller than 2^40.
      for (; p < last; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1LL << 40);
      if (minus) exponent = -exponent;
    }
    return found && lead + exponent > 0;
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::vector<Node>& nodes_;
};

}  // namespace

bool JsonTape::read(std::string_view text) {
  text_ = text;
  // Clearing keeps the capacity, so a tape used for many texts seldom has to allocate again.
  nodes_.clear();
  // Keeps offsets, lengths and node indices within their 32-bit fields.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  JsonScanner scanner(text, nodes_);
  if (scanner.document()) return true;
  // Drops the nodes of a half-read text, so root() gives a missing view.
  nodes_.clear();
  return false;
}

// ---- Views ----

JsonView::Kind JsonView::kind() const { return tape_ ? tape_->nodes_[index_].kind : Kind::missing; }

bool JsonView::is_number() const {
  const Kind k = kind();
  return k == Kind::signed_integer || k == Kind::unsigned_integer || k == Kind::floating;
}

bool JsonView::is_true() const { return kind() == Kind::boolean && tape_->nodes_[index_].flag; }

double JsonView::number() const {
  if (!tape_) return 0;
  const Node& n = tape_->nodes_[index_];
  switch (n.kind) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
    case Kind::signed_integer: return static_cast<double>(n.signed_value);
    case Kind::unsigned_integer: return static_cast<double>(n.unsigned_value);
    case Kind::floating: return n.float_value;
    default: return 0;
  }
}

std::optional<std::uint64_t> JsonView::count() const {
  if (!tape_) return std::nullopt;
  const Node& n = tape_->nodes_[index_];
  if (n.kind == Kind::unsigned_integer) return n.unsigned_value;
  // The scanner makes signed nodes only for numbers with a minus sign, so the one that passes here
  // is -0, counted as 0.
  if (n.kind == Kind::signed_integer && n.signed_value >= 0) return static_cast<std::uint64_t>(n.signed_value);
  return std::nullopt;
}

std::size_t JsonView::size() const {
  const Kind k = kind();
  // The kind must be tested first, because count shares its storage with string lengths and number
  // values.
  return k == Kind::array || k == Kind::object ? tape_->nodes_[index_].count : 0;
}

namespace {

// Whether the checked string bytes, escapes resolved, are exactly `s`. Most texts differ in length and are
// passed over without a look at their bytes.
[[gnu::noinline]] bool escaped_equals(std::string_view raw, std::string_view s) { return unescape(raw) == s; }

inline bool raw_equals(std::string_view raw, bool escaped, std::string_view s) {
  if (escaped) return escaped_equals(raw, s);
  if (raw.size() != s.size()) return false;
  // Keys are short: a plain loop beats a call.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (raw[i] != s[i]) return false;
  return true;
}

}  // namespace

bool JsonView::text_equals(std::string_view s) const {
  if (kind() != Kind::string) return false;
  const Node& n = tape_->nodes_[index_];
  return raw_equals(tape_->text_.substr(n.offset, n.length), n.flag, s);
}

std::string JsonView::text() const {
  if (kind() != Kind::string) return {};
  const Node& n = tape_->nodes_[index_];
  const std::string_view raw = tape_->text_.substr(n.offset, n.length);
  return n.flag ? unescape(raw) : std::string(raw);
}

JsonView JsonView::operator[](std::string_view key) const {
  JsonView found;
  find_members(&key, &found, 1);
  return found;
}

void JsonView::find_members(const std::string_view* keys, JsonView* found, std::size_t n) const {
  // Leaves the results as they were, missing by default, so lookups can be chained through absent
  // members.
  if (kind() != Kind::object) return;
  const auto& nodes = tape_->nodes_;
  const std::string_view text = tape_->text_;
  const std::size_t end = nodes[index_].end;
  // Steps from member to member by end, so keys of nested objects are not seen: in
  // {"a":{"b":1},"c":2} k goes 1, 3, 4. The walk does not stop at a match, since a later duplicate
  // must replace it.
  for (std::size_t k = index_ + 1; k < end; k = nodes[k].end) {
    const Node& m = nodes[k];
    const std::string_view key = text.substr(m.key_offset, m.key_length);
    for (std::size_t i = 0; i < n; ++i)
      if (raw_equals(key, m.key_escaped, keys[i])) found[i] = JsonView(tape_, k);
  }
}

JsonView::Iterator& JsonView::Iterator::operator++() {
  index_ = tape_->nodes_[index_].end;
  return *this;
}

JsonView::Range JsonView::elements() const {
  // Equal indices make the range empty, so the null tape is never followed.
  if (kind() != Kind::array) return {Iterator(nullptr, 0), Iterator(nullptr, 0)};
  // For an empty array end is index_ + 1, so both iterators start out equal.
  return {Iterator(tape_, index_ + 1), Iterator(tape_, tape_->nodes_[index_].end)};
}

}  // namespace nolvex::json
