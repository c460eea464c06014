#!/usr/bin/env bash
# Runs the end-to-end tests against $NOLVEX_BUILD_DIR/e2e-app/nolvex (default: build/) on an X display of
# their own (the runner starts Xvfb). A build with -DNOLVEX_TEST_HOOKS=ON puts the program there beside the
# scripted fake worker.
set -euo pipefail
cd "$(dirname "$0")/.."
export NOLVEX_BUILD_DIR=$(realpath "${NOLVEX_BUILD_DIR:-$PWD/build}")
if [ ! -x "$NOLVEX_BUILD_DIR/e2e-app/nolvex" ] || [ ! -x "$NOLVEX_BUILD_DIR/e2e-app/nolvex-worker" ]; then
  echo "e2e: no program and fake worker in $NOLVEX_BUILD_DIR/e2e-app (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
  exit 1
fi
exec node e2e/run.mjs "$@"
