#include "worker_program/event_stream.hpp"

#include "worker_program/output.hpp"

namespace nolvex::worker_program {

std::string with_stray_bytes_carried(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  for (std::size_t i = 0; i < data.size();) {
    if (const std::size_t n = utf8_sequence(data.substr(i))) {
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
