/*
 * Exercises per-account settings storage against an SQLite file in a temporary directory: raw
 * rows, provider settings, the loopback guard, study preferences and the command-line tool. The
 * storage tests mostly plant a row as raw text, call the typed getter or setter through the shared
 * DbState, then compare the exact stored text and the connection's change counter to show what was
 * written or left alone. Typed calls take the DbState while the raw helpers use the bare
 * connection, so the two must alternate and not nest. Expected texts are compared exactly,
 * including key order, number format and error wording. The record, loopback and tool tests do
 * without the fixture, and the tool test starts one process per step on a single file.
 */
#include "db/account_prefs.hpp"
#include "db/database.hpp"
#include "db/provider_check.hpp"
#include "db/settings.hpp"
#include "db_test_support.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::db {
namespace {

// Googletest builds a new fixture for each test, so every test begins with its own database. Cases
// looped over inside one test do share it, which is why several loops make up a numbered account
// per case.
class SettingsDb : public ::testing::Test {
 protected:
  // A failed open stops here with state_ still empty. Googletest then skips the test body, so the
  // helpers below can dereference state_ without checking it.
  void SetUp() override {
    auto conn = open_database(dir_ / "nolvex.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    state_.emplace(std::move(*conn));
  }
  // Destroys the database state while dir_ still exists, so the file is no longer held through it
  // when the directory object is destroyed.
  void TearDown() override { state_.reset(); }

  DbState& state() { return *state_; }
  // What lock() hands out is a temporary that ends with this return, so the caller goes on using
  // the connection without it. It also needs a lock that hasn't been poisoned, since the result is
  // dereferenced unchecked.
  Connection& conn() { return **state_->lock(); }  // only between operations, never inside one

  // SQLite counts every inserted, updated or deleted row here, even an update that writes the same
  // value again. An unchanged counter is therefore stronger proof of a pure read than unchanged
  // text.
  std::int64_t total_changes() { return conn().total_changes(); }

  // Reads the row with its own SQL instead of get_setting, so a check of what was written doesn't
  // depend on the functions being tested. No row gives an empty optional, which is distinct from a
  // row holding empty text.
  std::optional<std::string> stored(const std::string& account, const std::string& key) {
    auto v = conn().query_optional("SELECT value FROM settings WHERE account_id = ?1 AND key = ?2", {account, key},
                                   [](const Row& r) { return r.get<std::string>(0); });
    EXPECT_TRUE(v);
    return *v;
  }
  // Stores the text without parsing it, which lets tests plant malformed or older documents that
  // the typed setters could not produce. The ASSERT leaves only this helper on failure, not the
  // calling test.
  void store(const std::string& account, const std::string& key, const std::string& value) {
    auto r = set_setting(conn(), account, key, value);
    ASSERT_TRUE(r) << r.error();
  }

  // An exception escaping from an operation marks the lock as poisoned for later users. The return
  // type of the lambda is spelled out because its body only throws, and deduction would give void.
  // After this call a test must stay away from conn().
  void poison() {
    EXPECT_THROW((void)state().with([](Connection&) -> Result<int> {
      throw std::runtime_error("operation failed inside");
    }),
                 std::runtime_error);
  }

  testing::TempDir dir_;
  std::optional<DbState> state_;
};

const std::string kAccount = "acct-1";
const std::string kDefaultProviderText = R"({"active":"nolvex","providers":{}})";
// Keys come out in alphabetical order and whole grades keep a decimal point, so 55 is written as
// 55.0. Changing either breaks every exact comparison with stored preferences.
const std::string kDefaultPrefsText =
    R"({"englishFocus":false,"gradeScale":[55.0,70.0,80.0,90.0,95.0],"showGradeDescriptions":false})";

ProviderSettings settings_of(std::string active, ProviderMap providers = {}) {
  return ProviderSettings{std::move(active), std::move(providers)};
}

// ---- settings rows ----

using DbSettingsStore = SettingsDb;

// The first and last store share account and key, so four calls leave three rows. The leading
// space makes a different account, which shows that ids are not trimmed before they are used as
// keys.
TEST_F(DbSettingsStore, ValuesAreKeptPerAccountAndKeyWithTheAccountIdUntrimmed) {
  auto none = get_setting(conn(), kAccount, "preferences");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  store(kAccount, "preferences", "{}");
  store(" " + kAccount, "preferences", "[1]");
  store(kAccount, "provider_settings", "\"x\"");
  store(kAccount, "preferences", "{\"a\":1}");  // replaces

  EXPECT_EQ(get_setting(conn(), kAccount, "preferences").value(), "{\"a\":1}");
  EXPECT_EQ(get_setting(conn(), " " + kAccount, "preferences").value(), "[1]");
  EXPECT_EQ(get_setting(conn(), kAccount, "provider_settings").value(), "\"x\"");
}

TEST_F(DbSettingsStore, BlankAccountIdIsRefusedByEveryOperation) {
  // The last value consists of a no-break space and an ideographic space, so a blank check that
  // knows only ASCII white space would let it through.
  for (std::string blank : {"", "   ", "\t\n", "\u00a0\u3000"}) {
    SCOPED_TRACE(blank);
    const auto before = total_changes();
    EXPECT_EQ(get_setting(conn(), blank, "preferences").error(), "account_id_required");
    EXPECT_EQ(set_setting(conn(), blank, "preferences", "{}").error(), "account_id_required");
    EXPECT_EQ(get_provider_settings(state(), blank).error(), "account_id_required");
    EXPECT_EQ(set_provider_settings(state(), blank, settings_of("nolvex")).error(), "account_id_required");
    EXPECT_EQ(get_account_prefs(state(), blank).error(), "account_id_required");
    EXPECT_EQ(set_account_prefs(state(), blank, AccountPrefs{}).error(), "account_id_required");
    // The snapshot changes its argument in place, so besides the error the test checks that a
    // refused call leaves the object empty.
    json::Value content = json::Value::object();
    EXPECT_EQ(snapshot_account_grade_scale(conn(), blank, content).error(), "account_id_required");
    EXPECT_EQ(content, json::Value::object());
    EXPECT_EQ(total_changes(), before);
  }
}

// Each call also has a blank account, which alone would give account_id_required. Getting the
// lock's error instead proves that the lock is taken before the arguments are looked at.
TEST_F(DbSettingsStore, PoisonedLockIsReportedBeforeAnythingElse) {
  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_provider_settings(state(), "").error(), poisoned);
  EXPECT_EQ(set_provider_settings(state(), "", settings_of("nolvex")).error(), poisoned);
  EXPECT_EQ(get_account_prefs(state(), "").error(), poisoned);
  // Two entries are too few for a scale, so this call breaks the scale rule and the account rule
  // at once, and the lock error must still win over both.
  AccountPrefs bad_scale;
  bad_scale.gradeScale = {1, 2};
  EXPECT_EQ(set_account_prefs(state(), "", bad_scale).error(), poisoned);
}

// ---- provider settings ----

using DbSettingsProvider = SettingsDb;

// The decoded value and its serialised text are both kept, because equal structs alone would not
// pin the key order or the number of keys written.
struct StoredFormCase {
  const char* name;
  std::optional<std::string> stored;  // nothing: no row
  ProviderSettings expected;
  std::string written;  // the answer as the command writes it (and as set_provider_settings would store it)
};

// These two addresses are also the ones a flat document is matched against: port 11434 on
// localhost stands for `ollama`, port 1234 for `lmstudio`.
const ProviderConfig kOllama{"http://localhost:11434/v1", "llama3"};
const ProviderConfig kLmStudio{"http://localhost:1234/v1", "qwen"};

// Reading is a read: an earlier or foreign form is answered normalised and stays stored as it was.
TEST_F(DbSettingsProvider, EveryStoredFormReadsNormalisedAndIsNeverWritten) {
  const std::string ollama_doc =
      R"({"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})";
  // Entries are listed in key order whatever order they were read in, so the case with the
  // reversed input expects this same text.
  const std::string both_doc =
      R"({"active":"lmstudio","providers":{"lmstudio":{"base_url":"http://localhost:1234/v1","model":"qwen"},)"
      R"("ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})";
  const std::vector<StoredFormCase> cases = {
      {"nothing stored", std::nullopt, settings_of("nolvex"), kDefaultProviderText},
      {"default already", kDefaultProviderText, settings_of("nolvex"), kDefaultProviderText},
      {"legacy ollama default", R"({"base_url":"http://localhost:11434/v1","model":"llama3"})",
       settings_of("ollama", {{"ollama", kOllama}}), ollama_doc},
      {"legacy lmstudio default", R"({"model":"qwen","base_url":"http://localhost:1234/v1"})",
       settings_of("lmstudio", {{"lmstudio", kLmStudio}}),
       R"({"active":"lmstudio","providers":{"lmstudio":{"base_url":"http://localhost:1234/v1","model":"qwen"}}})"},
      {"legacy array form", R"(["http://localhost:11434/v1","llama3"])", settings_of("ollama", {{"ollama", kOllama}}),
       ollama_doc},
      {"legacy with trailing slash", R"({"base_url":"http://localhost:11434/v1/","model":"m"})",
       settings_of("nolvex"), kDefaultProviderText},
      {"legacy upper case", R"({"base_url":"http://LOCALHOST:11434/v1","model":"m"})", settings_of("nolvex"),
       kDefaultProviderText},
      {"legacy on 127.0.0.1", R"({"base_url":"http://127.0.0.1:11434/v1","model":"m"})", settings_of("nolvex"),
       kDefaultProviderText},
      {"legacy with an active key but no providers",
       R"({"active":"ollama","base_url":"http://localhost:1234/v1","model":"qwen"})",
       settings_of("lmstudio", {{"lmstudio", kLmStudio}}),
       R"({"active":"lmstudio","providers":{"lmstudio":{"base_url":"http://localhost:1234/v1","model":"qwen"}}})"},
      {"all four keys read as two-level",
       R"({"active":"ollama","base_url":"http://x","model":"y","providers":{}})", settings_of("ollama"),
       R"({"active":"ollama","providers":{}})"},
      {"foreign active and entries",
       R"({"active":"openai","providers":{"openai":{"base_url":"https://api.example.com/v1","model":"g"},)"
       R"("ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})",
       settings_of("nolvex", {{"ollama", kOllama}}),
       R"({"active":"nolvex","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})"},
      {"custom and hosted entries dropped",
       R"({"active":"custom","providers":{"custom":{"base_url":"http://a","model":"b"},)"
       R"("nolvex":{"base_url":"http://c","model":"d"}}})",
       settings_of("nolvex"), kDefaultProviderText},
      {"undeclared keys such as a key for an API",
       R"({"active":"ollama","apiKey":"sk-secret","providers":{"ollama":{"apiKey":"sk-2",)"
       R"("base_url":"http://localhost:11434/v1","model":"llama3"}}})",
       settings_of("ollama", {{"ollama", kOllama}}), ollama_doc},
      {"white space around members", R"( { "active" : "nolvex", "providers" : { } } )", settings_of("nolvex"),
       kDefaultProviderText},
      {"local active without an entry", R"({"active":"ollama","providers":{}})", settings_of("ollama"),
       R"({"active":"ollama","providers":{}})"},
      {"both entries in the writer's order", both_doc,
       settings_of("lmstudio", {{"lmstudio", kLmStudio}, {"ollama", kOllama}}), both_doc},
      {"both entries in the other order",
       R"({"active":"lmstudio","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"},)"
       R"("lmstudio":{"base_url":"http://localhost:1234/v1","model":"qwen"}}})",
       settings_of("lmstudio", {{"lmstudio", kLmStudio}, {"ollama", kOllama}}), both_doc},
      {"a provider key twice keeps the later entry",
       R"({"active":"ollama","providers":{"ollama":{"base_url":"http://old","model":"old"},)"
       R"("ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})",
       settings_of("ollama", {{"ollama", kOllama}}), ollama_doc},
      {"two-level array form", R"(["ollama",{"ollama":["http://localhost:11434/v1","llama3"]}])",
       settings_of("ollama", {{"ollama", kOllama}}), ollama_doc},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh account per case keeps the "nothing stored" case free of rows and stops a case from
    // passing on its predecessor's text.
    const std::string account = "acct-form-" + std::to_string(n++);
    if (c.stored) store(account, "provider_settings", *c.stored);

    // Taken after the row is planted, so that only writes made by the getter would show up in the
    // difference.
    const auto before = total_changes();
    auto read = get_provider_settings(state(), account);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(json::to_text(*read), c.written);
    EXPECT_EQ(total_changes(), before);
    // With no row at all, the getter must answer the default without creating a row for it.
    if (c.stored)
      EXPECT_EQ(stored(account, "provider_settings"), *c.stored);
    else
      EXPECT_FALSE(get_setting(conn(), account, "provider_settings").value());
  }
}

