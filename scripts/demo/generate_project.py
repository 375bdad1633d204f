#!/usr/bin/env python3
"""Writes the demo project (scripts/demo/project.json) from its notes table (scripts/demo/notes.txt): the project
the file holds keeps everything but its instrument track, which is made anew. The track sits in the root group and
plays into the master track (the master's input summation takes the track's delayed post-fader source); its mixer
stands at the volume of music.py, centred; its device chain holds one native device, a polyphonic instrument of
atoms; its arrangement holds one note clip over the render's span whose playback events are the table's notes.

The instrument's contents: a note in-proxy (beside the audio in-proxy that every module has first) -> the
polyphonic note-voice atom -> per voice the monophonic note-voice atom -> the AHDSR (gate from the voice) and the
classic oscillator (pitch from the voice, sawtooth, one unison voice, reset by the envelope's active stream) -> the
audio voice combiner (the oscillator's audio, gated by the envelope's active stream) -> the audio out-proxy. No
atom scales the signal: the envelope's release decides how long a voice sounds, the combiner fades it out.

The objects written here carry the members that matter; tools/modelgen/fill_document.py gives every other member
its value, as it does for the rest of the document.

    scripts/demo/generate_project.py           rewrites scripts/demo/project.json
    scripts/demo/generate_project.py --check   fails when the file is not what it would write
"""
import argparse
import json
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "modelgen"))
import music  # noqa: E402
import schema  # noqa: E402

PROJECT = HERE / "project.json"
SCHEMA = ROOT / "engine" / "model" / "schema" / "common_atoms.toml"
FILL = ROOT / "tools" / "modelgen" / "fill_document.py"

# The instrument track's objects take ids from here on; the filler's come after the document's highest.
TRACK_ID = 1000

# One playback event, as the front end packs "engine_playback_events": beat time (beats x 2^32), value, rate, media,
# onsets, flags, kind, channel, key, expression, two reserved bytes.
PLAYBACK_EVENT = struct.Struct("<qffQQHBBBB2x")
NOTE_ON, NOTE_OFF = 1, 2
RELEASE_VELOCITY = 0.5

# The dialect's own keys, which the scripted front end's files write without quotes.
BARE_KEYS = ("class", "object_id", "data", "type")


# A reference names the object it refers to by its place in the file, counting objects from 1 in the order they
# begin; while the document is edited, references name their object's id instead, in this form.
OBJECT_ID_LINE = re.compile(r"^\s*object_id : (\d+),?$", re.M)
ID_REFERENCE = re.compile(r'"object_ref" : "#(\d+)"')


def object_ids_in_order(text):
    return [int(found) for found in OBJECT_ID_LINE.findall(text)]


def read_dialect(path):
    """The document, each reference in it naming its object's id."""
    text = pathlib.Path(path).read_text()
    document = json.loads(re.sub(r'^(\s*)(' + '|'.join(BARE_KEYS) + r') :', r'\1"\2" :', text, flags=re.M))
    ids = object_ids_in_order(text)

    def by_id(node):
        if isinstance(node, dict):
            if set(node) == {"object_ref"} and isinstance(node["object_ref"], int):
                node["object_ref"] = f"#{ids[node['object_ref'] - 1]}"
            for value in node.values():
                by_id(value)
        elif isinstance(node, list):
            for value in node:
                by_id(value)
    by_id(document)
    return document


def with_places(text):
    """The written document's references by id turned into references by place."""
    places = {object_id: place for place, object_id in enumerate(object_ids_in_order(text), 1)}
    return ID_REFERENCE.sub(lambda found: f'"object_ref" : {places[int(found.group(1))]}', text)


class Builder:
    """Objects of the schema's classes by name, their members keyed as the document keys them."""

    def __init__(self):
        root = schema.load(str(SCHEMA))
        self.classes = {}
        self.enums = {}
        pending = [root]
        while pending:
            module = pending.pop()
            for cls in module.classes:
                self.classes.setdefault(cls.name, cls)
            for enum in module.enums:
                self.enums.setdefault(enum.name, enum)
            pending.extend(module.imports)
        self.next_id = TRACK_ID

    def take_id(self):
        self.next_id += 1
        return self.next_id - 1

    def new(self, class_name, object_id=None, **members):
        cls = self.classes[class_name]
        if cls.abstract:
            raise SystemExit(f"{class_name} is abstract")
        object_id = self.take_id() if object_id is None else object_id
        return {"class": f"{cls.module.name}.{cls.name}({cls.id})", "object_id": object_id,
                "data": self.members(class_name, **members)}

    def member_named(self, class_name, name):
        """The schema's member of that class (an operation too) by name."""
        member = next((member for member in self.classes[class_name].all_members() if member.name == name), None)
        if member is None:
            raise SystemExit(f"{class_name} has no member {name}")
        return member

    def members(self, class_name, **members):
        """The members of an object of that class by name, keyed as the document keys them."""
        data = {}
        for name, value in members.items():
            member = self.member_named(class_name, name)
            data[f"{member.name}({member.id})"] = value
        return data

    def ordinal(self, enum_name, value_name):
        return next(value.ordinal for value in self.enums[enum_name].values if value.name == value_name)


