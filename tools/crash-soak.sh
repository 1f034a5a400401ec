#!/usr/bin/env bash
# The long run of the crash-safety test: builds into build/ and runs tst_crash directly (ctest
# would stop it after ten minutes) with the given number of kills for adding and for deleting.
#
#   tools/crash-soak.sh [kills]          default 1000
#   SORVIK_CRASH_SEED=n tools/crash-soak.sh   replays a run
#   SORVIK_CRASH_BUILD_DIR=dir                 builds there instead of build/
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-1000}
build=${SORVIK_CRASH_BUILD_DIR:-build}
tools/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tst_crash
# QTEST_FUNCTION_TIMEOUT: Qt Test would otherwise end a test function after five minutes.
SORVIK_CRASH_KILLS=$kills QTEST_FUNCTION_TIMEOUT=86400000 QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    QT_LOGGING_RULES='*.debug=false' "$build/tests/tst_crash"