// A stored text that can't be read is an error rather than a silent default, and the row stays as
// it was. Only an explicit save replaces it.
TEST_F(DbSettingsProvider, UnreadableStoredTextFailsAndIsLeftUntilReplaced) {
  struct Case {
    std::string stored;
    std::string error;
  };
  // When the two-level reading fails, the flat reading is tried and its error is the one reported.
  // The second case lacks `model` inside its entry, yet the message names `base_url`, because that
  // is what the flat form misses at the top level. The repeated `active` key ends the same way.
  // Text that isn't JSON keeps the parser's own message, so it is computed here instead of being
  // spelled out.
  const std::vector<Case> cases = {
      {"{}", "missing field `base_url`"},
      {R"({"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1"}}})",
       "missing field `base_url`"},
      {R"({"active":"nolvex","active":"ollama","providers":{}})", "missing field `base_url`"},
      {R"({"base_url":"http://localhost:11434/v1","model":null})", "invalid type: null, expected a string"},
      {R"(["http://localhost:11434/v1"])", "invalid length 1, expected struct ProviderConfig with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {"42", "invalid type: integer `42`, expected struct ProviderConfig"},
      {"not json", json::parse_json("not json").error()},
      {kDefaultProviderText + " x", json::parse_json(kDefaultProviderText + " x").error()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string account = "acct-bad-" + std::to_string(n++);
    store(account, "provider_settings", c.stored);
    const auto before = total_changes();
    auto read = get_provider_settings(state(), account);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    EXPECT_EQ(total_changes(), before);
    EXPECT_EQ(stored(account, "provider_settings"), c.stored);

    // Saving must work over an unreadable row, since the account could otherwise not get out of
    // the error.
    ASSERT_TRUE(set_provider_settings(state(), account, settings_of("lmstudio", {{"lmstudio", kLmStudio}})));
    auto again = get_provider_settings(state(), account);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, settings_of("lmstudio", {{"lmstudio", kLmStudio}}));
  }
}

// Saving normalises before it writes, in contrast to reading, which normalises only the answer.
// The stored text therefore already has the final shape.
TEST_F(DbSettingsProvider, SetStoresTheNormalisedDocumentAsGiven) {
  struct Case {
    const char* name;
    std::string argument;  // the command's `settings` argument
    std::string stored;
  };
  // Normalising filters keys, not values: an empty address, a blank model or an address on the
  // local network is stored untouched. Whether such an entry may be used is decided separately by
  // require_local_provider.
  const std::vector<Case> cases = {
      {"hosted and foreign entries dropped",
       R"({"active":"ollama","providers":{"nolvex":{"base_url":"http://h","model":"m"},)"
       R"("openai":{"base_url":"https://api.example.com","model":"g"},)"
       R"("ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})",
       R"({"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"llama3"}}})"},
      {"custom active falls back", R"({"active":"custom","providers":{}})", kDefaultProviderText},
      {"blank and remote endpoints are stored as given",
       R"({"active":"lmstudio","providers":{"lmstudio":{"base_url":"","model":" "},)"
       R"("ollama":{"base_url":"http://192.168.1.2:11434/v1","model":"m"}}})",
       R"({"active":"lmstudio","providers":{"lmstudio":{"base_url":"","model":" "},)"
       R"("ollama":{"base_url":"http://192.168.1.2:11434/v1","model":"m"}}})"},
      {"undeclared keys never stored",
       R"({"active":"nolvex","apiKey":"sk-secret","providers":{"ollama":{"apiKey":"sk-2","base_url":"u","model":"m"}}})",
       R"({"active":"nolvex","providers":{"ollama":{"base_url":"u","model":"m"}}})"},
  };
  // All cases save to the same account, so each one also replaces the document left by the one
  // before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the record reader as a command argument would. Undeclared keys such as `apiKey`
    // are lost at this point, because the record has no field to carry them into the save.
    auto settings = json::read<ProviderSettings>(json::parse_json(c.argument).value());
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(set_provider_settings(state(), kAccount, *settings));
    EXPECT_EQ(stored(kAccount, "provider_settings"), c.stored);
    // What was stored is already normal: reading it back writes nothing.
    const auto before = total_changes();
    ASSERT_TRUE(get_provider_settings(state(), kAccount));
    EXPECT_EQ(total_changes(), before);
  }
}

