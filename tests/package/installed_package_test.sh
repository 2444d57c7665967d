#!/usr/bin/env bash
# The crash reporter as an installed package: installs this build into a scratch prefix,
# builds the examples from there (their CMake projects, which use only the installed
# package, and the console example with a plain compiler, pkg-config's flags and dztool),
# and makes each fail: the report lies beside the program, owner-only, and names the
# example's function, file and line; a failure handed over through the C++, the C or the
# Qt interface is reported and the program goes on; on a desktop the package's dialog helper
# shows the dialog; the preload library reports a crash of python3; an outside project
# that adds crash/, and the reporter alone, configure.
#   installed_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: installed_package_test.sh BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

# Runs `program mode` (stdout and stderr kept beside it) and checks the report beside it
# names `function` at `file` line `line`.
check() {
  local program=$1 mode=$2 function=$3 file=$4 line=$5 log=$1.dzl
  "$program" "$mode" >"$program.out" 2>"$program.err" && status=0 || status=$?
  if [ "$mode" = crash ] && [ "$status" -eq 0 ]; then fail "$program did not crash"; fi
  if [ "$mode" != crash ] && [ "$status" -ne 0 ]; then fail "$program $mode ended with status $status"; fi
  [ -f "$log" ] || fail "no report beside $program"
  [ "$(stat -c %a "$log")" = 600 ] || fail "$log is not owner-only"
  grep -a -E -q "\|$file +\|[^|]*\|$function +\|$line\[" "$log" ||
    fail "the report in $log does not name $function at $file line $line"
}
line_of() { grep -n "$1" "$2" | head -1 | cut -d: -f1; }

console=$source/examples/console
cmake -S "$console" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null ||
  fail "the console example's CMake project does not configure against the installed package"
cmake --build "$scratch/cmake" >/dev/null || fail "the console example's CMake project does not build"
check "$scratch/cmake/console_example" crash WriteThroughNull main.cpp "$(line_of 'void WriteThroughNull' "$console/main.cpp")"
# Its helpers lie in the package's bin folder, which it carries; its guardian started from there.
carried=$("$scratch/prefix/bin/dztool" options --dump "$scratch/cmake/console_example")
grep -q "^HelperFolder=$scratch/prefix/bin$" <<<"$carried" || fail "the program does not carry the package's helper folder"
grep -a -q "|dzguard  *|.*|$scratch/prefix/bin *|" "$scratch/cmake/console_example.dzl" ||
  fail "the program's guardian was not started from the package's helper folder"
# A caught exception handed over: reported with its throw's place, and the program goes on.
rm "$scratch/cmake/console_example.dzl"
check "$scratch/cmake/console_example" report ReadTheStock main.cpp "$(line_of 'void ReadTheStock' "$console/main.cpp")"
grep -q "console_example went on" "$scratch/cmake/console_example.out" || fail "console_example did not go on"
grep -a -q "the stock file is damaged" "$scratch/cmake/console_example.dzl" || fail "the handed-over message is not reported"

# pkg-config's link line and a plain compiler, then dztool.
mkdir "$scratch/plain"
flags=$(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --cflags --libs didazizez) ||
  fail "pkg-config knows no didazizez"
# shellcheck disable=SC2086  # the flags are words
g++ -std=c++20 -g -o "$scratch/plain/console_example" "$console/main.cpp" $flags || fail "pkg-config's link line does not link"
"$scratch/prefix/bin/dztool" embed --options "$scratch/prefix/share/DidaziZez/default-options.ini" \
  "$scratch/plain/console_example" >/dev/null || fail "dztool embed failed"
check "$scratch/plain/console_example" crash WriteThroughNull main.cpp "$(line_of 'void WriteThroughNull' "$console/main.cpp")"

# The C interface, from a C program.
c=$source/examples/c
cmake -S "$c" -B "$scratch/c" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null ||
  fail "the C example's CMake project does not configure"
cmake --build "$scratch/c" >/dev/null || fail "the C example's CMake project does not build"
check "$scratch/c/c_example" crash write_through_null main.c "$(line_of 'static void write_through_null' "$c/main.c")"
grep -a -q "^c_example: unhandled failure EAccessViolation" "$scratch/c/c_example.err" ||
  fail "the C example's failure handler was not called"
check "$scratch/c/c_example" report main main.c "[0-9]+"
grep -q "c_example went on" "$scratch/c/c_example.out" || fail "c_example did not go on"
grep -a -q "EOwnFailure" "$scratch/c/c_example.dzl" || fail "the C example's own failure is not reported"
# The Qt glue, from a Qt Widgets program (no display: the offscreen platform). A throw out
# of a click handler is reported and the window goes on; a crash is reported.
qt=$source/examples/qt
cmake -S "$qt" -B "$scratch/qt" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null ||
  fail "the Qt example's CMake project does not configure"
