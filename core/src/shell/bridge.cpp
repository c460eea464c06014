#include "shell/bridge.hpp"

#include "shell/web_page.hpp"
#include "text/text.hpp"

namespace nolvex::shell {
namespace {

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
  const textOf = (reason) =>
    typeof reason === "string" ? reason
      : reason && typeof reason.message === "string" ? reason.message : String(reason);
  const settle = (text) => {
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      throw "the core's answer is not valid JSON";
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
      // The answer comes as the envelope's JSON text, in the message the reply is settled with (the one reply
      // the core can make without a script context): parsed here, its objects keep the core's key order.
      // Anything else that fails the message is passed on as it is.
      return post(message).then(settle, (reason) => {
        const text = textOf(reason);
        return text.startsWith("[") ? settle(text) : Promise.reject(text);
      });
    },
    log(text) {
      if (logChannel) logChannel.postMessage(String(text));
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
