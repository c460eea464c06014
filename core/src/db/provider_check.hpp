// The guard every AI job body passes before a worker job starts: a local provider is used only when its
// stored address points at this machine, so nothing of the learner's leaves it through a stored setting.
#pragma once

#include "db/settings.hpp"
#include "worker/protocol.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace nolvex::db {

inline constexpr const char* kProviderNotConfiguredText = "provider_not_configured";

// True when the text is an absolute http or https URL whose host is "localhost" (any letter case),
// "127.0.0.1" or "0.0.0.0" (IPv4 in any form the URL rules accept, such as "127.1"). Everything else is
// false: other hosts, IPv6 addresses (the loopback one included), other schemes, a URL with user info,
// a percent-encoded or non-ASCII host, and any text that does not parse.
bool is_loopback_url(std::string_view url);

// The worker provider of the active local provider, its texts as stored. Fails with
// "provider_not_configured" when the active key is not "lmstudio" or "ollama", the key has no entry, its
// base URL is blank or not a loopback URL, or its model is blank.
std::expected<worker::WorkerProvider, std::string> require_local_provider(const ProviderSettings& settings);

}  // namespace nolvex::db
