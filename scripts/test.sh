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

# A JACK client killed inside a metadata update (a test ends an engine that is a JACK client with SIGKILL) leaves
# the user's JACK metadata database locked, and every later JACK client then waits for ever. While no JACK server
# runs nothing can be using it, so each test run starts from a fresh one.
freshJackMetadata() {
  local comm
  for comm in /proc/[0-9]*/comm; do
    if [[ "$(cat "$comm" 2>/dev/null)" == jackd ]]; then
      return 0
    fi
  done
  rm -rf "/dev/shm/jack_db-$(id -u)"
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
  freshJackMetadata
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
