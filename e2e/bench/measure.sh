#!/usr/bin/env bash
# Measures the bridge's round trip and the start-up time against a minimal WebKitGTK window, on a private
# Xvfb display. Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/).
# RUNS and CALLS change the number of runs and of calls per run.
set -euo pipefail
source "$(dirname "$0")/launch.sh"
run_bench measure e2e-app/nolvex minimal-webkit-window -- "$@"
