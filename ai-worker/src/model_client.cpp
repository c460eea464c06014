#include "worker_program/model_client.hpp"

#include "base/loopback_url.hpp"
#include "text/text.hpp"
#include "worker_program/event_stream.hpp"
#include "worker_program/json_in_text.hpp"
#include "worker_program/output.hpp"
#include "worker_program/schema_fit.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(Provider,
      json::required("baseUrl", &Provider::baseUrl),
      json::with_default("apiKey", &Provider::apiKey, std::string()),
      json::required("model", &Provider::model))

NOLVEX_JSON_RECORD(ChatMessage,
      json::required("role", &ChatMessage::role),
      json::required("content", &ChatMessage::content))

namespace {

// ---- What the server answers, as far as it is read ----

struct ListedModel {
  std::string id;
  static const json::Record<ListedModel>& json_record();
};
NOLVEX_JSON_RECORD(ListedModel, json::required("id", &ListedModel::id))

struct ModelList {
  std::vector<ListedModel> data;
  static const json::Record<ModelList>& json_record();
};
NOLVEX_JSON_RECORD(ModelList, json::required("data", &ModelList::data))

// An answer larger than this is no chat answer, streamed or whole.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr std::size_t kMaxServerMessage = 300;  // code points of a server's error message that are shown

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string seconds_text(std::chrono::milliseconds d) {
  const auto in = [&](long long unit, const char* name) {
    return std::to_string(d.count() / unit) + " " + name + (d.count() == unit ? "" : "s");
  };
  if (d.count() % 60000 == 0) return in(60000, "minute");
  if (d.count() % 1000 == 0) return in(1000, "second");
  return std::to_string(d.count()) + " ms";
}

// The first code points of a text.
std::string cut(std::string_view s, std::size_t max_points) {
  std::size_t points = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && points++ == max_points) break;
  }
  return i < s.size() ? std::string(s.substr(0, i)) + "…" : std::string(s);
}

// The server's own explanation in an error body: {"error":{"message":...}}, {"error":...}, {"message":...}
// or {"detail":...}.
std::optional<std::string> server_message(std::string_view body) {
  auto v = json::parse_json(body);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* found = nullptr;
  if (auto e = v->find("error"); e != v->end()) {
    if (e->is_string()) found = &*e;
    if (e->is_object())
      if (auto m = e->find("message"); m != e->end() && m->is_string()) found = &*m;
  }
  for (const char* key : {"message", "detail"})
    if (auto m = v->find(key); !found && m != v->end() && m->is_string()) found = &*m;
  if (!found || text::is_blank(found->get_ref<const std::string&>())) return std::nullopt;
  return cut(text::trim(found->get_ref<const std::string&>()), kMaxServerMessage);
}

// A server's error in a document where an answer was expected; some write "error": null beside an answer.
bool holds_error(const json::Value& doc) {
  if (!doc.is_object()) return false;
  auto e = doc.find("error");
  return e != doc.end() && !e->is_null();
}

// A reasoning model's thinking, which servers send beside the content under one of these names.
std::string reasoning_in(const json::Value& part) {
  for (const char* name : {"reasoning_content", "reasoning"})
    if (auto r = part.find(name); r != part.end() && r->is_string()) return r->get<std::string>();
  return {};
}

// What a chat message (or a streamed piece of one) holds of the answer.
struct Said {
  std::string content;
  std::string reasoning;
  std::string refusal;  // the model's words when it refuses
};

