#!/usr/bin/env bash
# Builds the diary and runs every test. Extra arguments go to ctest (e.g. ./test.sh -L store).
# ./test.sh --sanitize does the same in build-asan/, built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
    shift
    build=build-asan
    # Benchmarks measure the real build, not an instrumented one.
    options=(-DSORVIK_SANITIZE=ON -DSORVIK_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_WERROR=$werror "${options[@]}" >/dev/null
cmake --build "$build"
# The test programs run side by side (each keeps to its own files and ports), up to 8 at once.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
