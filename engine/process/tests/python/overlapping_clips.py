#!/usr/bin/env python3
"""Two overlapping note clips on the demo's instrument track: the first, from beat 0 to beat 3, holds all the demo's
notes (at beats 0, 2, 4 and 6, a beat each), so that those at beats 4 and 6 lie past its end; the second, from beat
2.5 to beat 3.5, holds none. Where each clip ends at its own end, the notes at beats 0 and 2 sound and nothing does
from beat 4 on; a first clip that played on past its end would sound its notes at beats 4 and 6.

    overlapping_clips.py project OUT    writes the project
    overlapping_clips.py check WAV      exit status 1, with the reason, unless the render is as above
"""
import json
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

sys.dont_write_bytecode = True
ROOT = pathlib.Path(__file__).resolve().parents[4]
sys.path.insert(0, str(ROOT / "scripts" / "demo"))
sys.path.insert(0, str(ROOT / "scripts"))
import generate_project as demo  # noqa: E402
import music  # noqa: E402
from check_render import read_wave  # noqa: E402

FIRST_END_BEAT = 3.0
SECOND_SPAN = (2.5, 1.0)
SOUNDING = 0.05
SILENT = 1e-4


def overlapping(document, notes):
    demo.generate(document, notes)
    track = next(track for track in demo.member(demo.member(document, "track_group"), "owned_main_tracks")
                 if track.get("object_id") == demo.TRACK_ID)
    clips = demo.member(demo.member(demo.member(track, "timeline"), "clip_timeline"), "events")
    first = clips[0]
    first["data"][next(key for key in first["data"] if key.startswith("duration("))] = FIRST_END_BEAT
    # A track of no notes lends its clip; the rest of it is left out.
    empty, _ = demo.instrument_track(demo.Builder(), [])
    second = demo.member(demo.member(demo.member(empty, "timeline"), "clip_timeline"), "events")[0]
    for name, value in zip(("time(", "duration("), SECOND_SPAN):
        second["data"][next(key for key in second["data"] if key.startswith(name))] = value
    renumber(second, 900000)
    clips.append(second)
    return document


def renumber(obj, base):
    """Object ids of the lent clip's objects beyond those of the project."""
    if isinstance(obj, dict):
        if "object_id" in obj:
            obj["object_id"] += base
        for value in obj.values():
            renumber(value, base)
    elif isinstance(obj, list):
        for value in obj:
            renumber(value, base)


def write_project(out):
    document = overlapping(demo.read_dialect(demo.PROJECT), music.read_notes())
    with tempfile.TemporaryDirectory() as folder:
        written = pathlib.Path(folder) / "project.json"
        written.write_text(json.dumps(document, indent=1))
        subprocess.run([sys.executable, str(demo.FILL), str(demo.SCHEMA), str(written)], check=True)
        pathlib.Path(out).write_text(demo.with_places(written.read_text()))
    return 0


def check(wav):
    samples, rate = read_wave(wav)

    def peak(from_beat, to_beat):
        first, last = (int(music.seconds_of(beat) * rate) for beat in (from_beat, to_beat))
        return float(np.abs(samples[first:last]).max()) if last > first else 0.0

    for beat in (0.0, 2.0):
        level = peak(beat + 0.2, beat + 0.8)
        if level < SOUNDING:
            print(f"the note at beat {beat:g} is missing: peak {level:.6f}")
            return 1
    level = peak(4.0, music.RENDER_END_BEAT)
    if level > SILENT:
        print(f"the first clip sounds past its end at beat {FIRST_END_BEAT:g}: peak {level:.6f} from beat 4")
        return 1
    print(f"the notes at beats 0 and 2 sound; from beat 4 the peak is {level:.2e}")
    return 0


def main():
    command, path = sys.argv[1], sys.argv[2]
    return write_project(path) if command == "project" else check(path)


if __name__ == "__main__":
    sys.exit(main())