// Reads a message or delta into `said`, each text passed through `add` (which may give carried bytes back);
// the reason when a part of it cannot be read, for nothing of an answer may be dropped unseen. Content is a
// text, or a list of parts (texts, text parts, refusal parts, thinking parts) that are joined.
std::optional<std::string> read_said(const json::Value& part, Said& said,
                                     const std::function<void(std::string&, std::string_view)>& add) {
  if (!part.is_object()) return "the message is not an object";
  if (auto r = part.find("refusal"); r != part.end() && r->is_string()) add(said.refusal, r->get_ref<const std::string&>());
  add(said.reasoning, reasoning_in(part));
  auto c = part.find("content");
  if (c == part.end() || c->is_null()) return std::nullopt;
  if (c->is_string()) {
    add(said.content, c->get_ref<const std::string&>());
    return std::nullopt;
  }
  if (!c->is_array()) return "its content is neither text nor a list of parts";
  for (const json::Value& p : *c) {
    if (p.is_string()) {
      add(said.content, p.get_ref<const std::string&>());
      continue;
    }
    if (!p.is_object()) return "a content part is neither text nor an object";
    const auto t = p.find("type");
    const std::string type = t != p.end() && t->is_string() ? t->get<std::string>() : std::string();
    if (type == "refusal" && p.contains("refusal") && p.at("refusal").is_string()) {
      add(said.refusal, p.at("refusal").get_ref<const std::string&>());
    } else if (type == "thinking" || type == "reasoning") {
      // Thinking parts hold a text, or text parts of their own.
      for (const char* key : {"thinking", "reasoning", "text"}) {
        auto t = p.find(key);
        if (t == p.end()) continue;
        if (t->is_string()) add(said.reasoning, t->get_ref<const std::string&>());
        if (t->is_array())
          for (const json::Value& inner : *t)
            if (inner.is_object() && inner.contains("text") && inner.at("text").is_string())
              add(said.reasoning, inner.at("text").get_ref<const std::string&>());
      }
    } else if (auto t = p.find("text"); t != p.end() && t->is_string()) {
      add(said.content, t->get_ref<const std::string&>());
    } else {
      return "a content part of type \"" + type + "\" holds no text";
    }
  }
  return std::nullopt;
}

// The finish reason of a choice; an empty one is none.
std::optional<std::string> finish_of(const json::Value& choice) {
  auto f = choice.find("finish_reason");
  if (f == choice.end() || !f->is_string() || f->get_ref<const std::string&>().empty()) return std::nullopt;
  return f->get<std::string>();
}

