// The operating system's message for an errno value, as every layer reports a failed system call.
#pragma once

#include <string>

namespace nolvex {

std::string os_error_text(int error_number);

}  // namespace nolvex
