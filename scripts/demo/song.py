#!/usr/bin/env python3
"""Writes the demo song into a directory: the demo project (scripts/demo/project.json) with its instrument track
replaced by the song's tracks, each one track function of TRACKS, every one through its mixer into the master:

  the synthesizer   the demo instrument playing the notes table (scripts/demo/notes.txt) in bars 1 and 2 and again
                    in bars 7 and 8, through a state-variable lowpass whose cutoff a sine LFO sweeps;
  the sampler       a multisample of one zone per root key over WAVE files written here, playing a phrase in bars
                    3 and 4;
  the audio clip    a WAVE file written here at its own tempo, a tone burst on each of its beats, played from bar 5
                    to the end in the slice warp mode on the quarter-note grid: each beat of the file on the song's;
  the Quench device the demo instrument's held note through a tremolo that the engine compiles at load from
                    scripts/demo/tremolo.ll (its compiler-cache entry written here by the entry writer);
  the plug-in       the demo instrument's held note through a VST 2 plug-in of Debian's dpf-plugins-vst, its 3-band
                    equalizer with the mid and high bands cut, in a plug-in host process: the front end loads it once
                    the engine has connected (the script written here), with the program file written here as its
                    initial state.

The settings come from music.py, which scripts/check_render.py reads too. The files the project names are given by
absolute path, so the directory's project plays from nowhere else.

    scripts/demo/song.py DIR [--entry-writer PATH] [--plugin-host PATH]
        writes DIR/song.json, DIR/song-solo.json (the Quench device's track soloed), DIR/song-plugin-solo.json (the
        plug-in's track soloed), the WAVE files, the entry, the plug-in's program file, the front end's script that
        loads the plug-in (DIR/load-plugin.json) and the demo engine configuration naming the plug-in host program
        (DIR/engine_configuration.json)
"""
import argparse
import json
import pathlib
import re
import struct
import subprocess
import sys

import numpy as np

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import generate_project as demo  # noqa: E402
import music  # noqa: E402
import test_project  # noqa: E402

RATE = test_project.RATE
TREMOLO_IR = HERE / "tremolo.ll"
ENTRY_WRITER = test_project.BUILD / "engine" / "atoms" / "engine_atoms_quench_entry_writer"
PLUGIN_HOST = test_project.BUILD / "pluginhost" / "host" / "zelkova-plugin-host"
PLUGIN_PROGRAM = "3BandEQ.fxp"
LOAD_SCRIPT = "load-plugin.json"
# The plug-in device's contents, the operation that loads its plug-in, and the load's request id.
PLUGIN_CONTENTS = "vst2_plugin_device_contents"
LOAD_PLUGIN_OPERATION = "ask_engine_to_load_plugin"
LOAD_REQUEST = 1
AUDIO_START, AUDIO_POSITION = 3, 6
# The clip's file as the media manager's references look it up.
CLIP_LOOKUP_ID = 7
SLICE = 5
# The slice mode's grid: quarter notes.
QUARTER_GRID = 4 << 12


class Song:
    """What the track functions share: the directory their files go to and the track soloed, if any (its
    function's name)."""

    def __init__(self, directory, entry_writer, solo=None):
        self.directory = directory
        self.entry_writer = entry_writer
        self.solo = solo
        # The document's media manager's file references, for a track that plays a file.
        self.file_references = []
        # The plug-in device's contents, which the front end's load names.
        self.plugin_contents_id = None

    def mixer(self, track):
        """The mixer's solo members for the track of that function: with a solo, the soloed track plays and every
        other is muted by it."""
        if self.solo is None:
            return None
        return {"solo": True} if track.__name__ == self.solo else {"muted_by_solo_in_place": True}