// The plain id still answers the default after the save, so the padded id neither wrote to its row
// nor is folded into it.
TEST_F(DbSettingsProvider, AccountsWithAndWithoutSurroundingSpacesAreApart) {
  ASSERT_TRUE(set_provider_settings(state(), " " + kAccount + " ", settings_of("ollama", {{"ollama", kOllama}})));
  EXPECT_EQ(get_provider_settings(state(), kAccount).value(), settings_of("nolvex"));
  EXPECT_EQ(get_provider_settings(state(), " " + kAccount + " ").value(), settings_of("ollama", {{"ollama", kOllama}}));
}

// Reads the record directly, with no flat form to fall back on. An entry without `model` is
// therefore reported as missing `model` here, whereas the stored document with the same gap
// reports `base_url`.
TEST(DbSettingsRecords, ArgumentsReadByTheRecordRules) {
  struct Case {
    std::string json;
    std::optional<std::string> error;  // nothing: reads
  };
  // In array form, fields are taken by position: active then providers, and base_url then model
  // inside an entry. Both readable cases must decode to the same value. An empty array is no
  // substitute for an empty `providers` map.
  const std::vector<Case> cases = {
      {R"({"active":"ollama","providers":{"ollama":{"base_url":"u","model":"m"}}})", std::nullopt},
      {R"(["ollama",{"ollama":["u","m"]}])", std::nullopt},
      {R"({"active":null,"providers":{}})", "invalid type: null, expected a string"},
      {R"({"active":"ollama"})", "missing field `providers`"},
      {R"({"active":"ollama","providers":[]})", "invalid type: sequence, expected a map"},
      {R"({"active":"ollama","providers":{"ollama":{"base_url":"u"}}})", "missing field `model`"},
      {R"(["ollama"])", "invalid length 1, expected struct ProviderSettings with 2 elements"},
      {R"("ollama")", "invalid type: string \"ollama\", expected struct ProviderSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = json::read<ProviderSettings>(json::parse_json(c.json).value());
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, settings_of("ollama", {{"ollama", ProviderConfig{"u", "m"}}}));
    }
  }
}

