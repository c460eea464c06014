#include "shell/bridge.hpp"

#include "commands/command_table.hpp"
#include "shell/web_page.hpp"
#include "text/text.hpp"

#include <algorithm>

namespace nolvex::shell {
namespace {

// The names of the sync commands, split by whether they only read: the script keeps their answers in order.
std::string command_names(bool reads) {
  std::string out = "[";
  for (const auto& command : commands::command_table()) {
    if (command.kind != commands::CommandKind::sync || command.reads != reads) continue;
    if (out.size() > 1) out += ',';
    out += json::quoted(command.name);
  }
  return out + "]";
}

std::string make_bridge_script() {
  // Installed only in the top frame of our own pages; what a page calls is still decided by the core from
  // the web view's committed address, never from anything the page says about itself.
  return R"JS((() => {
  "use strict";
  if (window !== window.top || location.origin !== )JS" +
         json::quoted(kOrigin) + R"JS() return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS" +
         json::quoted(kInvokeHandlerName) + R"JS(];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const logChannel = handlers[)JS" +
         json::quoted(kLogHandlerName) + R"JS(];
  const savedChannel = handlers[)JS" +
         json::quoted(kSavedHandlerName) + R"JS(];
  // What the screens hold that is not stored yet, saved when the program is about to end.
  const savers = new Set();
  const textOf = (reason) =>
    typeof reason === "string" ? reason
      : reason && typeof reason.message === "string" ? reason.message : String(reason);
  // The core answers every message with a text handed over as the reply's error message, which the web view
  // carries at a fraction of what a value costs it; a large answer comes as a handle, ["held", id, parts], whose
  // parts are asked for one after the other, each a message of its own, so neither side holds up its frames.
  // A large list's parts are lists of whole entries, each parsed as it comes: the answer, already parsed.
  const reply = (message) => post(message).then((value) => value, (reason) => textOf(reason));
  const whole = async (text) => {
    const held = typeof text === "string" && /^\["held",([0-9]+),([0-9]+)(,"list")?\]$/.exec(text);
    if (!held) return text;
    // A part the page no longer gets comes back empty, the web view's own refusal as it says it; either way
    // the page gives the answer up, and the core lets go of the parts not asked for yet.
    const ask = (part) => reply("[" + held[1] + "," + part + "]").then((text) => ({ text, ok: typeof text === "string" && text !== "" }));
    const failed = (text) => {
      reply("[" + held[1] + "]");
      return { error: typeof text === "string" && text !== "" ? text : "the core's answer is not valid JSON" };
    };
    if (held[3]) {
      const entries = [];
      for (let part = 0; part < Number(held[2]); part++) {
        const { text, ok } = await ask(part);
        let list = null;
        try {
          list = ok ? JSON.parse(text) : null;
        } catch {}
        if (!Array.isArray(list)) return failed(text);
        for (const entry of list) entries.push(entry);
      }
      return { entries };
    }
    let all = "";
    for (let part = 0; part < Number(held[2]); part++) {
      const { text, ok } = await ask(part);
      if (!ok) return failed(text);
      all += text;
    }
    return all;
  };
  // Answers settle in the order of the calls, except that a sync command that only reads does not wait for
  // earlier ones that only read (the core runs such reads in any order too). Async and built-in commands
  // neither wait nor hold anything back.
  const reads = new Set()JS" +
         command_names(true) + R"JS();
  const ordered = new Set()JS" +
         command_names(false) + R"JS();
  const open = [];
  const ready = (index) => {
    const call = open[index];
    if (call.kind === "free") return true;
    for (let earlier = 0; earlier < index; earlier++) {
      const kind = open[earlier].kind;
      if (call.kind === "write" ? kind !== "free" : kind === "write") return false;
    }
    return true;
  };
  const flush = () => {
    for (let index = 0; index < open.length; index++) {
      if (!open[index].settle || !ready(index)) continue;
      open.splice(index, 1)[0].settle();
      index = -1;
    }
  };
  const settle = (text) => {
    if (typeof text === "object") {
      if (text.error !== undefined) throw text.error;
      return text.entries;
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      // Not an envelope of the core's: the web view's own refusal, passed on as it says it.
      throw typeof text === "string" ? text : "the core's answer is not valid JSON";
    }
    if (Array.isArray(answer) && answer[0] === true) return answer[1];
    throw Array.isArray(answer) ? textOf(answer[1]) : "invalid answer from the core";
  };
  window.nolvex = {
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify([command, args === undefined || args === null ? {} : args]);
      } catch (error) {
        return Promise.reject(textOf(error));
      }
      const call = { kind: reads.has(command) ? "read" : ordered.has(command) ? "write" : "free", settle: null };
      open.push(call);
      return new Promise((resolve, reject) => {
        // The envelope is parsed here: its objects keep the core's key order.
        reply(message).then(whole).then(
          (text) => {
            call.settle = () => {
              try {
                resolve(settle(text));
              } catch (reason) {
                reject(reason);
              }
            };
            flush();
          });
      });
    },
    log(text) {
      if (logChannel) logChannel.postMessage(String(text));
    },
    // A screen hands over how to save what it holds; the answer takes it back.
    beforeExit(save) {
      const entry = () => save();
      savers.add(entry);
      return () => savers.delete(entry);
    },
    // Called by the core when the program is about to end: every saver runs, and once all have settled the
    // core hears so and ends (it does not wait for ever).
    __ending() {
      if (!savedChannel) return false;
      const runs = [...savers].map((save) => {
        try {
          return Promise.resolve(save());
        } catch (error) {
          return Promise.reject(error);
        }
      });
      Promise.allSettled(runs).then(() => savedChannel.postMessage(""));
      return true;
    },
  };
})();
)JS";
}

}  // namespace

