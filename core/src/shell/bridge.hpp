// The page's side of the bridge and the messages that cross it. A script installed at document start in the
// application's own pages defines `window.nolvex.invoke(command, args)`, which posts one message (a JSON text)
// to the script-message handler and settles with the answer envelope, which comes back as its JSON text (a
// large one in parts, each asked for by a message of its own); events arrive as calls of
// `window.nolvex.__emit(event, payload)`; `window.nolvex.log(text)` writes a line of the page's own to
// standard error (a screen that failed, say).
#pragma once

#include "json/json.hpp"

#include <chrono>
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

// The name of the handler the page posts to once it has saved what it held, when the core asked it to before
// the program ends (`window.nolvex.__ending()`); nothing comes back.
inline constexpr const char* kSavedHandlerName = "nolvexSaved";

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

// The page's message that asks for one part of a held answer: the JSON text [id, part], two whole numbers; or
// [id] alone, when the page gives the answer up (a part failed) and the rest is let go.
struct PartRequest {
  std::uint64_t id;
  std::optional<std::size_t> part;
};
std::optional<PartRequest> parse_part_request(std::string_view text);

// Answers too large to hand over in one piece, kept for one page until it has asked for every part, gives one
// up, or leaves them too long: a page that never asks (its screen went away meanwhile) must not keep them for
// its whole life.
class HeldAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  // A part's size at most: the web view takes a part in well under a frame.
  static constexpr std::size_t kPartBytes = 1 << 20;
  // At most this many are kept; a new one lets the one touched longest ago go. The exam home asks for three
  // long lists at once, a learner moving between screens a few more.
  static constexpr std::size_t kMostHeld = 16;
  // One whose parts nobody asked for this long is let go: the page asks for the next part as soon as the last
  // one is in.
  static constexpr std::chrono::seconds kLongestIdle{120};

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
  std::string hold(Cut cut, Clock::time_point now = Clock::now());
  std::string reply(std::string envelope, Clock::time_point now = Clock::now()) {
    return hold(cut(std::move(envelope)), now);
  }
  // The part asked for; the envelope is let go with its last part. None for a part that is not held, and the
  // answer is then let go whole, as it is when the page gives it up (a request without a part).
  std::optional<std::string> part(const PartRequest& request, Clock::time_point now = Clock::now());
  // Lets go of those left idle too long; true while any is still held.
  bool expire(Clock::time_point now = Clock::now());
  // The page is gone: nothing it had not asked for is kept.
  void clear() { held_.clear(); }
  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    Cut cut;
    Clock::time_point touched;
  };
  std::map<std::uint64_t, Held> held_;
  std::uint64_t next_id_ = 1;
};

// The script that hands one event to the page: window.nolvex.__emit("event", payload).
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace nolvex::shell
