#pragma once

#include <string>

namespace nolvex {

// A random version-4 UUID in lower-case hyphenated text.
std::string new_uuid_v4();

}  // namespace nolvex