// The lookup goes by the active key alone. An `ollama` entry is not used while another key is
// active, and an active key without an entry gives an empty configuration rather than an error.
TEST(DbSettingsRecords, TheActiveConfigurationIsTheActiveEntryOrEmpty) {
  const auto both = settings_of("lmstudio", {{"lmstudio", kLmStudio}, {"ollama", kOllama}});
  EXPECT_EQ(active_provider_config(both), kLmStudio);
  EXPECT_EQ(active_provider_config(settings_of("nolvex", {{"ollama", kOllama}})), ProviderConfig{});
  EXPECT_EQ(active_provider_config(settings_of("ollama")), ProviderConfig{});
}

// ---- the loopback guard ----

// The table the page and the worker are held to as well.
TEST(DbSettingsLoopback, OnlyLoopbackHostsOfHttpUrlsPass) {
  // The directory comes from a macro set by the build, so the table is found whatever the working
  // directory is.
  const std::string path = std::string(NOLVEX_SOURCE_DIR) + "/testdata/loopback/urls.json";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto table = json::parse_json(text.str());
  // A file that fails to open yields empty text, which doesn't parse. Without this check, a
  // missing or empty table would run no comparisons and still pass.
  ASSERT_TRUE(table && table->is_array() && !table->empty()) << path;
  for (const auto& c : *table) {
    const std::string url = c.at("url").get<std::string>();
    SCOPED_TRACE(url);
    EXPECT_EQ(is_loopback_url(url), c.at("loopback").get<bool>());
  }
}