bool says_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lower = ascii_lower(std::string(text));
  for (auto w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// Servers name a model they do not have (or have not loaded) in their own words.
bool model_missing(std::string_view said) {
  return says_any(said, {"model"}) &&
         says_any(said, {"not found", "does not exist", "not loaded", "unloaded", "no models loaded", "not available",
                         "try pulling"});
}

// A request larger than the model's context, in the servers' words: llama.cpp's exceed_context_size_error
// ("the request exceeds the available context size"), vLLM's "maximum context length is N tokens", the
// context_length_exceeded code of OpenAI-style servers, LM Studio's "context length of only N tokens".
bool context_exceeded(std::string_view said) {
  return says_any(said, {"exceed_context_size", "exceeds the available context", "context_length_exceeded",
                         "maximum context length", "context length of only", "exceeds the context",
                         "context window", "context size", "greater than the context length"});
}

// An error that names the response format or the schema sent in it (a 422's field path included).
bool names_format(std::string_view said) {
  return says_any(said, {"response_format", "response format", "json_schema", "schema", "grammar", "guided",
                         "structured output", "json mode"});
}

// The error of a server's own reason, a missing model and a request too large for the context told apart;
// `raw` is the whole error as sent (its type and code may name what its message does not).
Error server_error(std::string prefix, const std::optional<std::string>& said, std::string_view raw = {}) {
  std::string text = std::move(prefix) + (said ? ": " + *said : std::string("."));
  if ((said && context_exceeded(*said)) || context_exceeded(raw)) return Error(ErrorCode::context_exceeded, std::move(text));
  if (said && model_missing(*said)) return Error(ErrorCode::model_not_found, std::move(text));
  return Error(ErrorCode::http_status, std::move(text));
}

struct CurlHandle {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlList {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlText> owned(raw);
  return std::string(raw);
}

// A failed call, with the HTTP status when the server answered one.
struct Failure {
  Error error;
  long http_status = 0;
  bool names_format = false;  // the server's error names the response format or its schema
};

// The silence limit of a call. A test build takes a shorter one from NOLVEX_TEST_MODEL_SILENCE_MS, so its
// tests see a stalled server named without waiting minutes.
std::chrono::milliseconds silence_of(const CallLimits& limits) {
#if NOLVEX_TEST_HOOKS
  if (const char* ms = std::getenv("NOLVEX_TEST_MODEL_SILENCE_MS"); ms && *ms && limits.silence.count() > 0)
    return std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
#endif
  return limits.silence;
}

// One response as it arrives. The status and type come with the first bytes; a leading byte-order mark is
// dropped; a 2xx answer that is an event stream (by its type, or by its first characters whatever its type
// says) goes to the stream reader, everything else is kept whole.
struct Exchange {
  CURL* curl = nullptr;
  Cancellation* cancellation = nullptr;
  const CallObserver* observer = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::milliseconds silence{0};  // the longest quiet once the answer began; 0: no such limit

  bool headers_seen = false;  // the first bytes of the body arrived
  long status = 0;
  enum class Form { unknown, whole, events };
  Form form = Form::unknown;
  bool typed_as_events = false;
  std::string head;  // the body's first bytes, until its form is known
  std::string body;

  bool began = false;  // the server sent its headers: its answer began
  std::chrono::steady_clock::time_point last_heard = started;
  bool stalled = false;

  EventStreamReader events;
  Said said;  // the streamed answer so far, bytes of a character cut between events included
  std::size_t text_points = 0;
  // "[DONE]" or a finish reason arrived: the answer is complete, and the transfer is ended at once, for a
  // server may hold the connection open (or never send its last chunk) after it.
  bool done = false;
  std::optional<std::string> finish_reason;
  int skipped = 0;        // events that held no chat answer
  std::optional<Error> stream_error;  // set by the write callback, which then stops the transfer
  std::size_t received = 0;  // bytes of the body, streamed or whole
  bool too_large = false;
  std::string content_encoding;  // as the server named it

  bool event_stream() const { return form == Form::events; }

  void skip(std::string_view why) {
    if (skipped++ == 0) diagnostic("skipped a stream event that " + std::string(why));
  }

  void on_event(std::string_view data, bool error) {
    if (done && finish_reason) {
      // After the finish chunk only usage and "[DONE]" follow; an error event still counts.
      if (!error) return;
    } else if (done) {
      return;
    }
    if (error) {
      // The reason may be JSON in any of the servers' error forms, or plain text.
      auto said_text = server_message(data);
      if (!said_text && !text::is_blank(data)) said_text = cut(text::trim(data), kMaxServerMessage);
      stream_error = server_error("The model server reported an error while answering", said_text, data);
      return;
    }
    if (text::trim(data) == "[DONE]") {
      done = true;
      return;
    }
    auto doc = json::parse_json(data);
    // An event the JSON reader refuses is read whole where it can be: a character whose bytes, or whose
    // UTF-16 halves, the server split between two events is carried through and joined again in the
    // answer; a non-finite number in a side field is read as null. Otherwise the event fails the answer:
    // it may have held a piece of it.
    bool carried = false;
    if (!doc) {
      std::string again = text::is_valid_utf8(data) ? std::string(data) : with_stray_bytes_carried(data);
      again = with_non_finite_numbers_as_null(with_lone_surrogates_carried(again));
      if (auto read = json::parse_json(again)) {
        doc = std::move(read);
        carried = true;
      }
    }
    const auto unreadable = [&](std::string_view why) {
      stream_error = Error(ErrorCode::bad_answer, "The model server sent a stream event that could not be read (" +
                                                      std::string(why) + "): " + cut(valid_utf8(data), 200));
    };
    if (!doc) return unreadable(doc.error());
    if (holds_error(*doc)) {
      stream_error = server_error("The model server reported an error while answering", server_message(data), data);
      return;
    }
    auto choices = doc->is_object() ? doc->find("choices") : doc->end();
    // Keep-alive and usage events hold no choices: nothing of the answer is in them.
    if (!doc->is_object() || choices == doc->end() || !choices->is_array()) return skip("holds no chat answer");
    if (choices->empty()) return;
    const json::Value& choice = (*choices)[0];  // only one choice is asked for
    if (!choice.is_object()) return unreadable("its choice is not an object");
    const auto add = [&](std::string& to, std::string_view piece) {
      if (carried)
        append_carried_bytes(to, piece);
      else
        to += piece;
      text_points += text::count_code_points(piece);
    };
    for (const char* key : {"delta", "message"}) {
      auto part = choice.find(key);
      if (part == choice.end() || part->is_null()) continue;
      if (auto why = read_said(*part, said, add)) return unreadable(*why);
      break;
    }
    if (auto finish = finish_of(choice)) {
      done = true;
      finish_reason = std::move(finish);
    }
  }

  // Bytes of the body whose form is known.
  size_t deliver(std::string_view bytes) {
    if (form == Form::events) {
      events.feed(bytes, [&](std::string_view d, bool error) {
        if (!stream_error) on_event(d, error);
      });
      // A complete answer is taken at once: whatever the server does with the connection after it.
      return stream_error || done ? 0 : bytes.size();
    }
    if (body.size() + bytes.size() > kMaxBody) {
      too_large = true;
      return 0;
    }
    body.append(bytes);
    return bytes.size();
  }

  // Whether the first bytes tell the body's form; `at_end` when no more will come.
  bool settle_form(bool at_end) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::string_view h = head;
    if (!at_end && h.size() < kBom.size() && kBom.starts_with(h)) return false;
    if (h.starts_with(kBom)) h.remove_prefix(kBom.size());
    if (status < 200 || status >= 300) {
      form = Form::whole;
    } else if (typed_as_events) {
      form = Form::events;
    } else {
      const std::size_t first = h.find_first_not_of("\r\n");
      const std::string_view rest = first == std::string_view::npos ? std::string_view() : h.substr(first);
      bool may_be = rest.empty();
      for (std::string_view field : {"data:", "event:", "id:", "retry:", ":"}) {
        if (rest.starts_with(field)) form = Form::events;
        may_be = may_be || field.starts_with(rest);
      }
      if (form == Form::unknown && may_be && !at_end) return false;
      if (form == Form::unknown) form = Form::whole;
    }
    const std::string first_bytes(h);
    head.clear();
    deliver(first_bytes);
    return true;
  }

  size_t on_bytes(const char* data, size_t n) {
    last_heard = std::chrono::steady_clock::now();
    received += n;
    if (received > kMaxBody) {
      too_large = true;
      return 0;
    }
    if (!headers_seen) {
      headers_seen = true;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      typed_as_events = type && ascii_lower(type).starts_with("text/event-stream");
    }
    if (form != Form::unknown) return deliver(std::string_view(data, n));
    head.append(data, n);
    if (!settle_form(false)) return n;
    return stream_error || too_large || done ? 0 : n;
  }

  // The transfer is over: a body too short to tell its form is kept whole, and an event the stream did not
  // close with a blank line still counts.
  void finish(bool ended_normally) {
    if (form == Form::unknown && headers_seen) settle_form(true);
    // A transfer that was broken off (too large, stalled, cancelled, or taken as complete) leaves at most a
    // piece of an event, which is no event.
    if (form == Form::events && !stream_error && ended_normally && !done)
      events.finish([&](std::string_view d, bool error) {
        if (!stream_error) on_event(d, error);
      });
  }

  void on_header(std::string_view line) {
    began = true;
    last_heard = std::chrono::steady_clock::now();
    static constexpr std::string_view kName = "content-encoding:";
    if (line.size() > kName.size() && ascii_lower(std::string(line.substr(0, kName.size()))) == kName)
      content_encoding = text::trim(line.substr(kName.size()));
  }

  int on_tick() {
    if (cancellation && cancellation->cancelled()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (began && silence.count() > 0 && now - last_heard > silence) {
      stalled = true;
      return 1;
    }
    if (observer && *observer) (*observer)(CallStatus{now - started, text_points});
    return 0;
  }

  static size_t write_cb(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->on_bytes(data, size * count);
  }
  static size_t header_cb(char* data, size_t size, size_t count, void* self) {
    static_cast<Exchange*>(self)->on_header(std::string_view(data, size * count));
    return size * count;
  }
  static int tick_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(self)->on_tick();
  }
};

}  // namespace

