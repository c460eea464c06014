/*
 * Keeps one text per account and key in the settings table, and on top of that stores the provider
 * settings as a single JSON document. Reading and storing that document both pass through
 * normalize_provider_settings, so an entry under a key that is not local reaches neither the
 * caller nor the table. get_setting and set_setting work on a bare connection;
 * get_provider_settings and set_provider_settings take the lock and call them inside it.
 */
#include "db/settings.hpp"

#include "text/text.hpp"

#include <utility>

namespace nolvex::db {

Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view account_id,
                                                                   std::string_view key) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  return sql_result(conn.query_optional("SELECT value FROM settings WHERE account_id = ?1 AND key = ?2",
                                        {account_id, key}, [](const Row& r) { return r.get<std::string>(0); }));
}

Status set_setting(Connection& conn, std::string_view account_id, std::string_view key,
                                             std::string_view value) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  // The conflict clause needs a unique index or primary key over (account_id, key); without one
  // SQLite refuses the statement.
  auto changed = conn.execute(
      "INSERT INTO settings (account_id, key, value) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value",
      {account_id, key, value});
  if (!changed) return std::unexpected(sql_error(changed.error()));
  return {};
}

NOLVEX_JSON_RECORD(ProviderConfig,
      json::required("base_url", &ProviderConfig::base_url),
      json::required("model", &ProviderConfig::model))

NOLVEX_JSON_RECORD(ProviderSettings,
      json::required("active", &ProviderSettings::active),
      json::required("providers", &ProviderSettings::providers))

bool is_local_provider(std::string_view key) { return key == kLmStudioProvider || key == kOllamaProvider; }

std::string legacy_provider_key(std::string_view base_url) {
  // The two servers' own loopback defaults, compared as whole texts.
  if (base_url == "http://localhost:11434/v1") return kOllamaProvider;
  if (base_url == "http://localhost:1234/v1") return kLmStudioProvider;
  // This is no local provider key, so normalising drops the entry filed under it and makes
  // "nolvex" active. A trailing slash on either address above is enough to end here.
  return "custom";
}

// With "custom" active and entries for "custom" and "ollama", the answer has "nolvex" active, the
// "ollama" entry alone, and changed set. A local active key stays active even when it has no
// entry.
NormalizedProviderSettings normalize_provider_settings(ProviderSettings settings) {
  const ProviderSettings before = settings;
  if (!is_local_provider(settings.active)) settings.active = kHostedProvider;
  std::erase_if(settings.providers, [](const auto& entry) { return !is_local_provider(entry.first); });
  const bool changed = settings != before;
  return {std::move(settings), changed};
}

namespace {

// The candidate settings of a stored text: the two-level document, or an earlier single configuration
// upgraded to one. When neither reads, the message of the single-configuration reading.
Result<ProviderSettings> read_stored_provider_settings(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(json_error(std::move(doc.error())));
  if (auto settings = json::read<ProviderSettings>(*doc)) return std::move(*settings);
  auto legacy = json::read<ProviderConfig>(*doc);
  if (!legacy) return std::unexpected(json_error(std::move(legacy.error())));
  ProviderSettings upgraded;
  // The base URL has to be read for the key before the next line moves the configuration into the
  // map.
  upgraded.active = legacy_provider_key(legacy->base_url);
  upgraded.providers.emplace(upgraded.active, std::move(*legacy));
  return upgraded;
}

}  // namespace

Result<ProviderSettings> get_provider_settings(DbState& state, std::string_view account_id) {
  return read_account(state, account_id, [&](Connection& conn) -> Result<ProviderSettings> {
    auto stored = get_setting(conn, account_id, kProviderSettingsKey);
    if (!stored) return std::unexpected(std::move(stored.error()));

    // This default stands only when there is no row. A stored text that reads in neither form is
    // answered as an error and does not fall back to it.
    ProviderSettings candidate{kHostedProvider, {}};
    if (*stored) {
      auto read = read_stored_provider_settings(**stored);
      if (!read) return std::unexpected(std::move(read.error()));
      candidate = std::move(*read);
    }
    return std::move(normalize_provider_settings(std::move(candidate)).settings);
  });
}

Status set_provider_settings(DbState& state, std::string_view account_id,
                                                       ProviderSettings settings) {
  return with_account(state, account_id, [&](Connection& conn) {
    const std::string text = json::to_text(normalize_provider_settings(std::move(settings)).settings);
    return set_setting(conn, account_id, kProviderSettingsKey, text);
  });
}

ProviderConfig active_provider_config(const ProviderSettings& settings) {
  const auto it = settings.providers.find(settings.active);
  // Normalised settings with "nolvex" active end here, since normalising keeps no entry under that
  // key.
  if (it == settings.providers.end()) return ProviderConfig{};
  return it->second;
}

}  // namespace nolvex::db
