#include "db/settings.hpp"

#include "text/text.hpp"

#include <utility>

namespace nolvex::db {
namespace {

json::ReadError read_provider_map(const json::Value& v, ProviderMap& out, const json::ReadContext& ctx) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  out.clear();
  // A key given twice keeps its later entry: the parsed value already holds only that one.
  for (auto it = v.begin(); it != v.end(); ++it) {
    ProviderConfig config;
    const json::ReadContext sub = ctx.duplicates ? ctx.child(it.key()) : json::ReadContext{};
    if (auto err = json::ValueReader<ProviderConfig>::read(it.value(), config, sub)) return err;
    out.insert_or_assign(it.key(), std::move(config));
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get_setting(Connection& conn, std::string_view account_id,
                                                                   std::string_view key) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  return sql_result(conn.query_optional("SELECT value FROM settings WHERE account_id = ?1 AND key = ?2",
                                        {account_id, key}, [](const Row& r) { return r.get<std::string>(0); }));
}

std::expected<void, std::string> set_setting(Connection& conn, std::string_view account_id, std::string_view key,
                                             std::string_view value) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  auto changed = conn.execute(
      "INSERT INTO settings (account_id, key, value) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value",
      {account_id, key, value});
  if (!changed) return std::unexpected(sql_error_text(changed.error()));
  return {};
}

const json::RecordReader<ProviderConfig>& ProviderConfig::json_reader() {
  static const json::RecordReader<ProviderConfig> r("ProviderConfig", {
      json::required("base_url", &ProviderConfig::base_url),
      json::required("model", &ProviderConfig::model),
  });
  return r;
}

const json::RecordReader<ProviderSettings>& ProviderSettings::json_reader() {
  static const json::RecordReader<ProviderSettings> r("ProviderSettings", {
      json::required("active", &ProviderSettings::active),
      json::Field<ProviderSettings>{"providers", json::Presence::required, false,
                                    [](const json::Value& v, ProviderSettings& s, const json::ReadContext& c) {
                                      return read_provider_map(v, s.providers, c);
                                    },
                                    [](ProviderSettings&) {}},
  });
  return r;
}

void write_json(json::Writer& w, const ProviderConfig& config) {
  w.begin_object();
  w.member("base_url", config.base_url);
  w.member("model", config.model);
  w.end_object();
}

void write_json(json::Writer& w, const ProviderSettings& settings) {
  w.begin_object();
  w.member("active", settings.active);
  w.key("providers").begin_object();
  for (const auto& [key, config] : settings.providers) w.member(key, config);
  w.end_object();
  w.end_object();
}

bool is_local_provider(std::string_view key) { return key == kLmStudioProvider || key == kOllamaProvider; }

std::string legacy_provider_key(std::string_view base_url) {
  // The two servers' own loopback defaults, compared as whole texts.
  if (base_url == "http://localhost:11434/v1") return kOllamaProvider;
  if (base_url == "http://localhost:1234/v1") return kLmStudioProvider;
  return "custom";
}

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
std::expected<ProviderSettings, std::string> read_stored_provider_settings(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (auto settings = json::read<ProviderSettings>(*doc)) return std::move(*settings);
  auto legacy = json::read<ProviderConfig>(*doc);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  ProviderSettings upgraded;
  upgraded.active = legacy_provider_key(legacy->base_url);
  upgraded.providers.emplace(upgraded.active, std::move(*legacy));
  return upgraded;
}

}  // namespace

std::expected<ProviderSettings, std::string> get_provider_settings(DbState& state, std::string_view account_id) {
  return with_account(state, account_id, [&](Connection& conn) -> std::expected<ProviderSettings, std::string> {
    auto stored = get_setting(conn, account_id, kProviderSettingsKey);
    if (!stored) return std::unexpected(std::move(stored.error()));

    ProviderSettings candidate{kHostedProvider, {}};
    if (*stored) {
      auto read = read_stored_provider_settings(**stored);
      if (!read) return std::unexpected(std::move(read.error()));
      candidate = std::move(*read);
    }
    auto normalized = normalize_provider_settings(std::move(candidate));
    const std::string text = json::to_text(normalized.settings);
    const bool unchanged = *stored && !normalized.changed && **stored == text;
    if (!unchanged) {
      if (auto saved = set_setting(conn, account_id, kProviderSettingsKey, text); !saved)
        return std::unexpected(std::move(saved.error()));
    }
    return std::move(normalized.settings);
  });
}

std::expected<void, std::string> set_provider_settings(DbState& state, std::string_view account_id,
                                                       ProviderSettings settings) {
  return with_account(state, account_id, [&](Connection& conn) {
    const std::string text = json::to_text(normalize_provider_settings(std::move(settings)).settings);
    return set_setting(conn, account_id, kProviderSettingsKey, text);
  });
}

worker::WorkerProvider worker_provider(const ProviderSettings& settings) {
  const auto it = settings.providers.find(settings.active);
  if (it == settings.providers.end()) return worker::WorkerProvider{};
  return worker::WorkerProvider{it->second.base_url, it->second.model};
}

}  // namespace nolvex::db
