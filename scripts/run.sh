#!/usr/bin/env bash
# Sets the machine up, builds the engine and the scripted front end, and runs the engine for the given number of
# seconds (5 by default) against the demo engine-configuration document
# (scripts/demo/project_engine_configuration.json), whose active project 100 is the demo project
# (scripts/demo/project.json): the engine opens the dummy device, connects to the project and runs it. The engine's
# log lines and every record it sends are printed, then the front end closes the configuration connection, prints
# the engine's last status block from the project's shared memory ("Engine status of project 100: load ...") and
# the script exits with the engine's status.
#
#   ./scripts/run.sh [SECONDS] [-- ENGINE ARGUMENTS...]    (PORT in the engine's arguments stands for the port)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=5
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

./scripts/setup.sh
cmake --preset default
cmake --build --preset default --parallel "$(nproc)" --target zelkova-engine orrery-frontend

exec build/default/tools/frontend/orrery-frontend --engine build/default/engine/process/zelkova-engine \
  --configuration scripts/demo/project_engine_configuration.json --project 100=scripts/demo/project.json \
  --seconds "$seconds" "$@"
