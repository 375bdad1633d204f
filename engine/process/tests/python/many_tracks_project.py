#!/usr/bin/env python3
"""Writes a project of many copies of the demo's instrument track, every one summed by the master track and named
among its prerequisites, each at the demo's volume less 20 log10(copies) dB: the master's sum is then the demo's
single track, as long as every copy reaches it in the block it plays.

    many_tracks_project.py OUT COPIES    (COPIES 0: the master track alone)
"""
import json
import math
import pathlib
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
ROOT = pathlib.Path(__file__).resolve().parents[4]
sys.path.insert(0, str(ROOT / "scripts" / "demo"))
import generate_project as demo  # noqa: E402
import music  # noqa: E402


def many_tracks(document, notes, copies):
    group = demo.member(document, "track_group")
    tracks = demo.member(group, "owned_main_tracks")
    tracks[:] = [track for track in tracks if track.get("object_id") < demo.TRACK_ID]
    master = demo.member(group, "master_track")
    summation = demo.member(master, "input_summation_point")
    sources = demo.member(summation, "sources")
    sources[:] = [source for source in sources if int(source["object_ref"][1:]) < demo.TRACK_ID]
    prerequisites = demo.member(master, "prerequisite_tracks")
    prerequisites[:] = [track for track in prerequisites if int(track["object_ref"][1:]) < demo.TRACK_ID]
    b = demo.Builder()
    summation["data"]["audio_bus_type(269)"] = b.ordinal("audio_bus_type", "stereo")
    volume = music.TRACK_VOLUME_DB - 20.0 * math.log10(max(copies, 1))
    for _ in range(copies):
        track, output = demo.instrument_track(b, notes)
        atom = demo.member(demo.member(track, "mixer"), "volume")
        atom["data"][next(key for key in atom["data"] if key.startswith("value("))] = volume
        tracks.append(track)
        sources.append(demo.ref(output))
        prerequisites.append(demo.ref(track))
    return document


def main():
    out, copies = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    document = many_tracks(demo.read_dialect(demo.PROJECT), music.read_notes(), copies)
    with tempfile.TemporaryDirectory() as folder:
        written = pathlib.Path(folder) / "project.json"
        written.write_text(json.dumps(document, indent=1))
        subprocess.run([sys.executable, str(demo.FILL), str(demo.SCHEMA), str(written)], check=True)
        out.write_text(demo.with_places(written.read_text()))


if __name__ == "__main__":
    main()
