// The word bank's storage operations in one include: rows and own words, import and overrides, listing,
// pools, weekly sets and study marks.
#pragma once

#include "db/word_import.hpp"
#include "db/word_listing.hpp"
#include "db/word_pools.hpp"
#include "db/word_rows.hpp"
