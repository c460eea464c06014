/*
 * Strips billing data from the top level of a delivered object, using one predicate that matches a
 * fixed list of names or a name's ending.
 */
#include "commands/metering_keys.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace nolvex::commands {

bool is_metering_key(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kKeys{
      "adaptiveBlockIndex", "adaptiveParentSkeleton", "billing",  "deliveryId", "fundedAiParentJobId",
      "fundedAiSettledBlockIndex", "learningBilling", "parentJobId", "quoteId", "resultHash"};
  // Both tests are case-sensitive: "costAgorot" matches by its ending, "costagorot" does not.
  return key.ends_with("Agorot") || std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

json::Value without_metering_keys(json::Value value) {
  if (!value.is_object()) return value;
  // Keys are collected first because erasing during the loop would invalidate its iterator.
  std::vector<std::string> metering;
  for (const auto& [key, _] : value.items())
    if (is_metering_key(key)) metering.push_back(key);
  for (const auto& key : metering) value.erase(key);
  return value;
}

}  // namespace nolvex::commands
