#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the library page's C examples
# (examples/library) against it as another project would: with
# find_package, shared and static, and with pkg-config.  Checks the files,
# the soname, that the shared library exports the API alone, that the
# library page shows the example as it is, the programs with their manual pages
# and completions, and, when PYTHON is given (the build has the Python
# module), that the installed Python package, stubs included, is there and
# imports.
#   tests/install_test.sh BUILD_FOLDER SOURCE_FOLDER C_COMPILER [PYTHON]
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
cc=$3
python=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

header=$prefix/include/varkestrolium.h
[ -f "$header" ] || fail "no header at $header"
pc=$(find "$prefix" -name varkestrolium.pc)
[ -n "$pc" ] || fail "no varkestrolium.pc"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$libdir/libvarkestrolium.a" ] || fail "no libvarkestrolium.a in $libdir"
[ -f "$libdir/cmake/varkestrolium/varkestroliumConfig.cmake" ] || fail "no CMake package"
major=$(sed -n 's/^#define VARK_VERSION_MAJOR \([0-9]*\).*/\1/p' "$header")
[ -L "$libdir/libvarkestrolium.so" ] || fail "no libvarkestrolium.so link"
[ -e "$libdir/libvarkestrolium.so.$major" ] || fail "no libvarkestrolium.so.$major"
soname=$(objdump -p "$libdir/libvarkestrolium.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libvarkestrolium.so.$major" ] || fail "soname is '$soname'"

# The programs' manual pages and completions, where man and the shells look.
for program in varkestrolium_d varkestrolium_c; do
  for file in bin/$program share/man/man1/$program.1 share/bash-completion/completions/$program \
              share/zsh/site-functions/_$program share/fish/vendor_completions.d/$program.fish; do
    [ -s "$prefix/$file" ] || fail "no $file"
  done
  if command -v man >/dev/null; then
    MANPATH=$prefix/share/man man -w "$program" >/dev/null 2>&1 || fail "man does not find $program's page"
  fi
done

# Only the API leaves the shared library (and the version node naming it).
others=$(nm -D --defined-only "$libdir/libvarkestrolium.so" | awk '{ print $NF }' |
         grep -v -e '^vark_' -e '^VARKESTROLIUM_' || true)
[ -z "$others" ] || fail "the shared library exports more than the API: $others"

# The library page shows the example files as they are, in this order.
examples="pack_and_unpack table_text"
number=0
for example in $examples; do
  number=$((number + 1))
  page_c=$(awk -v wanted=$number '/^```c$/ { seen++; inside = seen == wanted; next }
                                  /^```$/ { inside = 0 } inside' "$source/docs/library.md")
  [ "$page_c" = "$(cat "$source/examples/library/$example.c")" ] ||
    fail "docs/library.md's C example $number differs from examples/library/$example.c"
done

expected_output() {  # what the example $1 prints
  case $1 in
    pack_and_unpack) echo "39 bytes packed into 18, unpacked intact" ;;
    table_text) printf '%s\n' "ABCD" "AB<end>" "6 bytes, 2 fewer than greedy" \
                  "line 1, column 3: 'E' (U+0045) is in no entry of the table" ;;
  esac
}
check_output() {  # the example, what it printed, and how it was built
  local expected
  expected=$(expected_output "$1")
  [ "$2" = "$expected" ] || fail "$3: $1 printed '$2', not '$expected'"
}

for linking in shared static; do
  static=$([ $linking = static ] && echo ON || echo OFF)
  cmake -S "$source/examples/library" -B "$work/find_package_$linking" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DLINK_STATIC=$static >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "find_package ($linking): configuring failed"; }
  cmake --build "$work/find_package_$linking" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "find_package ($linking): building failed"; }
  for example in $examples; do
    check_output "$example" "$("$work/find_package_$linking/$example")" "find_package, $linking"
  done
done
ldd "$work/find_package_static/pack_and_unpack" | grep -q libvarkestrolium &&
  fail "the static build links the shared library"

if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion varkestrolium)" = "$(sed -n 's/^#define VARK_VERSION_STRING "\(.*\)"/\1/p' "$header")" ] ||
    fail "pkg-config gives another version than the header"
  for example in $examples; do
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pkg_config_$example" \
      "$source/examples/library/$example.c" $(pkg-config --cflags --libs varkestrolium) ||
      fail "pkg-config: building $example failed"
    check_output "$example" "$(LD_LIBRARY_PATH=$libdir "$work/pkg_config_$example")" "pkg-config"
  done
  checked="pkg-config file"
else
  echo "install_test: pkg-config not found: the pkg-config consumer is not built (install pkg-config)"
  checked="pkg-config file (not tried)"
fi

# PYTHON given: the module was built, and the package must work installed.
if [ -n "$python" ]; then
  module=$(find "$prefix" -name '_varkestrolium*.so' -path '*-packages/varkestrolium/*' | head -n 1)
  [ -n "$module" ] || fail "no Python package varkestrolium (with _varkestrolium*.so) installed"
  package=$(dirname "$module")
  for file in __init__.py __init__.pyi py.typed; do
    [ -f "$package/$file" ] || fail "the Python package lacks $file"
  done
  site=$(dirname "$package")
  (cd "$work" && PYTHONPATH=$site "$python" -c \
    "import varkestrolium as v; assert v.__file__.startswith('$package'); assert v.decompress(v.compress(b'abc' * 50)) == b'abc' * 50") ||
    fail "the installed Python module does not work"
  echo "install_test: programs, manual pages, completions, header, libraries, CMake package, $checked and Python package work"
else
  echo "install_test: programs, manual pages, completions, header, libraries, CMake package and $checked work (no Python module built)"
fi