namespace {
// What a chat call brought back.
struct Reply {
  std::string content;
  std::string reasoning;  // the model's thinking, when the server sends it apart
  std::optional<std::string> finish_reason;  // none when the server sent none, or an empty one
  std::string refusal;    // the model's words when it refused
};
}  // namespace

struct ModelClient::Impl {
  std::unique_ptr<CURL, CurlHandle> curl;
  std::unique_ptr<CURLU, CurlUrl> base;
  std::string base_text;   // as given, for messages
  std::string base_path;   // without trailing slashes
  std::string resolve_entry;  // pins "localhost" to the loopback addresses
  Cancellation* cancellation = nullptr;
  CallObserver observer;
  bool format_refused = false;  // the server refused response_format once: it is not sent again

  // The route under the base URL, as a parsed handle: libcurl is given it as such, so the address it
  // connects to is the one checked in open(), never a text read again.
  std::expected<std::unique_ptr<CURLU, CurlUrl>, Error> endpoint(std::string_view route) const {
    std::unique_ptr<CURLU, CurlUrl> u(curl_url_dup(base.get()));
    const std::string path = base_path + std::string(route);
    if (!u || curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
      return std::unexpected(Error(ErrorCode::provider_not_configured));
    return u;
  }

  // One request; a POST when `post_body` is given. Answers the finished exchange or why it failed.
  std::expected<void, Failure> perform(Exchange& ex, std::string_view route, const std::string* post_body,
                                       bool want_stream, CallLimits limits) {
    if (cancellation && cancellation->cancelled()) return std::unexpected(Failure{Error(ErrorCode::cancelled)});
    auto url = endpoint(route);
    if (!url) return std::unexpected(Failure{std::move(url.error())});

    CURL* c = curl.get();
    curl_easy_reset(c);
    ex.curl = c;
    ex.cancellation = cancellation;
    ex.observer = &observer;
    ex.started = ex.last_heard = std::chrono::steady_clock::now();
    ex.silence = silence_of(limits);

    std::unique_ptr<curl_slist, CurlList> headers;
    auto add_header = [&](const char* h) { headers.reset(curl_slist_append(headers.release(), h)); };
    add_header(want_stream ? "Accept: text/event-stream" : "Accept: application/json");
    if (post_body) add_header("Content-Type: application/json");
    add_header("Expect:");
    std::unique_ptr<curl_slist, CurlList> resolve;
    if (!resolve_entry.empty()) resolve.reset(curl_slist_append(nullptr, resolve_entry.c_str()));

    curl_easy_setopt(c, CURLOPT_CURLU, url->get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Proxy variables of the environment would carry the request off this machine.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "nolvex-worker");
    // Every compression libcurl can decode is offered and decoded; another one is named below.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (post_body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::tick_cb);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

    CURLcode rc = curl_easy_perform(c);
    ex.finish(rc == CURLE_OK);
    const bool cancelled = cancellation && cancellation->cancelled();
    // A stream that said it was complete is, whatever the connection did after it; so is a whole answer
    // that reads as one JSON document although its connection ended without the last chunk.
    if (rc != CURLE_OK && !cancelled && !ex.stream_error && !ex.too_large && ex.status >= 200 && ex.status < 300 &&
        ((ex.event_stream() && ex.done) ||
         (ex.form == Exchange::Form::whole && rc != CURLE_ABORTED_BY_CALLBACK && json::parse_json(ex.body))))
      rc = CURLE_OK;
    if (rc == CURLE_OK) {
      if (ex.stream_error) return std::unexpected(Failure{*ex.stream_error});
      if (!ex.headers_seen) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.status);
      if (ex.status < 200 || ex.status >= 300) {
        return std::unexpected(Failure{server_error("The model server answered with HTTP status " + std::to_string(ex.status),
                                                    server_message(ex.body), ex.body),
                                       ex.status, names_format(ex.body)});
      }
      return {};
    }
    if (ex.stream_error) return std::unexpected(Failure{*ex.stream_error});
    if (ex.too_large)
      return std::unexpected(Failure{Error(ErrorCode::bad_answer, "The model server's answer is too large (over " +
                                                                     std::to_string(kMaxBody / (1024 * 1024)) + " MB).")});
    if (rc == CURLE_BAD_CONTENT_ENCODING)
      return std::unexpected(Failure{Error(
          ErrorCode::bad_answer, "The model server sent its answer compressed in a form that cannot be read (Content-Encoding: " +
                                     cut(valid_utf8(ex.content_encoding), 60) + ").")});
    switch (rc) {
      case CURLE_ABORTED_BY_CALLBACK:
        if (ex.stalled)
          return std::unexpected(Failure{Error(ErrorCode::stalled,
                                               "The model server started its answer and then stopped sending: nothing "
                                               "came for " + seconds_text(ex.silence) + ".")});
        return std::unexpected(Failure{Error(ErrorCode::cancelled)});
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0)
          return std::unexpected(Failure{Error(ErrorCode::unreachable, "Could not connect to the model server at " +
                                                                           base_text + " within " +
                                                                           seconds_text(limits.connect) + ".")});
        std::string text = ex.headers_seen
                               ? "The model server did not finish its answer within " + seconds_text(limits.total) + "."
                               : "The model server did not answer within " + seconds_text(limits.total) + ".";
        return std::unexpected(Failure{Error(ErrorCode::timed_out, std::move(text))});
      }
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
        if (ex.headers_seen) return std::unexpected(Failure{Error(ErrorCode::answer_cut)});
        break;
      default:
        break;
    }
    return std::unexpected(Failure{Error(ErrorCode::unreachable,
                                         "Could not reach the model server at " + base_text + " (" +
                                             curl_easy_strerror(rc) +
                                             "). Check that the model server is running and that the address and "
                                             "port are right.")});
  }

  // One chat answer, streamed or whole (a server may answer a stream request whole).
  std::expected<Reply, Failure> chat_text(const json::Value& body, bool stream, CallLimits limits) {
    const std::string text = json::write(body);
    Exchange ex;
    if (auto done = perform(ex, "/chat/completions", &text, stream, limits); !done)
      return std::unexpected(std::move(done.error()));
    const auto whole_text = [](std::string_view t) { return valid_utf8(joined_surrogates(t)); };
    if (ex.event_stream()) {
      Said& said = ex.said;
      const bool nothing = text::is_blank(said.content) && text::is_blank(said.reasoning) && text::is_blank(said.refusal);
      if (ex.skipped > 0 && nothing)
        return std::unexpected(Failure{
            Error(ErrorCode::bad_answer, "The model server sent stream events that are not chat answers.")});
      // An empty stream is an answer with nothing in it: what that means is the caller's to say.
      if (!ex.done && !nothing) return std::unexpected(Failure{Error(ErrorCode::answer_cut)});
      return Reply{whole_text(said.content), whole_text(said.reasoning), std::move(ex.finish_reason),
                   whole_text(said.refusal)};
    }
    // A server that cannot fit the request into its context may answer 200 with nothing at all.
    if (text::is_blank(ex.body)) return Reply{};
    const Error no_message(ErrorCode::bad_answer, "The model server's answer holds no chat message.");
    auto doc = json::parse_json(ex.body);
    // A non-finite number in a side field (as in a stream event) leaves the answer readable.
    if (!doc)
      if (auto again = json::parse_json(with_non_finite_numbers_as_null(ex.body))) doc = std::move(again);
    if (!doc) return std::unexpected(Failure{no_message});
    if (holds_error(*doc) && !doc->contains("choices"))
      return std::unexpected(
          Failure{server_error("The model server reported an error", server_message(ex.body), ex.body)});
    auto choices = doc->is_object() ? doc->find("choices") : doc->end();
    if (!doc->is_object() || choices == doc->end() || !choices->is_array() || choices->empty() ||
        !(*choices)[0].is_object() || !(*choices)[0].contains("message"))
      return std::unexpected(Failure{no_message});
    const json::Value& choice = (*choices)[0];
    Said said;
    const auto add = [](std::string& to, std::string_view piece) { to += piece; };
    if (auto why = read_said(choice.at("message"), said, add))
      return std::unexpected(Failure{Error(ErrorCode::bad_answer, "The model server's answer could not be read: " + *why + ".")});
    return Reply{std::move(said.content), std::move(said.reasoning), finish_of(choice), std::move(said.refusal)};
  }
};