// Every refusal gives the same error, whichever condition failed, so the case names are the only
// record of the reason being tested.
TEST(DbSettingsLoopback, AJobUsesOnlyAConfiguredLocalProviderOnThisMachine) {
  struct Case {
    const char* name;
    ProviderSettings settings;
    bool usable;
  };
  // All conditions must hold together: the active key is a local one, it has an entry, the address
  // is loopback and the model isn't blank. The stray entry and the unknown key both carry a good
  // loopback address and are still refused because of the key. The blank model uses a no-break
  // space, so here too white space goes beyond ASCII.
  const std::vector<Case> cases = {
      {"ollama on loopback", settings_of("ollama", {{"ollama", kOllama}}), true},
      {"lmstudio on 127.0.0.1", settings_of("lmstudio", {{"lmstudio", {"http://127.0.0.1:1234/v1", "q"}}}), true},
      {"hosted provider", settings_of("nolvex"), false},
      {"hosted provider with a stray entry", settings_of("nolvex", {{"nolvex", kOllama}}), false},
      {"active without an entry", settings_of("ollama", {{"lmstudio", kLmStudio}}), false},
      {"local network address", settings_of("ollama", {{"ollama", {"http://192.168.1.2:11434/v1", "m"}}}), false},
      {"blank base url", settings_of("ollama", {{"ollama", {" ", "m"}}}), false},
      {"blank model", settings_of("ollama", {{"ollama", {"http://localhost:11434/v1", "\u00a0 "}}}), false},
      {"unknown active key", settings_of("custom", {{"custom", kOllama}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = require_local_provider(c.settings);
    if (c.usable) {
      ASSERT_TRUE(provider) << provider.error();
      // Looked up only for usable cases, since at() throws when the active key has no entry, as in
      // some of the refused ones.
      const auto& config = c.settings.providers.at(c.settings.active);
      EXPECT_EQ(*provider, config);
    } else {
      ASSERT_FALSE(provider);
      EXPECT_EQ(provider.error(), "provider_not_configured");
      EXPECT_EQ(provider.error().code, ErrorCode::provider_not_configured);
    }
  }
}

// ---- study preferences ----

using DbPrefs = SettingsDb;

TEST_F(DbPrefs, NothingStoredReadsAsTheDefaultsAndWritesNothing) {
  const auto before = total_changes();
  auto prefs = get_account_prefs(state(), kAccount);
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, AccountPrefs{});
  // Spelled out in numbers, because comparing with AccountPrefs{} alone would still pass if the
  // default scale changed.
  EXPECT_EQ(prefs->gradeScale, (std::vector<double>{55, 70, 80, 90, 95}));
  EXPECT_FALSE(prefs->englishFocus);
  EXPECT_FALSE(prefs->showGradeDescriptions);
  EXPECT_EQ(total_changes(), before);
  EXPECT_FALSE(stored(kAccount, "preferences"));

  // Saving the defaults creates the row with all fields present. An account that saved the
  // defaults is thus distinguishable in storage from one that never saved.
  ASSERT_TRUE(set_account_prefs(state(), kAccount, *prefs));
  EXPECT_EQ(stored(kAccount, "preferences"), kDefaultPrefsText);
}

TEST_F(DbPrefs, StoredDocumentsReadWithDefaultsAndAreNotRewritten) {
  struct Case {
    std::string stored;
    std::optional<AccountPrefs> expected;  // nothing: the read fails with `error`
    std::string error;
  };
  // Absent fields take defaults, but an explicit null is an error. Array form goes by position
  // (englishFocus, gradeScale, showGradeDescriptions) and may stop early, so [true] sets only the
  // first, while a fourth element fails. The scale [40,50.5,60] has just three entries and is
  // still accepted, because the scale rules apply on saving and not on reading. A repeated field
  // is refused by name.
  const std::vector<Case> cases = {
      {"{}", AccountPrefs{}, ""},
      {R"({"englishFocus":true})", AccountPrefs{true, default_account_grade_scale(), false}, ""},
      {R"({"theme":"dark","gradeScale":[40,50.5,60],"extra":{"a":[1]}})", AccountPrefs{false, {40, 50.5, 60}, false},
       ""},
      {R"([true])", AccountPrefs{true, default_account_grade_scale(), false}, ""},
      {R"([false,[1,2,3,4,5],true])", AccountPrefs{false, {1, 2, 3, 4, 5}, true}, ""},
      {R"([false,[1,2,3,4,5],true,1])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"({"englishFocus":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"gradeScale":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"gradeScale":[55,"70"]})", std::nullopt, "invalid type: string \"70\", expected f64"},
      {R"({"englishFocus":true,"englishFocus":false})", std::nullopt, "duplicate field `englishFocus`"},
      {"null", std::nullopt, "invalid type: null, expected struct AccountPrefs"},
      {"{} {}", std::nullopt, json::parse_json("{} {}").error()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string account = "acct-prefs-" + std::to_string(n++);
    store(account, "preferences", c.stored);
    const auto before = total_changes();
    auto prefs = get_account_prefs(state(), account);
    if (c.expected) {
      ASSERT_TRUE(prefs) << prefs.error();
      EXPECT_EQ(*prefs, *c.expected);
    } else {
      ASSERT_FALSE(prefs);
      EXPECT_EQ(prefs.error(), c.error);
    }
    EXPECT_EQ(total_changes(), before);
    EXPECT_EQ(stored(account, "preferences"), c.stored);
  }
}

TEST_F(DbPrefs, GradeScaleRulesAreCheckedInOrderBeforeTheAccount) {
  // Comparisons with NaN are false, so a range check that only looks for values below the minimum
  // or above the maximum would miss it. The NaN case makes sure it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> scale;
    std::string account;
    std::string error;  // empty: saved
  };
  // Checks run in the order length, range, order, account. {95,90,80,70,200} is both out of range
  // and descending and reports the range; {95,90,80,70,55} with an empty account reports the
  // order; only a valid scale gets as far as the account. The bounds 1 and 99 are allowed while
  // 0.5 and 99.5 are not, and equal neighbours such as 55, 55 count as an order error.
  const std::vector<Case> cases = {
      {{55, 70, 80, 90, 95, 99}, kAccount, "invalid_account_grade_scale_length"},
      {{}, kAccount, "invalid_account_grade_scale_length"},
      {{55, 70, 80, 90}, "  ", "invalid_account_grade_scale_length"},
      {{0, 0, 0, 0}, kAccount, "invalid_account_grade_scale_length"},
      {{0.5, 70, 80, 90, 95}, kAccount, "invalid_account_grade_scale_range"},
      {{55, 70, 80, 90, 99.5}, kAccount, "invalid_account_grade_scale_range"},
      {{55, 70, nan, 90, 95}, kAccount, "invalid_account_grade_scale_range"},
      {{55, 70, 80, 90, inf}, kAccount, "invalid_account_grade_scale_range"},
      {{95, 90, 80, 70, 200}, kAccount, "invalid_account_grade_scale_range"},  // range before order
      {{55, 55, 80, 90, 95}, kAccount, "invalid_account_grade_scale_order"},
      {{95, 90, 80, 70, 55}, kAccount, "invalid_account_grade_scale_order"},
      {{95, 90, 80, 70, 55}, "", "invalid_account_grade_scale_order"},
      {{10, 20, 30, 40, 50}, "", "account_id_required"},
      {{1, 2, 3, 4, 99}, kAccount, ""},
      {{55, 70, 80, 90, 95.5}, kAccount, ""},
  };
  // Gives the refused saves a row to damage. With no row beforehand, the comparison would miss a
  // refusal that overwrites existing preferences.
  store(kAccount, "preferences", R"({"englishFocus":true})");
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_text(c.scale) + " for '" + c.account + "'");
    // Read again for every case, so the comparison stays valid whether or not earlier cases saved
    // something.
    const auto before = stored(kAccount, "preferences");
    AccountPrefs prefs;
    prefs.gradeScale = c.scale;
    auto saved = set_account_prefs(state(), c.account, prefs);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(get_account_prefs(state(), c.account).value().gradeScale, c.scale);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_EQ(stored(kAccount, "preferences"), before);
    }
  }
}

