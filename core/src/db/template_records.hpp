// The learner's own exam templates: a trimmed name and a checked definition per template, kept per account.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// What the template editor sends: no id for a new template; the definition as a JSON value, not as text.
struct SaveTemplatePayload {
  std::optional<std::string> id;
  std::string name;
  json::Value definition_json;

  static const json::Record<SaveTemplatePayload>& json_record();
};

struct UserTemplate {
  std::string id;
  std::string account_id;
  std::string name;
  json::Value definition_json;  // the stored text, parsed
  std::string created_at;
  std::string updated_at;

  static const json::Record<UserTemplate>& json_record();
};

struct TemplateList {
  std::vector<UserTemplate> templates;  // oldest first; within one second by name, ASCII case ignored
  std::int64_t skipped_count = 0;       // rows left out because they could not be read

  static const json::Record<TemplateList>& json_record();
};

// Creates (no payload id) or replaces the name and definition of one of the account's templates, and
// answers it as listed afterwards. Checks, in order: "account_id_required"; "empty" (name blank);
// "duplicate" (another template of the account has the name, ASCII case ignored); "template_not_found"
// (the id names no template of this account); "invalid_template: {code}". The definition is stored with
// its "id" and "name" set to the template's. Nothing is written unless the whole save succeeds.
Result<UserTemplate> save_template_row(Connection& conn, std::string_view account_id,
                                       const SaveTemplatePayload& payload);
Result<UserTemplate> save_template(DbState& db, std::string_view account_id, const SaveTemplatePayload& payload);

// A row that cannot be read (a column that is not UTF-8 text, a definition that is not JSON) is left out
// and counted, never an error of the listing.
Result<TemplateList> list_template_rows(Connection& conn, std::string_view account_id);
Result<TemplateList> list_templates(DbState& db, std::string_view account_id);

// "template_not_found" when the account has no template of that id.
Status delete_template(DbState& db, std::string_view account_id, std::string_view template_id);

}  // namespace nolvex::db
