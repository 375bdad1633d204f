#!/usr/bin/env bash
# Sets the machine up, builds the engine, the scripted front end and the Quench entry writer, writes the demo song
# (scripts/demo/song.py: the demo project, scripts/demo/project.json, with the song's tracks, its WAVE files and
# its Quench entry) into a fresh project directory, build/default/demo-project, and runs the engine for the given
# number of seconds (5 by default) against the demo engine-configuration document
# (scripts/demo/project_engine_configuration.json), whose active project 100 is the song: the engine opens the
# dummy device, connects to the project and runs it. The engine's log lines and every record it sends are printed,
# then the front end closes the configuration connection and prints the engine's last status block from the
# project's shared memory ("Engine status of project 100: load ...").
# Meanwhile the front end renders the song's master track offline (its 8 bars, beats 0 to 32, 24-bit) to
# "demo-render.wav" in the project directory, whose absolute path it gives the project as "project_dir_path": a
# synthesizer through a filter an LFO sweeps, a sampled instrument, an audio clip stretched from its own tempo to
# the song's, a Quench device's tremolo and a VST 2 plug-in of Debian's dpf-plugins-vst (its 3-band equalizer) in
# a plug-in host process, every track through its mixer into the master. The front end loads the plug-in once the
# engine has connected (the script song.py writes) and renders once it is loaded; the engine configuration that
# song.py writes beside the song names the built plug-in host program. Two shorter renders play the last two bars
# with the Quench device's track soloed ("demo-solo.wav") and with the plug-in's ("demo-plugin-solo.wav"). The
# script prints the file's path, frames, seconds and peak level, checks the three renders (scripts/check_render.py
# --song: one line per rule, expected and measured), renders the song a second time with a fresh engine
# ("demo-render-again.wav", that run's output in "demo-render-again.log") and compares the two files byte for byte.
# Each run's plug-in host process is found by the pid the engine logged at its start and must be gone once the
# engine has ended.
# It exits with the engine's status, or non-zero with the reason when a render failed, the check refused the
# render (the broken rules named), it is silent, the two renders differ or a plug-in host outlived its engine.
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
cmake --build --preset default --parallel "$(nproc)" --target zelkova-engine orrery-frontend \
  engine_atoms_quench_entry_writer zelkova-plugin-host

# The render check needs numpy, which Debian's python3 serves; one found first on the path may lack it.
python=python3
if ! "$python" -c "import numpy" 2>/dev/null && [[ -x /usr/bin/python3 ]]; then
  python=/usr/bin/python3
fi

project_dir="$PWD/build/default/demo-project"
rm -rf "$project_dir"
"$python" scripts/demo/song.py "$project_dir" > /dev/null
frontend=(build/default/tools/frontend/orrery-frontend --engine build/default/engine/process/zelkova-engine
  --configuration "$project_dir/engine_configuration.json" --project-dir "$project_dir"
  --script "$project_dir/load-plugin.json")
song=(--project "100=$project_dir/song.json" --render-beats 0:32)

# The plug-in host process that a run's output (the file) names: started, and gone once its engine has ended.
check_plugin_host() {
  local pid
  pid=$(sed -n 's/^Started plugin host process \([0-9]*\): .*/\1/p' "$1" | head -n 1)
  if [[ -z "$pid" ]]; then
    echo "run.sh: the engine started no plug-in host process ($1)" >&2
    return 1
  fi
  # It ends as the engine's pipes close; a moment may pass until the system has let it go.
  for _ in $(seq 50); do
    if [[ ! -e "/proc/$pid" ]]; then
      echo "Plug-in host process $pid: started with the engine, gone after its exit"
      return 0
    fi
    sleep 0.1
  done
  echo "run.sh: plug-in host process $pid outlived its engine" >&2
  return 1
}

status=0
"${frontend[@]}" "${song[@]}" --render demo-render.wav --seconds "$seconds" "$@" 2>&1 |
  tee "$project_dir/demo-render.log" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run.sh: the engine or the render of the demo song failed (status $status)" >&2
  exit "$status"
fi
check_plugin_host "$project_dir/demo-render.log"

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
  echo "run.sh: the render of the demo song is silent" >&2
  exit 1
fi

# The Quench device's track alone, and the plug-in's, over the last two bars.
for solo in solo plugin-solo; do
  "${frontend[@]}" --project "100=$project_dir/song-$solo.json" --render-beats 24:32 --render "demo-$solo.wav" \
    --seconds 1 > "$project_dir/demo-$solo.log" 2>&1 || status=$?
  if [[ $status -ne 0 || ! -s "$project_dir/demo-$solo.wav" ]]; then
    cat "$project_dir/demo-$solo.log" >&2
    echo "run.sh: the $solo render of the demo song failed (status $status)" >&2
    exit "$(( status == 0 ? 1 : status ))"
  fi
  check_plugin_host "$project_dir/demo-$solo.log"
done
if ! "$python" scripts/check_render.py "$render" --song "$project_dir/demo-solo.wav" \
  --plugin-solo "$project_dir/demo-plugin-solo.wav"; then
  echo "run.sh: the render of the demo song breaks the rules above (scripts/check_render.py)" >&2
  exit 1
fi

# A fresh engine renders the same project into the same bytes.
again="$project_dir/demo-render-again.wav"
log="$project_dir/demo-render-again.log"
"${frontend[@]}" "${song[@]}" --render demo-render-again.wav --seconds 1 > "$log" 2>&1 || status=$?
if [[ $status -ne 0 || ! -s "$again" ]]; then
  cat "$log" >&2
  echo "run.sh: the second render of the demo song failed (status $status)" >&2
  exit "$(( status == 0 ? 1 : status ))"
fi
check_plugin_host "$log"
if ! cmp "$render" "$again"; then
  echo "run.sh: two renders of the demo song differ" >&2
  exit 1
fi
echo "Rendered $again: the same bytes"
