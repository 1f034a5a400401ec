#!/usr/bin/env bash
# Fuzzes with libFuzzer for a while (default 300 seconds): the help viewer's contents reader for
# three quarters of the time, then the search index's pages for the rest.
#   tools/fuzz.sh [seconds]
# Builds build-fuzz/ with clang (libFuzzer, ASan, UBSan) and fuzzes a copy of each target's corpus
# in tests/fuzz/<target>_corpus/, so new inputs stay in build-fuzz/. Exits non-zero on a finding
# and names the file holding the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-300}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 2 ]; then
    echo "usage: tools/fuzz.sh [seconds, at least 2]" >&2
    exit 2
fi

tools/install-deps.sh

build=$root/build-fuzz
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_help_contents fuzz_search_index

# fuzz NAME SECONDS MAX_LEN: runs build-fuzz/fuzz_NAME over its corpus; exits on a finding.
fuzz() {
    local name=$1 time=$2 max_len=$3
    # The fuzzer adds what it learns to the working copy, never to the repository's seeds.
    local corpus=$build/corpus/$name artifacts=$build/findings/$name
    mkdir -p "$corpus" "$artifacts"
    for seed in "tests/fuzz/${name}_corpus/"*; do
        [ -e "$corpus/${seed##*/}" ] || cp "$seed" "$corpus/"
    done
    # A unit slower than a second counts as a hang.
    local log=$build/fuzz_$name.log status=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz_$name" "$corpus" \
        -max_total_time="$time" -timeout=1 -rss_limit_mb=2048 -max_len="$max_len" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "fuzz.sh: the fuzzer found a fault in $name (exit $status), see $log" >&2
        local finding
        finding=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        if [ -n "$finding" ]; then
            echo "the input that caused it: $finding" >&2
            echo "replay it with: $build/fuzz_$name $finding" >&2
        fi
        exit 1
    fi
}

# The index's inputs are short lists of changes; the contents reader's, whole files.
index_seconds=$((seconds / 4))
[ "$index_seconds" -ge 1 ] || index_seconds=1
fuzz help_contents $((seconds - index_seconds)) 65536
fuzz search_index "$index_seconds" 512
echo "fuzz.sh: no finding in ${seconds}s"