def synth_track(song, b):
    lfo_graph = {"atoms": [
        {"name": "lfo", "class": "lfo_atom", "in_ports": ["audio", "integer"], "out_ports": ["audio"],
         "members": {"bipolar": True}, "inputs": [music.SYNTH_LFO_HZ, 0]},
        # A constant stays within 1000: the LFO moved to the centre's share of the swing, then scaled by the swing.
        {"name": "centred", "class": "constant_add_atom", "in_ports": ["audio"], "out_ports": ["audio"],
         "members": {"constant_value": music.SYNTH_CUTOFF_HZ / music.SYNTH_CUTOFF_SWING_HZ}, "inputs": ["lfo"]},
        {"name": "cutoff", "class": "constant_multiply_atom", "in_ports": ["audio"], "out_ports": ["audio"],
         "members": {"constant_value": music.SYNTH_CUTOFF_SWING_HZ}, "inputs": ["centred"]},
        # The lowpass (type 0), the cutoff from the LFO, gain 1, Q 0.707, switched on.
        {"name": "filter", "class": "svf_filter_atom",
         "in_ports": ["stereo", "integer", "audio", "audio", "audio", "boolean"], "out_ports": ["stereo"],
         "inputs": ["source", 0, "cutoff", 1.0, 0.70710678, 1.0]}],
        "output": "filter"}
    effect = test_project._effect(lfo_graph)
    return demo.instrument_track(b, music.song_synth_notes(music.read_notes()),
                                 device=lambda b: demo.Instrument(b).build(effect=effect),
                                 volume_db=music.SYNTH_VOLUME_DB, title="Synthesizer",
                                 end_beat=music.SONG_END_BEAT, mixer=song.mixer(synth_track))


def sample_tone(key):
    """A zone's file: the key's pitch with its octave, from a short rise through a decay into a fade to 0."""
    hertz = music.Note(key, 0.0, 1.0, 1.0).frequency
    t = np.arange(int(round(music.SAMPLE_SECONDS * RATE))) / RATE
    tone = np.sin(2 * np.pi * hertz * t) + 0.3 * np.sin(4 * np.pi * hertz * t)
    envelope = np.exp(-t / music.SAMPLE_DECAY_SECONDS)
    rise = t < music.SAMPLE_ATTACK_SECONDS
    envelope[rise] *= 0.5 - 0.5 * np.cos(np.pi * t[rise] / music.SAMPLE_ATTACK_SECONDS)
    fade = t > music.SAMPLE_SECONDS - music.SAMPLE_FADE_SECONDS
    envelope[fade] *= 0.5 + 0.5 * np.cos(np.pi * (t[fade] - t[fade][0]) / music.SAMPLE_FADE_SECONDS)
    return music.SAMPLE_AMPLITUDE / 1.3 * tone * envelope


def sampler_track(song, b):
    zones = []
    roots = music.SAMPLER_ROOTS
    for index, root in enumerate(roots):
        path = song.directory / "samples" / f"zone-{root}.wav"
        path.parent.mkdir(parents=True, exist_ok=True)
        test_project.write_wave(path, sample_tone(root))
        zones.append({"low_key": 0 if index == 0 else root,
                      "high_key": 127 if index + 1 == len(roots) else roots[index + 1] - 1,
                      "sample": {"local_playback_path": str(path), "root_key": root, "keytrack": 1.0,
                                 "sample_end": music.SAMPLE_SECONDS}})
    graph = {"multisamples": {"zones": zones}, "atoms": test_project.sampler("zones", fade_out_ms=20),
             "output": "sampler"}
    effect = test_project._effect(graph)
    return demo.instrument_track(b, music.sampler_notes(),
                                 device=lambda b: demo.Instrument(b).build(effect=effect),
                                 volume_db=music.SAMPLER_VOLUME_DB, title="Sampler",
                                 end_beat=music.SONG_END_BEAT, mixer=song.mixer(sampler_track))


def clip_file(beats):
    """The clip's file: beats beats at the clip's tempo, a tone burst from the start of each, rising in a
    millisecond and decaying into a fade."""
    beat = 60.0 / music.CLIP_TEMPO_BPM
    samples = np.zeros(int(round(beats * beat * RATE)))
    t = np.arange(int(round(music.CLIP_BURST_SECONDS * RATE))) / RATE
    burst = np.sin(2 * np.pi * music.CLIP_BURST_HZ * t) * np.exp(-t / (music.CLIP_BURST_SECONDS / 4))
    rise = t < 0.001
    burst[rise] *= t[rise] / 0.001
    burst *= 0.5 + 0.5 * np.cos(np.pi * t / music.CLIP_BURST_SECONDS)
    for k in range(int(beats)):
        at = int(round(k * beat * RATE))
        samples[at:at + len(burst)] += music.CLIP_BURST_AMPLITUDE * burst
    return samples


