#!/usr/bin/env bash
# The README's two commands as a new user meets them: `make demo` and
# `make test` in a fresh clone of this repository's last commit, with every
# optional package hidden from CMake and scripts/deps told not to install
# (as when not root).  Both must pass.  Then `make demo`, with a package it
# cannot build without taken as missing, must stop at once with the
# apt-get line.
#   tests/fresh_clone_test.sh [FOLDER]   (default build-fresh/, removed after a pass)
# A full build: it uses ccache when installed, no link-time optimisation,
# and every core.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$source/build-fresh}")
fail() { echo "fresh_clone_test: $*" >&2; exit 1; }
# show LOG: the log, after a failure.
show() { echo "---- $1"; cat "$1"; echo "----"; }

rm -rf "$work"
mkdir -p "$work"
git clone -q "$source" "$work/clone"
git -C "$work/clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"
cd "$work/clone"

# Every optional part hidden; the same folder each run, so that ccache
# finds its objects again.
flags="-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF"
for hidden in PNG pybind11 nlohmann_json pngcheck Emscripten Chromium; do
  flags+=" -DCMAKE_DISABLE_FIND_PACKAGE_$hidden=ON"
done
if command -v ccache >/dev/null; then
  flags+=" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=true
fi
export VARK_DEPS_NOT_ROOT=1
unset VARK_NO_DEPS
export VARK_DEPS_ASSUME_MISSING="nlohmann-json3-dev libpng-dev pngcheck pybind11-dev"

# A package make demo cannot do without: it stops before CMake runs.
VARK_DEPS_ASSUME_MISSING=zlib1g-dev make demo BUILD=build-missing >"$work/missing.log" 2>&1 &&
  { show "$work/missing.log"; fail "make demo went on without zlib1g-dev"; }
grep -qx '  sudo apt-get install zlib1g-dev' "$work/missing.log" ||
  { show "$work/missing.log"; fail "make demo did not give the apt-get line for zlib1g-dev"; }
[ ! -e build-missing ] || fail "make demo configured a build without zlib1g-dev"

make demo CMAKE_FLAGS="$flags" >"$work/demo.log" 2>&1 || { show "$work/demo.log"; fail "make demo failed"; }
grep -q '^varkestrolium [0-9.]*: building programs.*; skipping: .*Python module' "$work/demo.log" ||
  { show "$work/demo.log"; fail "make demo printed no summary of what it builds and skips"; }
[ -s build/demo/tiles.png ] && [ -s build/demo/worked_example.bin ] ||
  { show "$work/demo.log"; fail "make demo wrote no demo files"; }
[ ! -e build/tests/unit_tests ] || fail "make demo built the tests"

make test CMAKE_FLAGS="$flags" >"$work/test.log" 2>&1 || { show "$work/test.log"; fail "make test failed"; }
grep -q '^scripts/deps: skipping .*(sudo apt-get install nlohmann-json3-dev libpng-dev pngcheck pybind11-dev' \
  "$work/test.log" || { show "$work/test.log"; fail "make test did not name the optional packages missing"; }
grep -q 'address_cli_tests .*Skipped' "$work/test.log" ||
  { show "$work/test.log"; fail "make test did not report the JSON tests skipped"; }

summary=$(grep -m1 '^varkestrolium [0-9.]*: building' "$work/test.log")
passed=$(grep -m1 'tests passed' "$work/test.log")
cd /
rm -rf "$work"
echo "fresh_clone_test: make demo and make test pass on a fresh clone with the required packages alone"
echo "  $summary"
echo "  $passed"
