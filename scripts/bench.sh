#!/usr/bin/env bash
# Usage: scripts/bench.sh [BENCHMARK_FLAG...]
# Builds and runs the benchmarks in the test sandbox (as root); writes bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
# One build job and one test per core (presets leave the count to these).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/bench.sh: run as root: the benchmark runs in the test sandbox" >&2
  exit 1
fi
bash scripts/install-deps.sh python3 gnuplot-nox
cmake --workflow --preset bench

results=bench/results
mkdir -p "$results"
# Interleaved repetitions: a burst of other work on the machine spreads over
# both sides of a comparison instead of landing on one.
build/bench/bench/collector_bench --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/benchmark.json" --benchmark_out_format=json "$@"

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)
python3 bench/report.py "$results/benchmark.json" "$results" \
  --compiler "$("${compiler:-c++}" --version | head -n 1)"
