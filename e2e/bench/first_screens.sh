#!/usr/bin/env bash
# Measures how soon the first screens are usable, on a private Xvfb display, with the build's identity emulator.
# Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/). RUNS changes the number of
# runs; NOLVEX_BENCH_APP names the program to measure instead of this build's; NOLVEX_BENCH_OTHER_APP names
# another build's program (a copy of its e2e-app/ folder, nolvex inside) measured in turn with it, for a
# before/after pair. The exam home over 10,000 attempts is measured by long_lists.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
export NOLVEX_BUILD_DIR=$(realpath "${NOLVEX_BUILD_DIR:-$PWD/build}")
for program in e2e-app/nolvex minimal-webkit-window; do
  if [ ! -x "$NOLVEX_BUILD_DIR/$program" ]; then
    echo "first_screens: no $program in $NOLVEX_BUILD_DIR (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1600x1200x24" node e2e/bench/first_screens.mjs "$@"