ModelClient::ModelClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ModelClient::ModelClient(ModelClient&&) noexcept = default;
ModelClient& ModelClient::operator=(ModelClient&&) noexcept = default;
ModelClient::~ModelClient() = default;

std::expected<ModelClient, Error> ModelClient::open(std::string_view base_url, Cancellation* cancellation,
                                                    CallObserver observer) {
  if (text::is_blank(base_url)) return std::unexpected(Error(ErrorCode::provider_not_configured));
  const Error refused(ErrorCode::provider_not_local,
                      "The model server address " + cut(text::trim(base_url), 200) +
                          " cannot be used: local AI talks only to a model server on this computer, at an http "
                          "address with localhost or 127.0.0.1 (such as http://127.0.0.1:11434/v1).");
  if (!is_loopback_url(base_url)) return std::unexpected(refused);
  ensure_curl();

  // libcurl must read the same host as the core's rule did, or the address is not used at all.
  std::unique_ptr<CURLU, CurlUrl> u(curl_url());
  const std::string trimmed(text::trim(base_url));
  if (!u || curl_url_set(u.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return std::unexpected(refused);
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD))
    return std::unexpected(refused);
  const std::string h = ascii_lower(*host);
  if ((*scheme != "http" && *scheme != "https") || (h != "localhost" && h != "127.0.0.1" && h != "0.0.0.0"))
    return std::unexpected(refused);

  auto impl = std::make_unique<Impl>();
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return std::unexpected(Error(ErrorCode::internal, "The HTTP client could not be set up."));
  std::string path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  impl->base_path = std::move(path);
  impl->base = std::move(u);
  impl->base_text = trimmed;
  if (h == "localhost") impl->resolve_entry = *host + ":" + *port + ":127.0.0.1,[::1]";
  impl->cancellation = cancellation;
  impl->observer = std::move(observer);
  return ModelClient(std::move(impl));
}

