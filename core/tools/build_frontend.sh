#!/usr/bin/env bash
# Builds the front end (type check, then Vite) into the given folder, leaving the source folder's own
# output alone so several build folders can share one checkout.
set -euo pipefail
src=$1
out=$2
cd "$src"
if [ ! -x node_modules/.bin/vite ] || [ ! -x node_modules/.bin/tsc ]; then
  echo "build_frontend: $src/node_modules is missing or incomplete: run scripts/setup" >&2
  exit 1
fi
node_modules/.bin/tsc --noEmit -p tsconfig.json
node_modules/.bin/vite build --outDir "$out" --emptyOutDir --logLevel warn
