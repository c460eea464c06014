#include "shell/bridge.hpp"

#include "shell/web_page.hpp"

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
  const textOf = (reason) =>
    typeof reason === "string" ? reason
      : reason && typeof reason.message === "string" ? reason.message : String(reason);
  window.nolvex = {
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify([command, args === undefined || args === null ? {} : args]);
      } catch (error) {
        return Promise.reject(textOf(error));
      }
      // The answer comes as the envelope's JSON text: parsed here, its objects keep the core's key order.
      return post(message).then(
        (text) => {
          let answer;
          try {
            answer = JSON.parse(text);
          } catch {
            throw "the core's answer is not valid JSON";
          }
          if (Array.isArray(answer) && answer[0] === true) return answer[1];
          throw Array.isArray(answer) ? textOf(answer[1]) : "invalid answer from the core";
        },
        (reason) => {
          throw textOf(reason);
        });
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

namespace {

// The length of the UTF-8 sequence that starts at `i` and its code point, or 0 when the bytes there are not
// one well-formed sequence.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
    cp = (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2)) {
    cp = (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = (char32_t(lead & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string resolved_envelope(std::string_view json_text) {
  const std::string_view answer = json_text.empty() ? std::string_view("null") : json_text;
  // The web view keeps a text with any character beyond Latin-1 as two bytes a character, and copies it
  // several times on its way into the page: a large answer that is almost all ASCII crosses at half the
  // size when its few other characters travel as JSON escapes (the parsed answer is the same). Outside
  // JSON strings there is nothing but ASCII, so every sequence can be escaped where it stands.
  std::size_t others = 0;
  for (unsigned char c : answer) others += (c & 0xC0) == 0xC0;
  std::string out;
  if (others * 8 >= answer.size()) {
    out.reserve(answer.size() + 7);
    out += "[true,";
    out += answer;
  } else {
    out.reserve(answer.size() + others * 12 + 7);
    out += "[true,";
    for (std::size_t i = 0; i < answer.size();) {
      const unsigned char c = static_cast<unsigned char>(answer[i]);
      char32_t cp = 0;
      const std::size_t n = c < 0x80 ? 0 : utf8_sequence(answer, i, cp);
      if (n == 0) {
        out += answer[i++];
        continue;
      }
      if (cp >= 0x10000) {
        append_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        append_escape(out, cp);
      }
      i += n;
    }
  }
  out += ']';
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
