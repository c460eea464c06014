// The call interface between the window layer and the command layer.
#pragma once

#include "base/state_registry.hpp"
#include "commands/blocking_pool.hpp"
#include "json/json.hpp"

#include <memory>
#include <string>

namespace nolvex::commands {

// Answers one call exactly once: with compact JSON text, or with an error text.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct Call {
  std::string name;
  json::Document args;  // the page's arguments object, with the keys it gave twice
  std::shared_ptr<Reply> reply;
};

// What commands reach besides their arguments: the registered states and the pool for blocking work.
struct AppHandle {
  StateRegistry& states;
  BlockingPool& pool;
};

}  // namespace nolvex::commands
