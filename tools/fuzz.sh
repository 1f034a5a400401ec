#!/usr/bin/env bash
# Fuzzes the help viewer's contents reader with libFuzzer for a while (default 300 seconds).
#   tools/fuzz.sh [seconds]
# Builds build-fuzz/ with clang (libFuzzer, ASan, UBSan) and fuzzes a copy of the corpus in
# tests/fuzz/help_contents_corpus/, so new inputs stay in build-fuzz/. Exits non-zero on a
# finding and names the file holding the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-300}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: tools/fuzz.sh [seconds]" >&2
    exit 2
fi

tools/install-deps.sh

build=$root/build-fuzz
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_help_contents

# The fuzzer adds what it learns to the working copy, never to the repository's seeds.
corpus=$build/corpus
artifacts=$build/findings
mkdir -p "$corpus" "$artifacts"
for seed in tests/fuzz/help_contents_corpus/*; do
    [ -e "$corpus/${seed##*/}" ] || cp "$seed" "$corpus/"
done

# A unit slower than a second counts as a hang; the longest seed sets how long inputs grow.
log=$build/fuzz.log
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz_help_contents" "$corpus" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 | tee "$log" || status=$?

if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: the fuzzer found a fault (exit $status), see $log" >&2
    finding=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    if [ -n "$finding" ]; then
        echo "the input that caused it: $finding" >&2
        echo "replay it with: $build/fuzz_help_contents $finding" >&2
    fi
    exit 1
fi
echo "fuzz.sh: no finding in ${seconds}s"