def ref(obj):
    return {"object_ref": f"#{obj['object_id']}"}


def byte_array(data):
    return {"type": "byte[]", "data": [byte - 256 if byte > 127 else byte for byte in data]}


def member_key(obj, name):
    """The key of obj's member of that name, whatever its id."""
    return next(k for k in obj["data"] if re.sub(r"\(\d+\)$", "", k) == name)


def member(obj, name):
    """The value of obj's member of that name, whatever its id."""
    return obj["data"][member_key(obj, name)]


def playback_events(notes):
    beat = 1 << 32
    events = []
    for note in notes:
        events.append((round(note.start * beat), NOTE_ON, note.velocity, note.key))
        events.append((round((note.start + note.length) * beat), NOTE_OFF, RELEASE_VELOCITY, note.key))
    # In time order, a note's end before another's start at the same time.
    events.sort(key=lambda event: (event[0], event[1] == NOTE_ON))
    return b"".join(PLAYBACK_EVENT.pack(time, value, 0.0, 0, 0, 0, kind, 0, key, 0)
                    for time, kind, value, key in events)


class Instrument:
    """The native device and its contents."""

    def __init__(self, b):
        self.b = b
        mono = b.ordinal("channel_count", "mono")
        stereo = b.ordinal("channel_count", "stereo")
        self.mono, self.stereo = mono, stereo

    def port(self, class_name, inport, channels=None):
        members = {"is_inport": inport}
        if channels is not None:
            members["channel_count"] = channels
        return self.b.new(class_name, **members)

    def audio(self, inport, channels=None):
        return self.port("audio_port", inport, self.mono if channels is None else channels)

    def settings(self, wires, polyphonic):
        """One connection per inport: (source, outport index) or a constant."""
        connections = []
        for wire in wires:
            if isinstance(wire, tuple):
                source, outport = wire
                connections.append(self.b.new("inport_connection", processable_source_component=source,
                                              engine_outport_index=outport, high_quality=False,
                                              unconnected_value=0.0))
            else:
                connections.append(self.b.new("inport_connection", processable_source_component=None,
                                              engine_outport_index=0, high_quality=False,
                                              unconnected_value=float(wire)))
        return self.b.new("component_settings", inport_connections=connections, is_polyphonic=polyphonic,
                          is_effectively_polyphonic=polyphonic)

    def build(self, effect=None, voices_play=True, note_effect=None):
        """The device. effect, when given, is called with the builder and the wire of the signal the device would
        output (the voice combiner's, or None when the voices do not play) and answers the atoms it adds after it
        and the wire the device outputs instead. note_effect, when given, is called with the builder and the note
        in-proxy and answers the atoms it adds before the voices and the wire of the notes the voices play."""
        b = self.b
        # A module's first in-proxy is its audio input's, the second its notes'; an instrument leaves the first
        # unconnected.
        audio_in = b.new("proxy_in_port_component", port=self.audio(True, self.stereo), name="Audio")
        note_in = b.new("proxy_in_port_component", port=self.port("note_port", True), name="Notes")
        note_atoms, notes = note_effect(self, note_in) if note_effect is not None else ([], (note_in, 0))
        atoms, output = self.voice_atoms(notes) if voices_play else ([], None)
        atoms = note_atoms + atoms
        if effect is not None:
            added, output = effect(self, output)
            atoms = atoms + added
        if output is None:
            raise SystemExit("The device outputs nothing: its voices do not play and no atom gives its output")
        audio_out = b.new("proxy_out_port_component", port=self.audio(False, self.stereo), name="Audio",
                          settings=self.settings([output], False))
        # Without the voices, nothing reads the note in-proxy inline before the list of in-proxies.
        note_proxy = ref(note_in) if voices_play else note_in
        contents = b.new("device_contents",
                         child_components=atoms,
                         proxy_in_ports=[audio_in, note_proxy],
                         proxy_out_ports=[audio_out],
                         components_to_execute=[ref(audio_in), ref(note_in)] + [ref(atom) for atom in atoms]
                         + [ref(audio_out)],
                         processing_strategy=b.ordinal("root_generic_module_processing_strategy", "straight"),
                         allocated_voices=music.VOICES,
                         true_mono=False,
                         device_name="Demo instrument",
                         device_type=b.ordinal("device_type", "note_to_audio"),
                         audio_proxy_in_port=ref(audio_in),
                         note_proxy_in_port=ref(note_in),
                         audio_proxy_out_port=ref(audio_out))
        return b.new("native_device",
                     human_friendly_path="Demo instrument",
                     device_output_source=b.new("engine_device_audio_source",
                                                audio_bus_type=b.ordinal("audio_bus_type", "stereo")),
                     enabled=b.new("device_enabled_value_atom", value=True),
                     device_type=b.ordinal("device_type", "note_to_audio"),
                     has_note_input=True, has_audio_output=True,
                     effective_active=True, is_engine_ready=True,
                     device_contents=contents)

    def voice_atoms(self, notes):
        """The instrument's atoms, playing the notes of the wire notes, and the wire of its voice combiner's
        output."""
        b = self.b
        voices = b.new("polyphonic_note_voice_atom",
                       in_ports=[self.port("note_port", True)],
                       out_ports=[self.port("note_trigger_port", False)] + [self.audio(False) for _ in range(7)]
                       + [self.port("note_port", False), self.port("integer_port", False), self.audio(False)],
                       user_requested_voices=music.VOICES, soft_voice_limit=music.VOICES,
                       glide_time=None, legato_glide=False,
                       # The in-proxy is read inline where it is first met, in this connection; the contents' list
                       # of in-proxies then refers back to it.
                       settings=self.settings([notes], True))

        voice = b.new("monophonic_note_voice_atom",
                      in_ports=[self.port("note_port", True)],
                      out_ports=[self.port("note_trigger_port", False)] + [self.audio(False) for _ in range(6)],
                      keytrack=True, settings=self.settings([(ref(voices), 8)], True))
        # Kept for graphs that read the voice's outports (its note triggers first, its pitch at 1).
        self.voice = voice

        # Gate from the voice; attack 5 ms, hold none, sustain at full level, the release of music.py. Only its
        # active stream is used: it holds the voice open through the release.
        envelope = b.new("ahdsr_atom",
                         in_ports=[self.port("note_trigger_port", True)] + [self.audio(True) for _ in range(8)],
                         out_ports=[self.audio(False), self.port("boolean_port", False)],
                         settings=self.settings(
                             [(ref(voice), 0), 0.005, 0.0, 0.0, 0.1, 0.0, 1.0, music.RELEASE_SECONDS, 0.0], True))

        # Pitch from the voice; shape 0 (sawtooth), widths 0.5, no sub-oscillator, no sync, no detune, one unison
        # voice; reset by the envelope's active stream: a voice started afresh begins at a random phase, its first
        # edge up to half a period later, so a note that starts on a block's first frame would sound late. The
        # reset starts the wave on its edge where the envelope opens (and again where its release ends, inside the
        # combiner's fade).
        oscillator = b.new("surge_classic_oscillator_atom",
                           in_ports=[self.audio(True) for _ in range(7)]
                           + [self.port("integer_port", True), self.port("trigger_port", True)],
                           out_ports=[self.audio(False, self.stereo)],
                           settings=self.settings([(ref(voice), 1), 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, (ref(envelope), 1)], True))

        combiner = b.new("audio_voice_combiner_atom",
                         in_ports=[self.audio(True, self.stereo), self.port("boolean_port", True)],
                         out_ports=[self.audio(False, self.stereo)],
                         gate_is_audio=False, fade_out_time=music.FADE_OUT_MS,
                         settings=self.settings([(ref(oscillator), 0), (ref(envelope), 1)], True))
        return [voices, voice, envelope, oscillator, combiner], (ref(combiner), 0)


