// Small per-account documents in the settings table, and the AI provider settings kept there under
// "provider_settings". No record here has a field for a credential, and undeclared keys are never written.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

inline constexpr const char* kProviderSettingsKey = "provider_settings";
inline constexpr const char* kPreferencesKey = "preferences";

inline constexpr const char* kHostedProvider = "nolvex";
inline constexpr const char* kLmStudioProvider = "lmstudio";
inline constexpr const char* kOllamaProvider = "ollama";

// The stored text for (account, key), or nothing without a row. The caller holds the DbState lock.
Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view account_id,
                                                                   std::string_view key);
// Inserts or replaces the value for (account, key). The caller holds the DbState lock.
Status set_setting(Connection& conn, std::string_view account_id, std::string_view key,
                                             std::string_view value);

// The endpoint of one local model server.
struct ProviderConfig {
  std::string base_url;
  std::string model;

  static const json::Record<ProviderConfig>& json_record();
  bool operator==(const ProviderConfig&) const = default;
};

// Ordered by key, so one set of settings always has one text and a normal stored document is never
// rewritten for the order of its entries.
using ProviderMap = std::map<std::string, ProviderConfig>;

struct ProviderSettings {
  std::string active;
  ProviderMap providers;

  static const json::Record<ProviderSettings>& json_record();
  bool operator==(const ProviderSettings&) const = default;
};


// "lmstudio" or "ollama": the only keys that may hold a configuration or be active besides "nolvex".
bool is_local_provider(std::string_view key);

// The provider key a legacy single configuration is given by its exact base URL; "custom" for any other.
std::string legacy_provider_key(std::string_view base_url);

struct NormalizedProviderSettings {
  ProviderSettings settings;
  bool changed = false;
};

// Only local providers keep entries; an active key other than a local one becomes "nolvex".
NormalizedProviderSettings normalize_provider_settings(ProviderSettings settings);

// The account's provider settings, normalised: the default document when none is stored, an earlier stored
// form upgraded. A read only: what it answers is worked out from the stored text every time, and the stored
// text changes only through set_provider_settings (which stores the normal form).
Result<ProviderSettings> get_provider_settings(DbState& state, std::string_view account_id);
// Stores the settings normalised, replacing whatever was stored.
Status set_provider_settings(DbState& state, std::string_view account_id,
                                                       ProviderSettings settings);

// The active entry as stored, both texts empty when the active key has no entry: what a job payload's
// provider object carries. AI job bodies use require_local_provider (db/provider_check.hpp), which also
// refuses settings that must not be used.
ProviderConfig active_provider_config(const ProviderSettings& settings);

}  // namespace nolvex::db
