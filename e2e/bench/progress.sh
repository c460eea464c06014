#!/usr/bin/env bash
# Measures how fast the page gets the dashboard's progress data over 1,000 finished attempts, on a private
# Xvfb display. Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/).
# ATTEMPTS and RUNS change the number of attempts and of measured calls.
set -euo pipefail
source "$(dirname "$0")/launch.sh"
run_bench progress e2e-app/nolvex -- "$@"
