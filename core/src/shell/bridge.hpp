// The page's side of the bridge and the messages that cross it. A script installed at document start in the
// application's own pages defines `window.nolvex.invoke(command, args)`, which posts one message (a JSON text)
// to the script-message handler and settles with the answer envelope, which comes back as its JSON text (a
// large one in parts, each asked for by a message of its own); events arrive as calls of
// `window.nolvex.__emit(event, payload)`; `window.nolvex.log(text)` writes a line of the page's own to
// standard error (a screen that failed, say).
#pragma once

#include "json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::shell {

// The name of the script-message handler: window.webkit.messageHandlers.<name>.
inline constexpr const char* kInvokeHandlerName = "nolvexInvoke";

// The name of the handler of the page's log lines: window.webkit.messageHandlers.<name>, posted to by
// `window.nolvex.log(text)`. No answer comes back and the core is not reached: the text goes to standard error.
inline constexpr const char* kLogHandlerName = "nolvexLog";

// The document-start script that installs window.nolvex.
const std::string& bridge_script();

// The line standard error gets for one text the page logged: "[page] " and the text on one line (a line
// break reads " | ", other control characters a space), cut to a few thousand bytes at a whole character.
std::string page_log_line(std::string_view text);

struct InvokeMessage {
  std::string command;
  json::Document args;  // always an object
};

// A posted message: the JSON text [command, args], args an object (or absent: no arguments).
std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view text);

// The JSON text the page's promise settles by: [true, answer] resolves with the answer (as the command wrote
// it), [false, "text"] rejects with the plain text.
std::string resolved_envelope(std::string_view json_text);
std::string rejected_envelope(std::string_view error_text);

// The page's message that asks for one part of a held answer: the JSON text [id, part], two whole numbers.
struct PartRequest {
  std::uint64_t id;
  std::size_t part;
};
std::optional<PartRequest> parse_part_request(std::string_view text);

// Answers too large to hand over in one piece, kept for one page until it has asked for every part.
class HeldAnswers {
 public:
  // A part's size at most: the web view takes a part in well under a frame.
  static constexpr std::size_t kPartBytes = 1 << 20;

  // An envelope with the places where its parts begin (none when it goes over whole), and for a list where
  // they end. Worked out on any thread, so the window's thread only keeps it.
  struct Cut {
    std::string envelope;
    std::vector<std::size_t> starts;  // where each part begins
    std::vector<std::size_t> ends;    // where each part of a list ends; empty for other answers
  };
  // A large list is cut between entries, each part then a JSON array of whole entries that the page parses as
  // it comes, so no single step of the page's takes in the whole list; anything else, and a list with an entry
  // longer than a part, between characters.
  static Cut cut(std::string envelope);

  // What to reply to a call: the envelope itself, or for a large one ["held", id, parts] (["held", id, parts,
  // "list"] for a list), the envelope kept.
  std::string hold(Cut cut);
  std::string reply(std::string envelope) { return hold(cut(std::move(envelope))); }
  // The part asked for; the envelope is let go with its last part. None for a part that is not held.
  std::optional<std::string> part(const PartRequest& request);
  // The page is gone: nothing it had not asked for is kept.
  void clear() { held_.clear(); }
  std::size_t held() const { return held_.size(); }

 private:
  std::map<std::uint64_t, Cut> held_;
  std::uint64_t next_id_ = 1;
};

// The script that hands one event to the page: window.nolvex.__emit("event", payload).
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace nolvex::shell
