// Server-sent events as a streamed chat answer arrives: bytes in, each event's data out, and the bytes of a
// character that a server split between two events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

class EventStreamReader {
 public:
  // `error` is set for an event that reports a failure: one of type "error", or one with "error" lines
  // (some servers write the reason in such a field instead of "data"); its text is then those lines'.
  using OnData = std::function<void(std::string_view data, bool error)>;

  // Feeds the next bytes, in any pieces; calls `on_data` once per complete event that carries data (its
  // data lines joined by line feeds). Lines end in LF, CR LF or CR; comments and other fields are skipped.
  void feed(std::string_view bytes, const OnData& on_data);
  // The stream has ended: an event it did not close with a blank line still counts.
  void finish(const OnData& on_data);

 private:
  void line(std::string_view text, const OnData& on_data);

  std::string pending_;
  std::string data_;
  bool has_data_ = false;
  std::string error_;
  bool has_error_ = false;
  bool error_type_ = false;
  bool after_cr_ = false;  // the last byte fed was a CR: a LF right after it ends nothing more
};

// A server may cut a streamed answer between the bytes of one character, so that neither event's JSON is
// well-formed UTF-8 and the JSON reader refuses both. Such an event is read with each stray byte carried as
// a private-use character (U+10FF80 to U+10FFFF for the bytes 0x80 to 0xFF); the texts taken out of it get
// the bytes back, so the halves join again in the answer (valid_utf8 replaces what stays a half).
std::string with_stray_bytes_carried(std::string_view data);
void append_carried_bytes(std::string& out, std::string_view text);

// A server may also split a character written as a JSON escape between its two UTF-16 halves
// ("\ud83c" in one event, "\udf0a" in the next), which the JSON reader refuses alone. Each lone half is
// carried the same way, as the three bytes of its own encoding; joined_surrogates then makes the halves
// that met again one character.
std::string with_lone_surrogates_carried(std::string_view data);
std::string joined_surrogates(std::string_view text);

// Servers written in Python put a non-finite number (a log probability of minus infinity) in a side field
// as NaN, Infinity or -Infinity, which JSON has no words for; read as null, the event's text is kept.
std::string with_non_finite_numbers_as_null(std::string_view data);

}  // namespace nolvex::worker_program
