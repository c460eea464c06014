// The hosted service's metering keys: what a generation cost and how its delivery was settled. They mean
// nothing to a learner's stored exam or grading, so what a delivery brings (a block's questions and passage,
// an evaluation, a narrative) loses them before it is stored. The exam's own `fundedAiParentJobId` and
// `fundedAiSettledBlockIndex`, which the page and the billing confirmation write, are not delivered content.
#pragma once

#include "json/json.hpp"

#include <string_view>

namespace nolvex::commands {

// Keys ending in "Agorot" (money) and the service's job, delivery, quote and billing references.
bool is_metering_key(std::string_view key);

// An object without its metering keys (nested values are left alone); any other value unchanged.
json::Value without_metering_keys(json::Value value);

}  // namespace nolvex::commands