def clip_track(song, b):
    start, _ = music.CLIP_BEATS
    span = music.SONG_END_BEAT - start
    path = song.directory / "clip.wav"
    # A beat of the file more than the clip plays.
    test_project.write_wave(path, clip_file(span + 1))
    song.file_references.append(b.new("engine_audio_file_reference", engine_lookup_id=CLIP_LOOKUP_ID,
                                      local_playback_path=str(path)))

    def clip(b, _, __):
        # The clip's own markers: it starts later than the render.
        markers = b.new("clip_cue_marker_timeline", events=[], is_loop_enabled=False,
                        loop_region=b.new("loop_region", time=0.0, duration=span),
                        start_marker=b.new("start_marker", time=0.0), stop_marker=b.new("stop_marker", time=span))
        # Player 0 starts the file from the clip's start, a beat of the file per beat of the song.
        events = demo.PLAYBACK_EVENT.pack(0, 0.0, 0.0, CLIP_LOOKUP_ID, 0, SLICE << 8 | QUARTER_GRID, AUDIO_START,
                                          0, 0, 0)
        events += demo.PLAYBACK_EVENT.pack(0, 0.0, 60.0 / music.CLIP_TEMPO_BPM, 0, 0, 0, AUDIO_POSITION, 0, 0, 0)
        content = b.new("audio_note_clip_content_timeline", cue_marker_timeline=markers,
                        engine_playback_events=demo.byte_array(events))
        return b.new("audio_note_clip_event", time=start, duration=span, content_timeline=content, name="Demo clip")
    # The track keeps the demo instrument, silent without notes: after it, the chain's output switcher hands on
    # the clip's audio while the clip plays.
    return demo.instrument_track(b, [], volume_db=music.CLIP_VOLUME_DB, title="Audio", end_beat=music.SONG_END_BEAT,
                                 clip=clip, mixer=song.mixer(clip_track))


def quench_track(song, b):
    entry = song.directory / "tremolo.entry"
    subprocess.run([str(song.entry_writer), str(entry), str(TREMOLO_IR), "tremolo", str(RATE),
                    str(music.BLOCK_FRAMES), "ai:0:2", "ao:0:2"], check=True)
    graph = {"atoms": [{"name": "tremolo", "class": "quench_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                        "members": {"compiler_cache_entry_path": str(entry), "ready_for_engine": True},
                        "inputs": ["source"]}],
             "output": "tremolo"}
    effect = test_project._effect(graph)
    key, start, length = music.QUENCH_NOTE
    return demo.instrument_track(b, [music.Note(key, start, length, 0.8)],
                                 device=lambda b: demo.Instrument(b).build(effect=effect),
                                 volume_db=music.QUENCH_VOLUME_DB, title="Quench", end_beat=music.SONG_END_BEAT,
                                 mixer=song.mixer(quench_track))


def plugin_program(path):
    """The plug-in's program file: a VST 2 program of parameter values (big-endian), as its initial state."""
    values = music.PLUGIN_PARAMETERS
    record = struct.pack(">4siiii", b"FxCk", 1, struct.unpack(">i", music.PLUGIN_UNIQUE_ID)[0],
                         music.PLUGIN_VERSION, len(values)) + b"Demo".ljust(28, b"\0")
    record += struct.pack(f">{len(values)}f", *values)
    path.write_bytes(struct.pack(">4si", b"CcnK", len(record)) + record)


