/*
 * Looks the errno value up in the standard library's system category.
 */
#include "base/os_error.hpp"

#include <system_error>

namespace nolvex {

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace nolvex