cmake --build "$scratch/qt" >/dev/null || fail "the Qt example's CMake project does not build"
QT_QPA_PLATFORM=offscreen "$scratch/qt/qt_example" --click throw >/dev/null 2>&1 ||
  fail "the Qt example did not go on after a failed click"
grep -a -E -q "\|main\.cpp +\|[^|]*\|CountTheStock +\|$(line_of 'void CountTheStock' "$qt/main.cpp")\[" \
  "$scratch/qt/qt_example.dzl" || fail "the Qt example's failed click is not reported at its throw"
if QT_QPA_PLATFORM=offscreen "$scratch/qt/qt_example" --click crash >/dev/null 2>&1; then fail "the Qt example did not crash"; fi
grep -a -E -q "\|main\.cpp +\|[^|]*\|WriteThroughNull +\|$(line_of 'void WriteThroughNull' "$qt/main.cpp")\[" \
  "$scratch/qt/qt_example.dzl" || fail "the Qt example's crash is not reported"

# On a desktop, the Qt example's dialog is shown by the package's dialog helper.
rm -f "$scratch/qt/qt_example.dzl"
/usr/bin/python3 "$source/tests/package/desktop_dialog.py" "$scratch/prefix/bin" "$scratch/qt/qt_example" --click crash ||
  fail "the Qt example's dialog was not shown by the package's helper"

# The preload form, in a program from the system: a crash of python3 is reported into the
# per-user folder, by the reporter whose guardian is the package's.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$scratch/user-data" \
  LD_PRELOAD="$scratch/prefix/lib/libdidazizez-preload.so" \
  /usr/bin/python3 -c 'import ctypes; ctypes.string_at(0)' >/dev/null 2>&1 && fail "python3 did not crash"
preloaded=$scratch/user-data/DidaziZez/python3/python3.dzl
[ -f "$preloaded" ] || fail "the preload library left no report of python3's crash"
grep -a -q "Py_BytesMain" "$preloaded" || fail "the preloaded report does not name python3's routines"
grep -a -q "|dzguard  *|.*|$scratch/prefix/bin *|" "$preloaded" ||
  fail "the preloaded reporter's guardian was not the package's"

# The reporter's source folder added by an outside project, and the reporter configured
# alone: both generate (configuring only; building them again would take minutes), and
# the reporter alone looks for none of the pharmacy's dependencies and has none of its targets.
mkdir "$scratch/outside"
cat >"$scratch/outside/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(outside VERSION 2.0.0 LANGUAGES CXX)
add_subdirectory("$source/crash" crash)
add_executable(outside "$console/main.cpp")
dz_carry_reporter(outside)
EOF
cmake -S "$scratch/outside" -B "$scratch/outside/build" -G Ninja >"$scratch/outside.log" 2>&1 ||
  fail "an outside project that adds crash/ does not configure: $(tail -20 "$scratch/outside.log")"
ninja -C "$scratch/outside/build" -n outside >/dev/null || fail "the outside project has no build of its program"
# Its program compiles against the public header, and the reporter's inner headers are not
# among its include folders.
object=$(ninja -C "$scratch/outside/build" -t targets all | grep -o -E '^CMakeFiles/outside\.dir/[^:]*main\.cpp\.o' | head -1)
# (Its own compile command alone: through ninja it would wait for the whole reporter first.)
compile=$(ninja -C "$scratch/outside/build" -t commands "$object" | tail -1)
(cd "$scratch/outside/build" && sh -c "$compile") || fail "the outside program does not compile against dz/"
if grep -q -E -- "-I *$source/crash( |\$)" <<<"$compile"; then
  fail "the outside program sees the reporter's inner headers"
fi
cmake -S "$source" -B "$scratch/only" -G Ninja -DDZ_REPORTER_ONLY=ON >"$scratch/only.log" 2>&1 ||
  fail "the reporter alone does not configure: $(tail -20 "$scratch/only.log")"
if grep -q -E "^(FBCLIENT_LIBRARY|GTest_DIR|SQLite3_LIBRARY)" "$scratch/only/CMakeCache.txt"; then
  fail "the reporter alone looked for the pharmacy's dependencies"
fi
# (Listed into a file first: grep -q ending the pipe early would fail it under pipefail.)
ninja -C "$scratch/only" -t targets all >"$scratch/only.targets"
if grep -q -E "^(corrigelotes|crasher_tests):" "$scratch/only.targets"; then
  fail "the reporter alone builds the pharmacy's program or its tests"
fi
grep -q "^didazizez-preload:" "$scratch/only.targets" || fail "the reporter alone has no preload library"

echo "the installed package carries the reporter: CMake and pkg-config, the C++, C and Qt interfaces, the preload form"
