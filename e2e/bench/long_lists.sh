#!/usr/bin/env bash
# Measures the exam home over 10,000 attempts (first visit after the start and later ones) and the word bank
# paged to its end over its built-in words and 2,000 own ones, in the real window on a private Xvfb display,
# with the build's identity emulator. Needs a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default:
# build/). The argument picks the parts ("exam-home", "word-bank", comma-separated; both by default). RUNS,
# LATER_VISITS, ATTEMPTS, SAVED, OWN_WORDS and WORD_RUNS change the sizes; NOLVEX_BENCH_APP names the program to
# measure instead of this build's; NOLVEX_BENCH_OTHER_APP names another build's program (a copy of its e2e-app/
# folder, nolvex inside), measured in turn with it, each figure printed beside its own.
set -euo pipefail
source "$(dirname "$0")/launch.sh"
run_bench long_lists e2e-app/nolvex -- "$@"
