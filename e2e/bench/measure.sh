#!/usr/bin/env bash
# Measures the bridge's round trip and the start-up time against a minimal WebKitGTK window, on a private
# Xvfb display. Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/).
# RUNS and CALLS change the number of runs and of calls per run.
set -euo pipefail
cd "$(dirname "$0")/../.."
export NOLVEX_BUILD_DIR=${NOLVEX_BUILD_DIR:-$PWD/build}
for program in e2e-app/nolvex minimal-webkit-window; do
  if [ ! -x "$NOLVEX_BUILD_DIR/$program" ]; then
    echo "measure: no $program in $NOLVEX_BUILD_DIR (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1600x1200x24" node e2e/bench/measure.mjs "$@"