std::expected<std::vector<std::string>, Error> ModelClient::list_models(CallLimits limits) {
  Exchange ex;
  if (auto done = impl_->perform(ex, "/models", nullptr, false, limits); !done)
    return std::unexpected(std::move(done.error().error));
  auto doc = json::parse_json(ex.body);
  auto list = doc ? json::read<ModelList>(*doc) : std::unexpected(doc.error());
  if (!list) return std::unexpected(Error(ErrorCode::bad_answer, "The model server's answer is not a model list."));
  std::vector<std::string> ids;
  ids.reserve(list->data.size());
  for (auto& m : list->data) ids.push_back(std::move(m.id));
  return ids;
}

namespace {

json::Value chat_body(const ChatRequest& request, const JsonSchema* schema) {
  json::Value messages = json::Value::array();
  for (const auto& m : request.messages) messages.push_back(json::Value{{"role", m.role}, {"content", m.content}});
  json::Value body{{"model", request.model}, {"messages", std::move(messages)}, {"stream", request.stream}};
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (schema)
    body["response_format"] = json::Value{
        {"type", "json_schema"},
        {"json_schema", json::Value{{"name", schema->name}, {"strict", true}, {"schema", schema->schema}}}};
  return body;
}

// The schema in words too: a server that drops response_format still tells the model what to write.
void add_schema_instruction(ChatRequest& request, const JsonSchema& schema) {
  const std::string instruction =
      "Answer with one JSON value and nothing else (no prose, no code fence). It must match this JSON schema: " +
      json::write(schema.schema);
  for (auto& m : request.messages) {
    if (m.role == "system") {
      m.content += "\n\n" + instruction;
      return;
    }
  }
  request.messages.insert(request.messages.begin(), ChatMessage{"system", instruction});
}

// An answer the server stopped at its length limit, or one without a finish reason that holds nothing
// usable: asking for a repair would only be cut off again. `why` says what was wrong with what it held.
Error cut_off(const Reply& reply, std::string_view why = {}) {
  std::string what;
  if (reply.finish_reason == "length")
    what = "The model's answer was cut off: the model server stopped it at its length limit (finish_reason "
           "\"length\") after " +
           std::to_string(text::count_code_points(reply.content) + text::count_code_points(reply.reasoning)) +
           " characters.";
  else if (why.empty())
    what = "The model server sent no answer and no finish reason, which is what it does when the request does not "
           "fit the model's context size.";
  else
    what = "The model server ended its answer without a finish reason, and " + std::string(why) +
           ", which is what it does when the request does not fit the model's context size.";
  return Error(ErrorCode::answer_cut_off,
               what + " A larger context or output limit in the model server, a shorter request or a larger model "
                      "helps.");
}

// A model that stopped while it was still thinking gave no answer; asking again would end the same way.
Error stopped_thinking(std::string_view how) {
  return Error(ErrorCode::answer_cut_off,
               "The model stopped while it was still thinking (" + std::string(how) +
                   ") and gave no answer. A larger context or output limit in the model server, a shorter request "
                   "or a larger model helps.");
}

Error refusal_of(const Reply& reply) {
  return Error(ErrorCode::refused, "The model refused to answer: " + cut(text::trim(reply.refusal), kMaxServerMessage));
}

// Why an answer cannot be used: the reason a repair request gives the model, or the error that ends the
// call when no repair can help.
struct Unusable {
  std::string why;
  std::optional<Error> cut;
};

// What the model gave as its answer (the rules are chat_json's).
std::expected<json::Value, Unusable> answer_of(const Reply& reply, const JsonSchema& schema, const JsonCheck& check) {
  if (!text::is_blank(reply.refusal)) return std::unexpected(Unusable{{}, refusal_of(reply)});
  if (reply.finish_reason == "length") return std::unexpected(Unusable{{}, cut_off(reply)});
  // Models often add a key the schema closes out; the job's own check still tells an answer from an example.
  const AnswerFits passes = [&](const json::Value& v) { return !(check && check(v)); };
  const AnswerFits fits = [&](const json::Value& v) { return fits_schema(v, schema.schema) && passes(v); };
  // The thinking goes first, in whatever form the model marked it; the answer is looked for only in what
  // is left.
  const SplitText split = split_thinking(reply.content);
  if (split.unfinished) return std::unexpected(Unusable{{}, stopped_thinking(*split.unfinished)});
  if (text::is_blank(split.answer)) {
    std::string thinking = reply.reasoning;
    if (!split.thinking.empty()) thinking += "\n" + split.thinking;
    if (text::is_blank(thinking)) {
      if (!reply.finish_reason) return std::unexpected(Unusable{{}, cut_off(reply)});
      return std::unexpected(Unusable{"the answer is empty", std::nullopt});
    }
    // The answer in the thinking counts only when the model ended normally and its thinking ends with it: a
    // server whose reasoning parser never saw the thinking end puts the answer there too. A value with more
    // thinking after it is a draft.
    if (reply.finish_reason == "stop")
      if (auto v = json_ending(thinking, fits)) return std::move(*v);
    if (!reply.finish_reason) return std::unexpected(Unusable{{}, cut_off(reply)});
    return std::unexpected(Unusable{
        {}, stopped_thinking(reply.finish_reason == "stop" ? "its thinking does not end with an answer"
                                                           : "finish_reason \"" + *reply.finish_reason + "\"")});
  }
  auto value = json_in_text(split.answer, fits, check ? passes : AnswerFits{});
  std::string why;
  if (!value)
    why = "the answer is not JSON (" + value.error() + ")";
  else if (auto refused = check ? check(*value) : std::nullopt)
    why = "the JSON does not match the schema (" + *refused + ")";
  if (why.empty()) return std::move(*value);
  if (!reply.finish_reason) return std::unexpected(Unusable{why, cut_off(reply, why)});
  return std::unexpected(Unusable{std::move(why), std::nullopt});
}

// Only an error that names the response format (or its schema) refuses it; a context overflow or a missing
// model says nothing of the format, and asking again without it could not help.
bool refuses_format(const Failure& f) {
  if (f.error.code == ErrorCode::model_not_found || f.error.code == ErrorCode::context_exceeded) return false;
  if (!f.names_format) return false;
  return f.http_status == 400 || f.http_status == 422 || f.http_status == 500;
}

}  // namespace