const std::string& bridge_script() {
  static const std::string script = make_bridge_script();
  return script;
}

std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view text) {
  const std::string bad = "invalid command message: expected [command, arguments object]";
  // Parsed as a document, so a key the page gave twice inside the arguments is still seen by their reader.
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(bad);
  const json::Value& value = doc->value;
  if (!value.is_array() || value.empty() || value.size() > 2 || !value[0].is_string()) return std::unexpected(bad);
  InvokeMessage m;
  m.command = value[0].get<std::string>();
  if (value.size() == 1 || value[1].is_null()) {
    m.args = json::Value::object();
  } else if (value[1].is_object()) {
    m.args = std::move(*doc).element(1);
  } else {
    return std::unexpected(bad);
  }
  return m;
}

std::string resolved_envelope(std::string_view json_text) {
  const std::string_view answer = json_text.empty() ? std::string_view("null") : json_text;
  // The web view keeps a text with any character beyond Latin-1 as two bytes a character, and copies it
  // several times on its way into the page: a large answer that is almost all ASCII crosses at half the
  // size when its few other characters travel as JSON escapes (the parsed answer is the same). Outside
  // JSON strings there is nothing but ASCII, so every sequence can be escaped where it stands.
  std::size_t others = 0;
  for (unsigned char c : answer) others += (c & 0xC0) == 0xC0;
  const bool escape = others * 8 < answer.size();
  std::string out;
  out.reserve(answer.size() + (escape ? others * 12 : 0) + 7);
  out += "[true,";
  if (escape)
    text::append_json_escaping_beyond_ascii(out, answer);
  else
    out += answer;
  out += ']';
  return out;
}

std::string page_log_line(std::string_view text) {
  constexpr std::size_t kMost = 4000;
  std::string out = "[page] ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Cut at the first character that starts past the limit, never inside one.
    if (out.size() >= kMost && (c & 0xC0) != 0x80) break;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r')
      out += " | ";
    else if (c < 0x20 || c == 0x7F)
      out += ' ';
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::optional<PartRequest> parse_part_request(std::string_view text) {
  // Only this form: a command message starts with a quoted name.
  if (text.size() < 3 || text.front() != '[' || text[1] < '0' || text[1] > '9') return std::nullopt;
  auto value = json::parse_json(text);
  if (!value || !value->is_array() || value->empty() || value->size() > 2 || !(*value)[0].is_number_unsigned())
    return std::nullopt;
  if (value->size() == 1) return PartRequest{(*value)[0].get<std::uint64_t>(), std::nullopt};
  if (!(*value)[1].is_number_unsigned()) return std::nullopt;
  return PartRequest{(*value)[0].get<std::uint64_t>(), (*value)[1].get<std::size_t>()};
}

namespace {

// Where the entries of a resolved list's envelope, [true,[e1,e2,...]], begin and end, gathered into runs of
// at most `bytes` each: {begins, ends}. None when the answer is not a list, or holds an entry longer than
// that (it is then cut by size, as any other answer).
std::optional<std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> list_runs(std::string_view envelope,
                                                                                        std::size_t bytes) {
  constexpr std::string_view head = "[true,[";
  if (!envelope.starts_with(head) || !envelope.ends_with("]]") || envelope.size() < head.size() + 3) return std::nullopt;
  const std::size_t last = envelope.size() - 2;  // the list's closing bracket
  std::vector<std::size_t> begins{head.size()}, ends;
  std::size_t comma = 0;  // the last separator seen; inside the run only when at or past its beginning
  // An entry ends at `at` (a separator or the closing bracket): the run is cut before it when it grew too long.
  bool too_long = false;
  auto entry_ends = [&](std::size_t at) {
    if (at - begins.back() > bytes && comma >= begins.back()) {
      ends.push_back(comma);
      begins.push_back(comma + 1);
    }
    too_long = too_long || at - begins.back() > bytes;
    comma = at;
  };
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = head.size(); i < last; ++i) {
    const char c = envelope[i];
    if (in_text) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0) {
      entry_ends(i);
    }
  }
  if (depth != 0 || in_text) return std::nullopt;
  entry_ends(last);
  if (too_long) return std::nullopt;
  ends.push_back(last);
  return std::pair{std::move(begins), std::move(ends)};
}

}  // namespace