def plugin_track(song, b):
    stereo = b.ordinal("audio_bus_type", "stereo")
    audio_to_audio = b.ordinal("device_type", "audio_to_audio")

    def equalizer(b):
        contents = b.new(PLUGIN_CONTENTS, device_type=audio_to_audio)
        song.plugin_contents_id = contents["object_id"]
        # Engine-ready and switched on, as the front end marks a device it has set up.
        return [b.new("vst2_plugin_device", human_friendly_path="3 Band EQ", device_type=audio_to_audio,
                      enabled=b.new("device_enabled_value_atom", value=True), has_audio_input=True,
                      has_audio_output=True, effective_active=True, is_engine_ready=True,
                      device_output_source=b.new("engine_device_audio_source", audio_bus_type=stereo),
                      device_contents=contents)]
    key, start, length = music.PLUGIN_NOTE
    return demo.instrument_track(b, [music.Note(key, start, length, 0.8)], volume_db=music.PLUGIN_VOLUME_DB,
                                 title="Plug-in", end_beat=music.SONG_END_BEAT, mixer=song.mixer(plugin_track),
                                 effects=equalizer)


# The song's tracks in order; a part of another kind is one more function of (song, builder) answering a track and
# its source for the master.
TRACKS = (synth_track, sampler_track, clip_track, quench_track, plugin_track)


# The audio clip's players render a block ahead of what they play, the shortest look-ahead they serve. The song lines
# its tracks up as a front end does: every track's sequencer runs that far ahead of its input, so its notes are
# delayed as much as its players' audio, and the project's output follows its transport by that much, which the
# render skips.
PLAYBACK_LATENCY_FRAMES = music.BLOCK_FRAMES


def latency_compensated(b, made):
    track, output = made
    track["data"].update(b.members("track", delay_at_input_relative_to_sequencer=PLAYBACK_LATENCY_FRAMES,
                                   track_sequencer_delay=PLAYBACK_LATENCY_FRAMES))
    return track, output


def song_text(song):
    document = demo.read_dialect(demo.PROJECT)
    demo.generate_tracks(document, [lambda b, track=track: latency_compensated(b, track(song, b)) for track in TRACKS])
    document["data"][demo.member_key(document, "total_processing_delay")] = PLAYBACK_LATENCY_FRAMES
    references = demo.member(demo.member(document, "media_manager"), "engine_audio_file_references")
    references[:] = song.file_references
    return demo.filled_text(document)


def write_load_script(directory, contents_id, path):
    """The front end's script: the plug-in of the device contents of that id loaded into a host process (64-bit,
    not DPI-aware, never in the engine's own process), its program file in the directory as its initial state."""
    program = directory / PLUGIN_PROGRAM
    plugin_program(program)
    operation = demo.Builder().member_named(PLUGIN_CONTENTS, LOAD_PLUGIN_OPERATION).id
    test_project.write_script(path, [], invocations=[(
        contents_id, operation, [LOAD_REQUEST, music.plugin_path(), True, False, str(program), "demo", False])])


def write_configuration(path, plugin_host):
    """The demo engine configuration with the plug-in host program named."""
    text = test_project.CONFIGURATION.read_text()
    text, count = re.subn(r'("plugin_host_executable_64\(\d+\)" : )""', lambda found: found.group(1)
                          + json.dumps(str(plugin_host)), text)
    if count != 1:
        raise SystemExit(f"{test_project.CONFIGURATION} names no 64-bit plug-in host to set")
    path.write_text(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory", help="where the project and its files go")
    parser.add_argument("--entry-writer", default=str(ENTRY_WRITER), help="the Quench entry writer (%(default)s)")
    parser.add_argument("--plugin-host", default=str(PLUGIN_HOST), help="the plug-in host program (%(default)s)")
    arguments = parser.parse_args()
    directory = pathlib.Path(arguments.directory).resolve()
    directory.mkdir(parents=True, exist_ok=True)
    contents_ids = set()
    for name, solo in (("song.json", None), ("song-solo.json", quench_track.__name__),
                       ("song-plugin-solo.json", plugin_track.__name__)):
        song = Song(directory, arguments.entry_writer, solo)
        (directory / name).write_text(song_text(song))
        contents_ids.add(song.plugin_contents_id)
        print(directory / name)
    # One load script serves every document: the plug-in device's contents must have the same id in each.
    if len(contents_ids) != 1:
        raise SystemExit(f"the plug-in device's contents have the ids {sorted(contents_ids)} in the documents")
    write_load_script(directory, contents_ids.pop(), directory / LOAD_SCRIPT)
    write_configuration(directory / "engine_configuration.json", pathlib.Path(arguments.plugin_host).resolve())


if __name__ == "__main__":
    main()
