// Server-sent events as a streamed chat answer arrives: bytes in, each event's data out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

class EventStreamReader {
 public:
  using OnData = std::function<void(std::string_view data)>;

  // Feeds the next bytes, in any pieces; calls `on_data` once per complete event that carries data (its
  // data lines joined by line feeds). Lines end in LF, CR LF or CR; comments and other fields are skipped.
  void feed(std::string_view bytes, const OnData& on_data);

 private:
  void line(std::string_view text, const OnData& on_data);

  std::string pending_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;  // the last byte fed was a CR: a LF right after it ends nothing more
};

}  // namespace nolvex::worker_program
