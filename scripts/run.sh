#!/usr/bin/env bash
# Sets the machine up, builds the engine and the scripted front end, and runs the engine for the given number of
# seconds (5 by default) against the demo engine-configuration document
# (scripts/demo/project_engine_configuration.json), whose active project 100 is the demo project
# (scripts/demo/project.json, written from the notes of scripts/demo/notes.txt by scripts/demo/generate_project.py):
# the engine opens the dummy device, connects to the project and runs it. The engine's log lines and every record
# it sends are printed, then the front end closes the configuration connection, prints the engine's last status
# block from the project's shared memory ("Engine status of project 100: load ...").
# Meanwhile the front end renders the demo project's master track offline (beats 0 to 8, 24-bit) to
# "demo-render.wav" in a fresh project directory, build/default/demo-project, whose absolute path it gives the
# project as "project_dir_path": the notes play an instrument track, a polyphonic device of atoms, through its
# mixer into the master track. The script prints the file's path, frames, seconds and peak level, checks the render
# against the notes (scripts/check_render.py: level, pitch, timing, fades and clicks of every note), renders the
# project a second time with a fresh engine ("demo-render-again.wav", that run's output in "demo-render-again.log")
# and compares the two files byte for byte.
# It exits with the engine's status, or non-zero with the reason when a render failed, the check refused the
# render, it is silent or the two renders differ.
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

# The render check needs numpy, which Debian's python3 serves; one found first on the path may lack it.
python=python3
if ! "$python" -c "import numpy" 2>/dev/null && [[ -x /usr/bin/python3 ]]; then
  python=/usr/bin/python3
fi

project_dir="$PWD/build/default/demo-project"
rm -rf "$project_dir"
frontend=(build/default/tools/frontend/orrery-frontend --engine build/default/engine/process/zelkova-engine
  --configuration scripts/demo/project_engine_configuration.json --project 100=scripts/demo/project.json
  --project-dir "$project_dir")
status=0
"${frontend[@]}" --render demo-render.wav --seconds "$seconds" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run.sh: the engine or the render of the demo project failed (status $status)" >&2
  exit "$status"
fi

render="$project_dir/demo-render.wav"
if [[ ! -s "$render" ]]; then
  echo "run.sh: the render reported success but wrote no $render" >&2
  exit 1
fi
frames=$(sox --i -s "$render")
duration=$(sox --i -D "$render")
# The larger magnitude of the two extremes; 0 is silence, which has no level in dBFS.
peak=$(sox "$render" -n stat 2>&1 | awk '
  /^Maximum amplitude/ { max = $3 < 0 ? -$3 : $3 }
  /^Minimum amplitude/ { min = $3 < 0 ? -$3 : $3 }
  END {
    peak = max > min ? max : min
    if (peak == 0) print "silent"; else printf "%.2f dBFS\n", 20 * log(peak) / log(10)
  }')
echo "Rendered $render: $frames frames, $duration seconds, peak $peak"
if [[ "$peak" == silent ]]; then
  echo "run.sh: the render of the demo project is silent" >&2
  exit 1
fi
if ! "$python" scripts/check_render.py "$render"; then
  echo "run.sh: the render of the demo project does not play its notes (scripts/check_render.py)" >&2
  exit 1
fi

# A fresh engine renders the same project into the same bytes.
again="$project_dir/demo-render-again.wav"
log="$project_dir/demo-render-again.log"
"${frontend[@]}" --render demo-render-again.wav --seconds 1 > "$log" 2>&1 || status=$?
if [[ $status -ne 0 || ! -s "$again" ]]; then
  cat "$log" >&2
  echo "run.sh: the second render of the demo project failed (status $status)" >&2
  exit "$(( status == 0 ? 1 : status ))"
fi
if ! cmp "$render" "$again"; then
  echo "run.sh: two renders of the demo project differ" >&2
  exit 1
fi
echo "Rendered $again: the same bytes"
