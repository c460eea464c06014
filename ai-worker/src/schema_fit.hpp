// Whether a value keeps the JSON schema a structured request sent: enough of the schema language for the
// schemas the jobs write (types, properties, required, closed objects, items, counts, bounds, enum, const,
// anyOf/oneOf). Keywords it does not know are not checked.
#pragma once

#include "json/json.hpp"

namespace nolvex::worker_program {

bool fits_schema(const json::Value& value, const json::Value& schema);

}  // namespace nolvex::worker_program
