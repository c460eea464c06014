#include "db/state.hpp"

#include "text/text.hpp"

namespace nolvex::db {

std::optional<std::string> check_account_id(std::string_view account_id) {
  if (text::is_blank(account_id)) return std::string(kAccountIdRequiredText);
  return std::nullopt;
}

}  // namespace nolvex::db
