#!/usr/bin/env bash
# Runs the end-to-end tests against $NOLVEX_BUILD_DIR/nolvex (default: build/) on a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
export NOLVEX_BUILD_DIR=${NOLVEX_BUILD_DIR:-$PWD/build}
if [ ! -x "$NOLVEX_BUILD_DIR/nolvex" ]; then
  echo "e2e: no program at $NOLVEX_BUILD_DIR/nolvex (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" node e2e/run.mjs "$@"