std::expected<std::string, Error> ModelClient::chat(const ChatRequest& request, CallLimits limits) {
  if (text::is_blank(request.model)) return std::unexpected(Error(ErrorCode::provider_not_configured));
  auto reply = impl_->chat_text(chat_body(request, nullptr), request.stream, limits);
  if (!reply) return std::unexpected(std::move(reply.error().error));
  if (!text::is_blank(reply->refusal)) return std::unexpected(refusal_of(*reply));
  SplitText split = split_thinking(reply->content);
  if (split.unfinished && reply->finish_reason == "stop") return std::unexpected(stopped_thinking(*split.unfinished));
  if (text::is_blank(split.answer) && (!reply->finish_reason || reply->finish_reason == "length" || split.unfinished))
    return std::unexpected(cut_off(*reply));
  return std::move(split.answer);
}

std::expected<json::Value, Error> ModelClient::chat_json(ChatRequest request, const JsonSchema& schema,
                                                         const JsonCheck& check, CallLimits limits) {
  if (text::is_blank(request.model)) return std::unexpected(Error(ErrorCode::provider_not_configured));
  add_schema_instruction(request, schema);
  const JsonSchema* format = impl_->format_refused ? nullptr : &schema;
  auto reply = impl_->chat_text(chat_body(request, format), request.stream, limits);
  if (!reply && format && refuses_format(reply.error())) {
    diagnostic("the model server refused response_format (" + reply.error().error.text + "); asking without it");
    impl_->format_refused = true;
    format = nullptr;
    reply = impl_->chat_text(chat_body(request, format), request.stream, limits);
  }
  if (!reply) return std::unexpected(std::move(reply.error().error));

  auto value = answer_of(*reply, schema, check);
  if (value) return std::move(*value);
  if (value.error().cut) return std::unexpected(std::move(*value.error().cut));

  diagnostic("asking the model to repair an answer: " + value.error().why);
  request.messages.push_back(ChatMessage{"assistant", without_reasoning(reply->content)});
  request.messages.push_back(ChatMessage{
      "user", "Your answer could not be used: " + value.error().why +
                  ". Answer again with the corrected JSON value only, matching the schema."});
  auto repaired = impl_->chat_text(chat_body(request, format), request.stream, limits);
  if (!repaired) return std::unexpected(std::move(repaired.error().error));
  value = answer_of(*repaired, schema, check);
  if (value) return std::move(*value);
  if (value.error().cut) return std::unexpected(std::move(*value.error().cut));
  return std::unexpected(
      Error(ErrorCode::unreadable_json, "The model's answer could not be used: " + value.error().why + "."));
}

}  // namespace nolvex::worker_program
