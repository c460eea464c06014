// The one rule for where a model server may be: on this machine. Checked by the core before any AI job (the
// stored provider and any address the page puts in a job), so nothing of the learner's goes anywhere else.
#pragma once

#include <string_view>

namespace nolvex {

// The refusal of a provider that is missing, incomplete or not on this machine.
inline constexpr std::string_view kProviderNotConfiguredText = "provider_not_configured";

// True when the text is an absolute http or https URL whose host is "localhost" (any letter case),
// "127.0.0.1" or "0.0.0.0" (IPv4 in any form the URL rules accept, such as "127.1"). Everything else is
// false: other hosts, IPv6 addresses (the loopback one included), other schemes, a URL with user info,
// a percent-encoded or non-ASCII host, a host ending in a dot ("127.0.0.1."), and any text that does not
// parse. The page and the worker hold the same rule; testdata/loopback/urls.json is the table all three
// are tested against.
bool is_loopback_url(std::string_view url);

}  // namespace nolvex
