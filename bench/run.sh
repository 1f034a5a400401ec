#!/usr/bin/env bash
# Runs every benchmark and prints one table of figures beside their targets.
#
#   bench/run.sh                 builds what it needs in build/ and runs everything
#   SORVIK_BENCH_BUILD_DIR=dir   use another build directory
#
# The generated stores (10 000, 100 000 and 1 000 000 entries, and the one for deleting) are
# made once and cached in <build>/bench-data/, with copies carrying the search index; the first
# run takes a while longer (indexing the 1 000 000-entry store alone takes minutes).
# Start-up is measured under a private Xvfb that this script starts and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVIK_BENCH_BUILD_DIR:-$root/build}

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_BENCH=ON >/dev/null
cmake --build "$build" --target bench_store bench_snapshot bench_search bench_window bench_startup bench_merge

# Date texts depend on the locale: one fixed locale keeps the cached stores and the queries in step.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_LOGGING_RULES='*.debug=false'
results=$build/bench-results
mkdir -p "$results"
rm -f "$results"/*.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== store" >&2
"$build/bench/bench_store" --benchmark_out="$results/store.json" --benchmark_out_format=json >&2
echo "== snapshots" >&2
"$build/bench/bench_snapshot" --benchmark_out="$results/snapshot.json" --benchmark_out_format=json >&2
echo "== search" >&2
"$build/bench/bench_search" --benchmark_out="$results/search.json" --benchmark_out_format=json >&2
echo "== merging" >&2
"$build/bench/bench_merge" --benchmark_out="$results/merge.json" --benchmark_out_format=json >&2
echo "== day view" >&2
QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --benchmark_out="$results/window.json" \
    --benchmark_out_format=json >&2

echo "== start-up" >&2
display=99
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
DISPLAY=:$display QT_QPA_PLATFORM=xcb "$build/bench/bench_startup" \
    --benchmark_out="$results/startup.json" --benchmark_out_format=json >&2
kill $xvfb_pid 2>/dev/null || true

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
     "load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo
python3 "$root/bench/report.py" "$results/store.json" "$results/snapshot.json" "$results/search.json" \
    "$results/window.json" "$results/startup.json" "$results/merge.json"