// A save writes the whole record rather than merging into the old row. The second save below names
// only englishFocus, and the earlier 72.5 and showGradeDescriptions both return to their defaults.
TEST_F(DbPrefs, SavedDocumentsAreWrittenWholeAndFractionsRoundTrip) {
  auto prefs = json::read<AccountPrefs>(
      json::parse_json(R"({"showGradeDescriptions":true,"gradeScale":[55,70,72.5,90,95],"note":"dropped"})").value());
  ASSERT_TRUE(prefs) << prefs.error();
  ASSERT_TRUE(set_account_prefs(state(), kAccount, *prefs));
  EXPECT_EQ(stored(kAccount, "preferences"),
            R"({"englishFocus":false,"gradeScale":[55.0,70.0,72.5,90.0,95.0],"showGradeDescriptions":true})");
  auto back = get_account_prefs(state(), kAccount);
  ASSERT_TRUE(back) << back.error();
  // Exact comparison is fine because 72.5 has an exact binary form.
  EXPECT_EQ(back->gradeScale[2], 72.5);
  EXPECT_EQ(json::to_text(*back), stored(kAccount, "preferences"));

  // An argument without a scale stores the default one.
  auto focus_only = json::read<AccountPrefs>(json::parse_json(R"({"englishFocus":true})").value());
  ASSERT_TRUE(focus_only);
  ASSERT_TRUE(set_account_prefs(state(), kAccount, *focus_only));
  EXPECT_EQ(stored(kAccount, "preferences"),
            R"({"englishFocus":true,"gradeScale":[55.0,70.0,80.0,90.0,95.0],"showGradeDescriptions":false})");
}

