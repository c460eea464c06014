#!/usr/bin/env bash
# Measures one page of the word bank through the bridge of the real window, on a private Xvfb display. Needs
# a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/). CALLS changes the calls per listing.
set -euo pipefail
source "$(dirname "$0")/launch.sh"
run_bench word_bank_page e2e-app/nolvex -- "$@"
