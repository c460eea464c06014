// The guard every AI job body passes before a worker job starts: a local provider is used only when its
// stored address points at this machine, so nothing of the learner's leaves it through a stored setting.
#pragma once

#include "base/loopback_url.hpp"
#include "db/error.hpp"
#include "db/settings.hpp"

namespace nolvex::db {

// The active local provider's configuration, its texts as stored. Fails with provider_not_configured when
// the active key is not "lmstudio" or "ollama", the key has no entry, its base URL is blank or not a
// loopback URL, or its model is blank.
Result<ProviderConfig> require_local_provider(const ProviderSettings& settings);

}  // namespace nolvex::db
