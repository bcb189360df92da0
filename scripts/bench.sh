#!/usr/bin/env bash
# Usage: scripts/bench.sh [BENCHMARK_FLAG...]
# Builds and runs the benchmarks as root under the sandbox launcher; writes bench/results/.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for flag in "$@"; do
  [[ $flag == --benchmark_* ]] || usage_error "not a benchmark flag: '$flag'"
done
require_root "the benchmark runs in the test sandbox"
bash scripts/install-deps.sh bench
cmake --workflow --preset bench

# The commit the figures describe; a tree with changes not yet committed says so
# (the results folder itself aside, which this run rewrites).
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD -- . ':!bench/results' 2>/dev/null; then
  commit="$commit, with uncommitted changes"
fi
results=bench/results
mkdir -p "$results"
# Interleaved repetitions: a burst of other work on the machine spreads over
# both sides of a comparison instead of landing on one. The launcher makes the
# sandbox (a private /var) and fails when it cannot.
ORVANE_REQUIRE_SANDBOX=1 build/bench/tests/support/orvane_sandbox_launcher -- \
  build/bench/bench/collector_bench --benchmark_enable_random_interleaving=true \
  --benchmark_out="$results/benchmark.json" --benchmark_out_format=json "$@"

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)
python3 bench/report.py "$results/benchmark.json" "$results" \
  --compiler "$("${compiler:-c++}" --version | head -n 1)" --commit "$commit"
