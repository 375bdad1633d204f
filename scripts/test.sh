#!/usr/bin/env bash
# Sets the machine up, then builds and tests every preset. The tsan preset builds and runs only the tests
# labelled concurrency; it goes second so that the run closes on a full test suite. Each step's elapsed time, each
# preset's number of compile steps and, at the end, the compiler cache's hit rate are printed.
#
# The next preset's configure, which uses one core, runs beside this preset's tests: they begin with the serial
# JACK part, which waits on real periods and leaves most of the machine idle. Its time is its own, printed once the
# tests have ended; a configure that fails still fails the run, with its output.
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

# configureBeside <preset>: starts the preset's configure in the background, its output and elapsed seconds
# kept in the files configureLog and configureTime.
configureLog="$(mktemp)"
configureTime="$(mktemp)"
configurePid=
# A run that stops at a failure still waits for the configure it started.
trap 'wait; rm -f "$configureLog" "$configureTime"' EXIT
configureBeside() {
  (
    start=$SECONDS
    status=0
    cmake --preset "$1" >"$configureLog" 2>&1 || status=$?
    echo $((SECONDS - start)) >"$configureTime"
    exit $status
  ) &
  configurePid=$!
}

# configured <preset> <beside>: waits for the configure configureBeside started and prints it as a step.
configured() {
  local status=0
  wait "$configurePid" || status=$?
  cat "$configureLog"
  local seconds
  seconds="$(cat "$configureTime")"
  timings+=("$(printf '%-18s %5d s  (beside the %s)' "$1 configure" "$seconds" "$2")")
  echo "=== $1 configure: $seconds s, beside the $2"
  return $status
}

if command -v ccache >/dev/null; then
  ccache --zero-stats >/dev/null
fi
presets=(default tsan asan)
for index in "${!presets[@]}"; do
  preset="${presets[$index]}"
  next="${presets[$((index + 1))]:-}"
  echo "=== preset $preset"
  if ((index == 0)); then
    step "$preset configure" cmake --preset "$preset"
  else
    configured "$preset" "${presets[$((index - 1))]} test"
  fi
  step "$preset build" cmake --build --preset "$preset" --parallel "$jobs"
  steps+=("$(printf '%-16s %5d' "$preset" "$(compileSteps "$preset")")")
  freshJackMetadata
  if [[ -n $next ]]; then
    configureBeside "$next"
  fi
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
