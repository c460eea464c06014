/*
 * Turns the stored settings into the active provider's configuration, or into the same error
 * whichever condition fails first.
 */
#include "db/provider_check.hpp"

#include "text/text.hpp"

namespace nolvex::db {

Result<ProviderConfig> require_local_provider(const ProviderSettings& settings) {
  const std::unexpected<Error> refused{Error(ErrorCode::provider_not_configured)};
  if (!is_local_provider(settings.active)) return refused;
  // Looked up with find, so an active key without an entry is refused.
  const auto it = settings.providers.find(settings.active);
  if (it == settings.providers.end()) return refused;
  const ProviderConfig& config = it->second;
  if (text::is_blank(config.base_url) || !is_loopback_url(config.base_url) || text::is_blank(config.model))
    return refused;
  return config;
}

}  // namespace nolvex::db
