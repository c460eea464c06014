#!/usr/bin/env bash
# Measures one page of the word bank through the bridge of the real window, on a private Xvfb display. Needs
# a build with -DNOLVEX_TEST_HOOKS=ON in $NOLVEX_BUILD_DIR (default: build/). CALLS changes the calls per listing.
set -euo pipefail
cd "$(dirname "$0")/../.."
export NOLVEX_BUILD_DIR=${NOLVEX_BUILD_DIR:-$PWD/build}
if [ ! -x "$NOLVEX_BUILD_DIR/e2e-app/nolvex" ]; then
  echo "word_bank_page: no e2e-app/nolvex in $NOLVEX_BUILD_DIR (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" node e2e/bench/word_bank_page.mjs "$@"
