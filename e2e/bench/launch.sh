# The start every bench command shares; sourced, not run. `run_bench NAME PROGRAM... -- ARGS` goes to the
# repository's root, checks that the build in $NOLVEX_BUILD_DIR (default: build/) has each program (a build with
# -DNOLVEX_TEST_HOOKS=ON), and runs e2e/bench/NAME.mjs with ARGS on a private Xvfb display.
run_bench() {
  local name=$1 programs=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    programs+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  cd "$(dirname "${BASH_SOURCE[0]}")/../.."
  export NOLVEX_BUILD_DIR=$(realpath "${NOLVEX_BUILD_DIR:-$PWD/build}")
  local program
  for program in "${programs[@]}"; do
    if [ ! -x "$NOLVEX_BUILD_DIR/$program" ]; then
      echo "$name: no $program in $NOLVEX_BUILD_DIR (build with -DNOLVEX_TEST_HOOKS=ON first)" >&2
      exit 1
    fi
  done
  exec xvfb-run -a -s "-screen 0 1600x1200x24" node "e2e/bench/$name.mjs" "$@"
}
