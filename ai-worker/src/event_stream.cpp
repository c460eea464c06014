#include "worker_program/event_stream.hpp"

namespace nolvex::worker_program {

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
