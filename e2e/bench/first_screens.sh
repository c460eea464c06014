#!/usr/bin/env bash
# Measures how soon the first screens are usable, on a private Xvfb display, with the build's identity emulator.
# Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/). RUNS changes the number of
# runs; NOLVEX_BENCH_APP names the program to measure instead of this build's; NOLVEX_BENCH_OTHER_APP names
# another build's program (a copy of its e2e-app/ folder, nolvex inside) measured in turn with it, for a
# before/after pair. The exam home over 10,000 attempts is measured by long_lists.sh.
set -euo pipefail
source "$(dirname "$0")/launch.sh"
run_bench first_screens e2e-app/nolvex minimal-webkit-window -- "$@"
