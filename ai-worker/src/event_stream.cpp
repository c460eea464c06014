/*
 * Splits a byte stream into server-sent events and rewrites event data that a strict JSON reader
 * would refuse. EventStreamReader collects a line in pending_, collects field values until a blank
 * line, and then calls on_data. Around the JSON reader, stray bytes and lone surrogates are
 * written as private-use characters by carry_byte, and append_carried_bytes turns them back into
 * bytes. joined_surrogates works on those restored bytes, so it has to come after
 * append_carried_bytes, on a string that holds both halves.
 */
#include "worker_program/event_stream.hpp"

#include "worker_program/output.hpp"

namespace nolvex::worker_program {

namespace {
void carry_byte(std::string& out, unsigned char b);
}  // namespace

std::string with_stray_bytes_carried(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  for (std::size_t i = 0; i < data.size();) {
    // A nonzero result is the length of the sequence to copy; on zero a single byte is carried and
    // the scan resumes at the next one.
    if (const std::size_t n = utf8_sequence(data.substr(i))) {
      out.append(data.substr(i, n));
      i += n;
      continue;
    }
    // U+10FF80 + (byte - 0x80): F4 8F BE/BF 80..BF.
    carry_byte(out, static_cast<unsigned char>(data[i++]));
  }
  return out;
}

void append_carried_bytes(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (i + 3 < text.size() && text[i] == '\xF4' && text[i + 1] == '\x8F' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      // The third byte tells which half of 0x80 to 0xFF the byte came from, the fourth holds its
      // low six bits: F4 8F BF A2 gives 0xC0 + 0x22 = 0xE2.
      out += static_cast<char>((text[i + 2] == '\xBE' ? 0x80 : 0xC0) + (static_cast<unsigned char>(text[i + 3]) & 0x3F));
      i += 4;
    } else {
      out += text[i++];
    }
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at `i` (which points at the backslash), or -1.
int escaped_unit(std::string_view s, std::size_t i) {
  // An escape cut off by the end of the data gives -1, and so does an i already past the end,
  // which the look-ahead for a second half can pass.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool high_half(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_half(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A byte carried as with_stray_bytes_carried writes it.
void carry_byte(std::string& out, unsigned char b) {
  // Four bytes for one: 0xE2 is at least 0xC0, so the third byte is BF, and its low six bits,
  // 0x22, make the last byte A2.
  out += '\xF4';
  out += '\x8F';
  out += static_cast<char>(b < 0xC0 ? 0xBE : 0xBF);
  out += static_cast<char>(0x80 + (b & 0x3F));
}

}  // namespace

std::string with_lone_surrogates_carried(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  // Only escapes inside strings are examined. Since each escape is consumed whole, a quote seen in
  // a string is its real end.
  bool in_string = false;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const int unit = escaped_unit(data, i);
    if (unit < 0) {  // another escape: copied whole, so an escaped backslash is never read as a start
      // The min keeps a lone backslash at the end of the data from asking for a second character.
      out.append(data.substr(i, std::min<std::size_t>(2, data.size() - i)));
      i += 2;
      continue;
    }
    // A full pair is copied as its 12 characters, which the JSON reader can join itself. If no
    // escape follows, escaped_unit gives -1, low_half is false, and the first half counts as lone.
    if (high_half(unit) && low_half(escaped_unit(data, i + 6))) {
      out.append(data.substr(i, 12));
      i += 12;
      continue;
    }
    if (high_half(unit) || low_half(unit)) {
      // The unit in three-byte form, each byte carried on its own: 0xD83C becomes ED, A0, BC.
      carry_byte(out, static_cast<unsigned char>(0xE0 | (unit >> 12)));
      carry_byte(out, static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
      carry_byte(out, static_cast<unsigned char>(0x80 | (unit & 0x3F)));
    } else {
      out.append(data.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::string joined_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Whether the three-byte form of a surrogate starts at i: ED, then A0 to AF for a high half or
  // B0 to BF for a low one, then a continuation byte.
  const auto half = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xED &&
           static_cast<unsigned char>(text[i + 1]) >= lo && static_cast<unsigned char>(text[i + 1]) <= hi &&
           (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (half(i, 0xA0, 0xAF) && half(i + 3, 0xB0, 0xBF)) {
      // ED A0 BC ED BC 8A gives high 0x3C and low 0x30A, so cp is 0x10000 + 0xF000 + 0x30A =
      // 0x1F30A, written as F0 9F 8C 8A.
      const unsigned high = ((static_cast<unsigned char>(text[i + 1]) & 0x0F) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      const unsigned low = ((static_cast<unsigned char>(text[i + 4]) & 0x0F) << 6) | (static_cast<unsigned char>(text[i + 5]) & 0x3F);
      const unsigned cp = 0x10000 + (high << 10) + low;
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string with_non_finite_numbers_as_null(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  // Strings are copied untouched, so an answer that contains the word NaN keeps it; escaped stops
  // \" from ending the string.
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      out += c;
      ++i;
      continue;
    }
    bool replaced = false;
    // The signed form needs its own entry: matching only the word after the minus would leave
    // "-null", which is not JSON.
    for (std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (data.substr(i).starts_with(word)) {
        out += "null";
        i += word.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    in_string = c == '"';
    out += c;
    ++i;
  }
  return out;
}

void EventStreamReader::feed(std::string_view bytes, const OnData& on_data) {
  for (char c : bytes) {
    // Kept between calls, so a CR LF split over two feeds still ends one line. Otherwise the LF
    // would read as a blank line and close the event early.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      std::string text;
      text.swap(pending_);
      line(text, on_data);
    } else {
      pending_ += c;
    }
  }
}

void EventStreamReader::finish(const OnData& on_data) {
  if (!pending_.empty()) {
    std::string text;
    text.swap(pending_);
    line(text, on_data);
  }
  // Acts as the missing blank line. If the last event was already closed, nothing is held and
  // on_data is not called.
  line("", on_data);
}

void EventStreamReader::line(std::string_view text, const OnData& on_data) {
  if (text.empty()) {
    // Error lines win: when an event has both kinds, its data is dropped. An event with neither is
    // passed over in silence.
    if (has_error_)
      on_data(error_, true);
    else if (has_data_)
      on_data(data_, error_type_);
    data_.clear();
    error_.clear();
    has_data_ = has_error_ = error_type_ = false;
    return;
  }
  if (text.front() == ':') return;
  const std::size_t colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    error_type_ = value == "error";
    return;
  }
  std::string* into = field == "data" ? &data_ : field == "error" ? &error_ : nullptr;
  if (!into) return;
  bool& has = field == "data" ? has_data_ : has_error_;
  // Tests the flag, not whether the text is empty, so an empty first data line still counts:
  // "data:" then "data: b" gives "\nb".
  if (has) *into += '\n';
  *into += value;
  has = true;
}

}  // namespace nolvex::worker_program
