/*
 * Lists, saves and deletes an account's exam templates, whose definitions are stored as JSON text.
 * The listing and the save are written on a bare connection, with twins that take the lock and
 * delegate. A save runs its checks first, then writes and looks its answer up in a fresh listing
 * inside the same transaction, so it can only succeed with a template that the listing can show.
 * Updates and deletes match on the account as well as the id, so one account cannot reach
 * another's template.
 */
#include "db/template_records.hpp"

#include "base/uuid.hpp"
#include "db/template_validator.hpp"
#include "text/text.hpp"

#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(SaveTemplatePayload,
      json::optional("id", &SaveTemplatePayload::id),
      json::required("name", &SaveTemplatePayload::name),
      json::required("definition_json", &SaveTemplatePayload::definition_json))

NOLVEX_JSON_RECORD(UserTemplate,
      json::required("id", &UserTemplate::id),
      json::required("account_id", &UserTemplate::account_id),
      json::required("name", &UserTemplate::name),
      json::required("definition_json", &UserTemplate::definition_json),
      json::required("created_at", &UserTemplate::created_at),
      json::required("updated_at", &UserTemplate::updated_at))

NOLVEX_JSON_RECORD(TemplateList,
      json::required("templates", &TemplateList::templates),
      json::required("skipped_count", &TemplateList::skipped_count))

namespace {

// A row that cannot be answered as it stands: none.
SqlResult<std::optional<UserTemplate>> read_template_row(const Row& r) {
  auto columns = r.get_all<std::string, std::string, std::string, std::string, std::string, std::string>();
  // The failure becomes a successful empty answer, which list_template_rows counts as skipped; one
  // bad row does not fail the whole listing.
  if (!columns) return std::optional<UserTemplate>{};
  auto& [id, account_id, name, definition_text, created_at, updated_at] = *columns;
  // The answer is JSON text, which has no form for bytes that are not UTF-8.
  for (const std::string* t : {&id, &account_id, &name, &created_at, &updated_at})
    if (!text::is_valid_utf8(*t)) return std::optional<UserTemplate>{};
  // The definition is not among the texts checked above; parsing is its only test here.
  auto definition = json::parse_json(definition_text);
  if (!definition) return std::optional<UserTemplate>{};
  return std::optional<UserTemplate>{UserTemplate{std::move(id), std::move(account_id), std::move(name),
                                                  std::move(*definition), std::move(created_at),
                                                  std::move(updated_at)}};
}

Result<std::int64_t> count_rows(Connection& c, std::string_view sql, Params params) {
  return sql_result(c.query_value<std::int64_t>(sql, params));
}

}  // namespace

Result<TemplateList> list_template_rows(Connection& c, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  auto rows = c.query_rows(
      "SELECT id, account_id, name, definition_json, created_at, updated_at "
      "FROM templates WHERE account_id = ?1 ORDER BY created_at, name",
      {account_id}, read_template_row);
  if (!rows) return std::unexpected(sql_error(rows.error()));
  TemplateList list;
  for (auto& row : *rows) {
    if (row)
      list.templates.push_back(std::move(*row));
    else
      ++list.skipped_count;
  }
  return list;
}

Result<TemplateList> list_templates(DbState& db, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return list_template_rows(c, account_id); });
}

Result<UserTemplate> save_template_row(Connection& c, std::string_view account_id,
                                       const SaveTemplatePayload& payload) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  // The trimmed name is the one compared, stored and written into the definition, so " Quiz 1 " is
  // refused as a duplicate when the account already has "quiz 1".
  const std::string name(text::trim(payload.name));
  if (name.empty()) return std::unexpected(Error(ErrorCode::template_name_empty));

  // A template never collides with itself, so an update may keep its name or change its letter case.
  auto same_name = count_rows(c,
                              "SELECT COUNT(*) FROM templates WHERE account_id = ?1 AND name = ?2 COLLATE NOCASE "
                              "AND (?3 IS NULL OR id <> ?3)",
                              {account_id, name, payload.id});
  // For a new template ?3 is NULL and the last condition holds for every row, so the name is
  // compared with all of the account's templates; an update leaves out its own row.
  if (!same_name) return std::unexpected(std::move(same_name.error()));
  if (*same_name > 0) return std::unexpected(Error(ErrorCode::template_name_duplicate));

  if (payload.id) {
    auto own = count_rows(c, "SELECT COUNT(*) FROM templates WHERE id = ?1 AND account_id = ?2",
                          {*payload.id, account_id});
    if (!own) return std::unexpected(std::move(own.error()));
    // An id that belongs to another account counts 0 as well, so it gets the same answer as an id
    // that does not exist.
    if (*own == 0) return std::unexpected(Error(ErrorCode::template_not_found));
  }

  // This has to come before the members are set below: a definition that passes is known to be an
  // object, because its required members were found in it.
  if (auto valid = validate_template_definition(payload.definition_json); !valid)
    return std::unexpected(std::move(valid.error()));

  const std::string id = payload.id ? *payload.id : new_uuid_v4();
  json::Value definition = payload.definition_json;
  // Whatever "id" or "name" the sent definition carries is overwritten, so the stored text agrees
  // with the row's own columns.
  definition["id"] = id;
  definition["name"] = name;
  const std::string definition_text = json::write(definition);

  // The answer is read back inside the write's transaction: an error answer leaves nothing written.
  return transact(c, [&](Connection& conn) -> Result<UserTemplate> {
    if (!payload.id) {
      // The two times are not given here, so they are left to the table's column defaults.
      auto inserted = conn.execute(
          "INSERT INTO templates (id, account_id, name, definition_json) VALUES (?1, ?2, ?3, ?4)",
          {id, account_id, name, definition_text});
      if (!inserted) return std::unexpected(sql_error(inserted.error()));
    } else {
      auto updated = conn.execute(
          "UPDATE templates SET name = ?1, definition_json = ?2, updated_at = datetime('now') "
          "WHERE id = ?3 AND account_id = ?4",
          {name, definition_text, id, account_id});
      if (!updated) return std::unexpected(sql_error(updated.error()));
      // The ownership count above ran before this transaction began, so a row that another process
      // deleted in between is noticed only here.
      if (*updated == 0) return std::unexpected(Error(ErrorCode::template_not_found));
    }

    auto listed = list_template_rows(conn, account_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (auto& t : listed->templates)
      if (t.id == id) return std::move(t);
    // Reached when read_template_row skipped the row just written, for example because the account
    // id is not valid UTF-8. The error undoes the write, so no template is left behind that the
    // listing could not show.
    return std::unexpected(Error(ErrorCode::template_not_found));
  });
}

Result<UserTemplate> save_template(DbState& db, std::string_view account_id, const SaveTemplatePayload& payload) {
  // Plain with_db is enough, since save_template_row applies the account-id rule itself.
  return with_db(db, [&](Connection& c) { return save_template_row(c, account_id, payload); });
}

Status delete_template(DbState& db, std::string_view account_id, std::string_view template_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    auto deleted = c.execute("DELETE FROM templates WHERE id = ?1 AND account_id = ?2", {template_id, account_id});
    if (!deleted) return std::unexpected(sql_error(deleted.error()));
    // The number of deleted rows tells whether the id matched, so no lookup is needed before the
    // delete.
    if (*deleted == 0) return std::unexpected(Error(ErrorCode::template_not_found));
    return {};
  });
}

}  // namespace nolvex::db
