#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks the installed
# layout, and builds and runs the consumer program against it, once through
# find_package(kelo) and once through pkg-config.
# usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 source=$2 flags=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo_install_XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*"; exit 1; }
for f in bin/kelo_rot include/kelo/vifio.hpp include/kelo/keloaffine.hpp share/man/man1/kelo_rot.1; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ -z "$(find "$prefix/include" -name '*_internal.hpp')" ] || fail "private headers installed"
libdir=$(dirname "$(find "$prefix" -name libvifpack.a | head -1)")
[ -e "$libdir/libkelopack.a" ] || fail "libkelopack.a not installed"
[ -e "$libdir/cmake/kelo/keloConfig.cmake" ] || fail "CMake package not installed"
[ -e "$libdir/pkgconfig/kelo.pc" ] || fail "pkg-config file not installed"
"$prefix/bin/kelo_rot" +h >/dev/null 2>&1 || [ $? -eq 40 ] || fail "installed kelo_rot does not run"

# find_package(kelo)
cmake -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configure with find_package"; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build with find_package"; }
"$work/cmake-build/consumer" "$work/a.vif"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags -o "$work/consumer-pc" "$source/consumer.cpp" $(pkg-config --cflags --libs kelo) \
  || fail "build with pkg-config"
"$work/consumer-pc" "$work/b.vif"
cmp "$work/a.vif" "$work/b.vif" || fail "the two consumers wrote different files"

# The Python package, when it was built.
if [ -d "$build/python/kelo" ]; then
  pkg=$prefix/lib/python3/dist-packages
  [ -e "$pkg/kelo/__init__.py" ] || fail "Python package not installed"
  PYTHONPATH=$pkg /usr/bin/python3 -c "import kelo, sys; assert kelo.__file__.startswith(sys.argv[1]); print(kelo.read(sys.argv[2])[0].tolist())" \
    "$pkg" "$work/a.vif" || fail "installed Python package"
fi
echo "install test passed"
