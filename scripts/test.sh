#!/usr/bin/env bash
# Sets the machine up, then builds and tests every preset. The tsan preset runs only the tests labelled
# concurrency and passes when there are none; it goes second so that the run closes on a full test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs="$(nproc)"

for preset in default tsan asan; do
  echo "=== preset $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" --parallel "$jobs"
  ctest --preset "$preset" --parallel "$jobs"
done
