#!/usr/bin/env bash
# Builds the diary and runs every test. Extra arguments go to ctest (e.g. ./test.sh -L store).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_WERROR=$werror >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure "$@"