def instrument_track(b, notes, device=None, volume_db=music.TRACK_VOLUME_DB, title="Instrument",
                     end_beat=music.RENDER_END_BEAT, clip=None, mixer=None, effects=None):
    """The track (the first of the builder's ids) and the source the master track's input sums; device, when
    given, is called with the builder and answers the track's device in place of the demo instrument; effects,
    when given, is called with the builder and answers the devices after it in the chain, in order. Its clip
    spans the render's start to end_beat and plays the notes; clip, when given, is called with the builder, the
    clip's cue markers and its span in beats and answers the clip in place of the notes' one. mixer: further
    members of the track's mixer by name (its solo)."""
    track_id = b.take_id()
    # Destinations sum only mono or stereo sources, and a source of another bus type has no channels to give: every
    # source of the track is stereo, as a front end's are (the instrument's output source too).
    stereo = b.ordinal("audio_bus_type", "stereo")
    device = Instrument(b).build() if device is None else device(b)
    devices = [device] + (effects(b) if effects is not None else [])
    # The device plays the notes: the chain's first instrument, after which its output switcher hands on a playing
    # audio clip in place of the instrument's sound.
    chain = b.new("device_chain", devices=devices, playback_devices=[ref(made) for made in devices],
                  position_of_first_instrument=0,
                  pre_fx_audio_output_source=b.new("selectable_audio_source", audio_bus_type=stereo))
    mixer = b.new("track_mixer_module",
                  volume=b.new("volume_value_atom", value=volume_db),
                  pan=b.new("pan_value_atom", value=0.0), **(mixer or {}))
    span = end_beat - music.RENDER_START_BEAT
    markers = b.new("clip_cue_marker_timeline", events=[], is_loop_enabled=False,
                    loop_region=b.new("loop_region", time=music.RENDER_START_BEAT, duration=span),
                    start_marker=b.new("start_marker", time=0.0),
                    stop_marker=b.new("stop_marker", time=span))
    if clip is None:
        content = b.new("instrument_note_clip_content_timeline", cue_marker_timeline=markers,
                        engine_playback_events=byte_array(playback_events(notes)))
        made = b.new("instrument_note_clip_event", time=music.RENDER_START_BEAT, duration=span,
                     content_timeline=content, name="Demo notes")
    else:
        made = clip(b, markers, span)
    timeline = b.new("track_timeline", title=title,
                     clip_timeline=b.new("note_clip_event_timeline", events=[made]))
    output = b.new("track_audio_source_with_compensation_delay", audio_bus_type=stereo)
    summation = b.new("track_audio_destination", audio_bus_type=stereo)
    track = b.new("track", object_id=track_id, track_type=b.ordinal("track_type", "instrument"), timeline=timeline,
                  device_chain=chain, mixer=mixer, input_summation_point=summation,
                  pre_fader_source=b.new("track_pre_fader_audio_source", audio_bus_type=stereo),
                  post_fader_source=b.new("track_post_fader_audio_source", audio_bus_type=stereo),
                  post_fader_source_with_delay=output)
    return track, output


