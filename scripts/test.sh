#!/usr/bin/env bash
# Sets the machine up, then builds and tests every preset. The tsan preset builds and runs only the tests
# labelled concurrency; it goes second so that the run closes on a full test suite. Each step's elapsed time, each
# preset's number of compile steps and, at the end, the compiler cache's hit rate are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs="$(nproc)"

# What a preset's build compiles, whether or not the cache served it: the measure of build cost that the cache
# and the core count leave alone.
compileSteps() {
  ninja -C "build/$1" -t commands | grep -c -- ' -c '
}

timings=()
steps=()
step() {
  local name="$1"
  shift
  local start=$SECONDS
  "$@"
  timings+=("$(printf '%-18s %5d s' "$name" $((SECONDS - start)))")
  echo "=== $name: $((SECONDS - start)) s"
}

if command -v ccache >/dev/null; then
  ccache --zero-stats >/dev/null
fi
for preset in default tsan asan; do
  echo "=== preset $preset"
  step "$preset configure" cmake --preset "$preset"
  step "$preset build" cmake --build --preset "$preset" --parallel "$jobs"
  steps+=("$(printf '%-16s %5d' "$preset" "$(compileSteps "$preset")")")
  step "$preset test" ctest --preset "$preset" --parallel "$jobs"
done

echo "=== elapsed"
printf '%s\n' "${timings[@]}"
echo "=== compile steps"
printf '%s\n' "${steps[@]}"
if command -v ccache >/dev/null; then
  echo "=== compiler cache"
  ccache --show-stats | sed -n '1,/Misses/p'
fi
