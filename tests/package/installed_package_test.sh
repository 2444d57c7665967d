#!/usr/bin/env bash
# The crash reporter as an installed package: installs this build into a scratch prefix,
# builds the console example from there twice (its CMake project, which uses only the
# installed package, and a plain compiler with pkg-config's link line plus dztool), and
# crashes each: the report lies beside the program, owner-only, and names the example's
# function, file and line.
#   installed_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: installed_package_test.sh BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
build=$1
source=$2
example=$source/examples/console
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
line=$(grep -n 'void WriteThroughNull' "$example/main.cpp" | cut -d: -f1)

# Crashes `program` and checks the report beside it.
check() {
  local program=$1 log=$1.dzl
  if "$program" crash 2>/dev/null; then fail "$program did not crash"; fi
  [ -f "$log" ] || fail "no report beside $program"
  [ "$(stat -c %a "$log")" = 600 ] || fail "$log is not owner-only"
  grep -a -E -q "\|main\.cpp +\|\(anonymous namespace\)\|WriteThroughNull +\|$line\[" "$log" ||
    fail "the report in $log does not name WriteThroughNull at main.cpp line $line"
}

cmake -S "$example" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null ||
  fail "the example's CMake project does not configure against the installed package"
cmake --build "$scratch/cmake" >/dev/null || fail "the example's CMake project does not build"
check "$scratch/cmake/console_example"

mkdir "$scratch/plain"
libs=$(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --libs didazizez) || fail "pkg-config knows no didazizez"
# shellcheck disable=SC2086  # the link line is words
g++ -std=c++20 -g -o "$scratch/plain/console_example" "$example/main.cpp" $libs || fail "pkg-config's link line does not link"
"$scratch/prefix/bin/dztool" embed --options "$scratch/prefix/share/DidaziZez/default-options.ini" \
  "$scratch/plain/console_example" >/dev/null || fail "dztool embed failed"
check "$scratch/plain/console_example"
echo "the installed package carries the reporter, with CMake and with pkg-config"