def generate(document, notes, **track):
    """The document with its instrument track made anew from the notes (track: instrument_track's options)."""
    return generate_tracks(document, [lambda b: instrument_track(b, notes, **track)])


def generate_tracks(document, makers):
    """The document with its tracks made anew, one by each maker in order: called with the builder, it answers
    a track and the source of it that the master track's input sums."""
    group = member(document, "track_group")
    tracks = member(group, "owned_main_tracks")
    tracks[:] = [track for track in tracks if track.get("object_id", 0) < TRACK_ID]
    master = member(group, "master_track")
    summation = member(master, "input_summation_point")
    sources = member(summation, "sources")
    sources[:] = [source for source in sources if int(source["object_ref"][1:]) < TRACK_ID]
    # The master sums the tracks' block of the same block: it runs after them, also on the "audio" pool.
    prerequisites = member(master, "prerequisite_tracks")
    prerequisites[:] = [track_ref for track_ref in prerequisites if int(track_ref["object_ref"][1:]) < TRACK_ID]
    b = Builder()
    summation["data"]["audio_bus_type(269)"] = b.ordinal("audio_bus_type", "stereo")
    for maker in makers:
        track, output = maker(b)
        tracks.append(track)
        sources.append(ref(output))
        prerequisites.append(ref(track))
    return document


def filled_text(document):
    """The document as the project file holds it: every other member given its value, references by place."""
    with tempfile.TemporaryDirectory() as folder:
        written = pathlib.Path(folder) / "project.json"
        written.write_text(json.dumps(document, indent=1))
        subprocess.run([sys.executable, str(FILL), str(SCHEMA), str(written)], check=True)
        return with_places(written.read_text())


def tempo_of(document):
    tempo = member(member(document, "transport"), "tempo")
    return member(tempo, "value")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="fail when project.json is not what it would write")
    arguments = parser.parse_args()
    notes = music.read_notes()
    document = read_dialect(PROJECT)
    if tempo_of(document) != music.TEMPO_BPM:
        raise SystemExit(f"The demo project's tempo is {tempo_of(document)} bpm, the notes' {music.TEMPO_BPM}")
    text = filled_text(generate(document, notes))
    if arguments.check:
        if PROJECT.read_text() != text:
            raise SystemExit(f"{PROJECT} is not what {pathlib.Path(__file__).name} writes from {music.NOTES_TABLE.name}:"
                             f" run scripts/demo/generate_project.py")
        return
    PROJECT.write_text(text)


if __name__ == "__main__":
    main()