// The snapshot copies the account's current scale into a document, replacing any `gradeScale`
// already there and leaving the other keys alone.
TEST_F(DbPrefs, SnapshotSetsTheScaleOfObjectContentOnly) {
  // Nothing stored: the default scale.
  json::Value content = json::parse_json(R"({"title":"T","gradeScale":"old","sections":[{"id":1}]})").value();
  ASSERT_TRUE(snapshot_account_grade_scale(conn(), kAccount, content));
  EXPECT_EQ(json::write(content), R"({"gradeScale":[55.0,70.0,80.0,90.0,95.0],"sections":[{"id":1}],"title":"T"})");

  // A stored scale is copied as stored, without the saving rules.
  store(kAccount, "preferences", R"({"gradeScale":[40,50.5,60]})");
  // The stored 40 comes out as 40.0, because the scale passes through doubles and isn't copied as
  // raw text.
  json::Value bare = json::Value::object();
  ASSERT_TRUE(snapshot_account_grade_scale(conn(), kAccount, bare));
  EXPECT_EQ(json::write(bare), R"({"gradeScale":[40.0,50.5,60.0]})");

  // Anything but an object is left as it is and still counts as success. In the first text the
  // object sits inside an array, and its `gradeScale` must stay 1 because the snapshot doesn't
  // descend.
  for (std::string text : {R"([{"gradeScale":1}])", R"("exam")", "12", "true", "null"}) {
    SCOPED_TRACE(text);
    json::Value other = json::parse_json(text).value();
    ASSERT_TRUE(snapshot_account_grade_scale(conn(), kAccount, other));
    EXPECT_EQ(json::write(other), text);
  }

  // The preferences are read before the content is touched, so a stored scale of the wrong type
  // gives an error and leaves the old `gradeScale` in place.
  store(kAccount, "preferences", R"({"gradeScale":"high"})");
  json::Value untouched = json::parse_json(R"({"gradeScale":[1]})").value();
  auto failed = snapshot_account_grade_scale(conn(), kAccount, untouched);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid type: string \"high\", expected a sequence");
  EXPECT_EQ(json::write(untouched), R"({"gradeScale":[1]})");
}

