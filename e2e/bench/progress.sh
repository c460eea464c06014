#!/usr/bin/env bash
# Measures how fast the page gets the dashboard's progress data over 1,000 finished attempts, on a private
# Xvfb display. Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/).
# ATTEMPTS and RUNS change the number of attempts and of measured calls.
set -euo pipefail
cd "$(dirname "$0")/../.."
export NOLVEX_BUILD_DIR=$(realpath "${NOLVEX_BUILD_DIR:-$PWD/build}")
if [ ! -x "$NOLVEX_BUILD_DIR/e2e-app/nolvex" ]; then
  echo "progress: no e2e-app/nolvex in $NOLVEX_BUILD_DIR (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" node e2e/bench/progress.mjs "$@"
