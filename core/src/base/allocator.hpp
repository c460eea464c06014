// The memory allocator's settings for the whole process, made once at start before any thread runs.
#pragma once

namespace nolvex {

void tune_allocator();

}  // namespace nolvex