HeldAnswers::Cut HeldAnswers::cut(std::string envelope) {
  Cut held;
  if (envelope.size() > kPartBytes) {
    if (auto runs = list_runs(envelope, kPartBytes)) {
      held.starts = std::move(runs->first);
      held.ends = std::move(runs->second);
    } else {
      for (std::size_t start = 0; start < envelope.size();) {
        held.starts.push_back(start);
        std::size_t end = std::min(envelope.size(), start + kPartBytes);
        // Never inside a character: each part crosses as text of its own.
        while (end < envelope.size() && (static_cast<unsigned char>(envelope[end]) & 0xC0) == 0x80 && end > start + 1) --end;
        start = end;
      }
    }
  }
  held.envelope = std::move(envelope);
  return held;
}

std::string HeldAnswers::hold(Cut held, Clock::time_point now) {
  if (held.starts.empty()) return std::move(held.envelope);
  expire(now);
  while (held_.size() >= kMostHeld) {
    auto oldest = held_.begin();
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (it->second.touched < oldest->second.touched) oldest = it;
    held_.erase(oldest);
  }
  const std::uint64_t id = next_id_++;
  const std::size_t parts = held.starts.size();
  const bool list = !held.ends.empty();
  held_.emplace(id, Held{std::move(held), now});
  return "[\"held\"," + std::to_string(id) + "," + std::to_string(parts) + (list ? ",\"list\"]" : "]");
}

std::optional<std::string> HeldAnswers::part(const PartRequest& request, Clock::time_point now) {
  expire(now);
  auto found = held_.find(request.id);
  if (found == held_.end()) return std::nullopt;
  if (!request.part || *request.part >= found->second.cut.starts.size()) {
    held_.erase(found);
    return std::nullopt;
  }
  const std::size_t index = *request.part;
  const Cut& held = found->second.cut;
  found->second.touched = now;
  const std::size_t start = held.starts[index];
  std::string text;
  if (!held.ends.empty()) {
    const std::string_view entries = std::string_view(held.envelope).substr(start, held.ends[index] - start);
    text.reserve(entries.size() + 2);
    text += '[';
    text += entries;
    text += ']';
  } else {
    const std::size_t end = index + 1 < held.starts.size() ? held.starts[index + 1] : held.envelope.size();
    text = held.envelope.substr(start, end - start);
  }
  if (index + 1 == held.starts.size()) held_.erase(found);
  return text;
}

bool HeldAnswers::expire(Clock::time_point now) {
  std::erase_if(held_, [now](const auto& entry) { return now - entry.second.touched >= kLongestIdle; });
  return !held_.empty();
}

std::string rejected_envelope(std::string_view error_text) { return "[false," + json::quoted(error_text) + "]"; }

std::string event_script(std::string_view event, std::string_view payload_json) {
  // Parsed from its text, as answers are: as a script literal, a "__proto__" key would set the object's
  // prototype instead of arriving as a member.
  std::string out = "window.nolvex?.__emit?.(";
  out += json::quoted(event);
  out += ",JSON.parse(";
  out += json::quoted(payload_json.empty() ? std::string_view("null") : payload_json);
  out += "));undefined";
  return out;
}

}  // namespace nolvex::shell
