// A client for OpenAI-compatible model servers on this machine (Ollama, LM Studio and the like): the model
// list, and chat completions streamed or not, with structured output.
//
// Only a loopback base URL is ever contacted, by the same rule as the core's; no proxy, no redirect, no
// credential. Every call has a connect time-out and a total time-out, reports where it stands about once a
// second, and ends as soon as the program's cancellation is set.
#pragma once

#include "json/json.hpp"
#include "json/record.hpp"
#include "worker_program/cancellation.hpp"
#include "worker_program/error.hpp"
#include "worker_program/job.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::worker_program {

// The provider object of AI payloads. The key is read so the payload is accepted whole, and never used:
// nothing is ever sent with a credential.
struct Provider {
  std::string baseUrl;
  std::string apiKey;
  std::string model;

  static const json::Record<Provider>& json_record();
};

struct ChatMessage {
  std::string role;  // "system", "user", "assistant"
  std::string content;

  static const json::Record<ChatMessage>& json_record();
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  // Streamed answers show their progress and keep long generations within the total time-out's reach.
  bool stream = true;
};

// The schema a structured answer must match, sent as the request's response_format.
struct JsonSchema {
  std::string name;
  json::Value schema;
};

struct CallLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
  // The longest quiet once the server has sent its headers (its answer began), before the call is named
  // stalled; 0 leaves it to the total.
  std::chrono::milliseconds silence{0};
};
inline constexpr CallLimits kListModelsLimits{std::chrono::seconds(5), std::chrono::seconds(10)};
// A cold model can take minutes to load before it writes a word, and a long exam minutes more. Once the
// answer has begun, the slowest CPUs still write a token every few seconds (under half a minute even while
// swapping), and a server that sends its headers before it reads the prompt (llama.cpp's) needs a few minutes
// for a long prompt on such a CPU; five minutes of silence is past both, a quarter of the total.
inline constexpr CallLimits kChatLimits{std::chrono::seconds(5), std::chrono::minutes(20), std::chrono::minutes(5)};

// Told where a running call stands, about once a second.
using CallObserver = std::function<void(const CallStatus&)>;

// Checks a value read from a structured answer: the reason it is refused, or nothing.
using JsonCheck = std::function<std::optional<std::string>(const json::Value&)>;

class ModelClient {
 public:
  // A client for the server at `base_url` (such as "http://127.0.0.1:11434/v1"). A blank address is refused
  // with "provider_not_configured"; anything else that is not a loopback http(s) URL, by the core's rule and
  // by libcurl's own reading of it, with provider_not_local and a sentence saying why, before any connection.
  static std::expected<ModelClient, Error> open(std::string_view base_url, Cancellation* cancellation = nullptr,
                                                CallObserver observer = {});

  ModelClient(ModelClient&&) noexcept;
  ModelClient& operator=(ModelClient&&) noexcept;
  ~ModelClient();

  // GET {base}/models: the model ids, in the server's order.
  std::expected<std::vector<std::string>, Error> list_models(CallLimits limits = kListModelsLimits);

  // POST {base}/chat/completions: the answer's text.
  std::expected<std::string, Error> chat(const ChatRequest& request, CallLimits limits = kChatLimits);

  // A chat answer that is one JSON value matching `schema`. The schema goes out as response_format (and
  // in the prompt, for servers that ignore it); a server refusing response_format (a 400, 422 or 500 whose
  // error names the format or its schema) is asked again without it, and is not sent it again by this
  // client. A request too large for the model's context fails as context_exceeded after that one request.
  //
  // The value is what the model gave as its answer. Its thinking is set apart first, in every form it is
  // marked (see split_thinking), and the value is chosen in the rest as json_in_text chooses (by the schema
  // and `check`, the last fitting value that is no example). A model that stopped while still thinking (a
  // block left open, channels without a final one) gave no answer: answer_cut_off at once. The thinking is
  // read only when no answer text is left at all, the server stopped the answer normally (finish reason
  // "stop") and the thinking ends with a value that keeps both the schema and `check`; thinking that goes
  // on after a value makes it a draft, and the call fails the same way. A refusal fails as refused with the
  // model's words. An answer stopped at the server's length limit, or one without a finish reason that
  // holds nothing usable, fails as answer_cut_off at once: a repair would be cut off again. Otherwise an
  // answer that cannot be used is sent back once for repair.
  std::expected<json::Value, Error> chat_json(ChatRequest request, const JsonSchema& schema,
                                              const JsonCheck& check = {}, CallLimits limits = kChatLimits);

  // chat_json read into a declared record, whose reading error drives the repair request.
  template <json::DeclaredRecord T>
  std::expected<T, Error> chat_record(ChatRequest request, const JsonSchema& schema,
                                      CallLimits limits = kChatLimits) {
    const JsonCheck check = [](const json::Value& v) -> std::optional<std::string> {
      auto r = json::read<T>(v);
      if (r) return std::nullopt;
      return r.error();
    };
    auto value = chat_json(std::move(request), schema, check, limits);
    if (!value) return std::unexpected(std::move(value.error()));
    return *json::read<T>(*value);
  }

 private:
  struct Impl;
  explicit ModelClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nolvex::worker_program
