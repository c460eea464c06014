#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nolvex {

// A random version-4 UUID in lower-case hyphenated text.
std::string new_uuid_v4();

// Many at once, from one read of the system's random source: for bulk inserts, where one system call per
// id would dominate. Nothing is kept between calls, so a forked process never repeats an id.
std::vector<std::string> new_uuids_v4(std::size_t count);

}  // namespace nolvex
