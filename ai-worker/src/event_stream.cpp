#include "worker_program/event_stream.hpp"

namespace nolvex::worker_program {

namespace {

// The length of the well-formed UTF-8 character at `i`, or 0 when its bytes are not one.
std::size_t character_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string with_stray_bytes_carried(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  for (std::size_t i = 0; i < data.size();) {
    if (const std::size_t n = character_at(data, i)) {
      out.append(data.substr(i, n));
      i += n;
      continue;
    }
    // U+10FF80 + (byte - 0x80): F4 8F BE/BF 80..BF.
    const auto b = static_cast<unsigned char>(data[i++]);
    out += '\xF4';
    out += '\x8F';
    out += static_cast<char>(b < 0xC0 ? 0xBE : 0xBF);
    out += static_cast<char>(0x80 + (b & 0x3F));
  }
  return out;
}

void append_carried_bytes(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (i + 3 < text.size() && text[i] == '\xF4' && text[i + 1] == '\x8F' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out += static_cast<char>((text[i + 2] == '\xBE' ? 0x80 : 0xC0) + (static_cast<unsigned char>(text[i + 3]) & 0x3F));
      i += 4;
    } else {
      out += text[i++];
    }
  }
}

std::string well_formed(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && character_at(text, i)) i += character_at(text, i);
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  while (i < text.size()) {
    if (const std::size_t n = character_at(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void EventStreamReader::feed(std::string_view bytes, const OnData& on_data) {
  for (char c : bytes) {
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
  line("", on_data);
}

void EventStreamReader::line(std::string_view text, const OnData& on_data) {
  if (text.empty()) {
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
  if (has) *into += '\n';
  *into += value;
  has = true;
}

}  // namespace nolvex::worker_program