// ---- the developer tool ----

std::string run_dev(const std::string& db_file, const std::string& operation, const std::string& args) {
  // Wraps an argument in single quotes for the shell, so the double quotes, braces and spaces of
  // JSON arrive unchanged. A single quote inside closes the string, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  // Standard error is merged into standard output, because the expected texts of failing steps are
  // compared through the same pipe as the answers.
  const std::string cmd = quote(std::string(NOLVEX_BINARY_DIR) + "/nolvex-dev") + " --db " + quote(db_file) +
                          " call " + quote(operation) + " " + quote(args) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(DbSettingsDevTool, OperationsTakeTheCommandsArguments) {
  testing::TempDir dir;
  const std::string file = (dir / "nolvex.sqlite3").string();
  struct Step {
    const char* operation;
    std::string args;
    std::string out;
  };
  // The steps depend on their order, as each process sees what earlier ones left in the file. The
  // third reads back the second's save without its `apiKey`. A successful setter prints null. An
  // argument that is absent or can't be read is reported with its name and the command, while a
  // broken rule gives just its code; the blank account with four grades shows the length check
  // coming first here too.
  const std::vector<Step> steps = {
      {"get_provider_settings", R"({"accountId":"a"})", kDefaultProviderText + "\n"},
      {"set_provider_settings",
       R"({"accountId":"a","settings":{"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"m","apiKey":"k"}}}})",
       "null\n"},
      {"get_provider_settings", R"({"accountId":"a"})",
       R"({"active":"ollama","providers":{"ollama":{"base_url":"http://localhost:11434/v1","model":"m"}}})" "\n"},
      {"set_provider_settings", R"({"accountId":"a","settings":{"active":"ollama"}})",
       "error: invalid args `settings` for command `set_provider_settings`: missing field `providers`\n"},
      {"get_account_prefs", R"({"accountId":"a"})", kDefaultPrefsText + "\n"},
      {"set_account_prefs", R"({"accountId":" ","json":{"gradeScale":[1,2,3,4]}})",
       "error: invalid_account_grade_scale_length\n"},
      {"set_account_prefs", R"({"accountId":"a","json":{"gradeScale":[55,70,72.5,90,95]}})", "null\n"},
      {"get_account_prefs", R"({"accountId":"a"})",
       R"({"englishFocus":false,"gradeScale":[55.0,70.0,72.5,90.0,95.0],"showGradeDescriptions":false})" "\n"},
      {"set_account_prefs", R"({"accountId":"a"})",
       "error: invalid args `json` for command `set_account_prefs`: command set_account_prefs missing required key "
       "json\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.operation) + " " + step.args);
    // The whole output is compared, including the final newline, so any extra diagnostic line from
    // the tool would fail the step.
    EXPECT_EQ(run_dev(file, step.operation, step.args), step.out);
  }
}

}  // namespace
}  // namespace nolvex::db
