#!/usr/bin/env python3
"""Writes test projects for atoms: the demo project (generate_project.py's builder and template) whose instrument
track, at 0 dB, holds one native device with a given graph of atoms, and renders their master track to a float32
WAVE with the engine and the scripted front end.

A graph is data (a dict, or a JSON file of one):

    {"source": "instrument",        # or "none": the demo's voices do not play, the graph feeds itself
     "atoms": [{"name": "delay", "class": "audio_delay_atom",
                "in_ports": ["stereo", "audio", "audio", "audio"],  # port kinds, see PORT_KINDS
                "out_ports": ["stereo"],
                "members": {"max_delay_time": 1.0},                 # the atom's settings by wire name;
                                                                    # {"atom": name} refers to an earlier atom
                "inputs": ["source", 0.25, 1.0, 0.0],               # one wire per inport
                "polyphonic": false,                                # optional: one per voice
                "helper": 64}],                                     # optional: an analysis atom's
                                                                    # "engine_analysis_helper", publishing into
                                                                    # the record at that handle
     "output": "delay",                                             # the wire the device outputs
     "note_atoms": [...],                                           # optional: atoms as above before the
                                                                    # voices, "notes" the device's note input;
                                                                    # the voices play the last one's outport 0
     "notes": [[60, 0.0, 8.0, 1.0]],                                # optional: key, start, length (beats),
                                                                    # velocity, in place of the demo's notes
     "wavetables": {"saw": "/tmp/saw.wt"},                          # optional: the document's engine wavetables
                                                                    # by name, each a file's path; an atom's
                                                                    # member {"wavetable": "saw"} refers to one
     "multisamples": {"keys": [{"low_key": 0, "high_key": 59,       # optional: multisamples by name, each a list
                                "sample": {"local_playback_path":   # of zones (multisample_zone members by wire
                                           "/tmp/a.wav",            # name) whose "sample" holds the
                                           "sample_end": 0.5}}]},   # single_sample_resource's members; an atom's
                                                                    # member {"multisample": "keys"} refers to one
     "port_observers": [{"class": "audio_port_observer",            # optional: the document's port observers,
                         "object": "delay", "port_index": 0,        # each on an outport of an atom of the graph,
                         "shared_memory_id": 8192}]}                # publishing at a handle of the front end's
                                                                    # shared memory (shared_memory_path())

An analysis atom's record lies in the project's shared memory (chunk 0, shared_memory_path()); start_render() places
records there (their header words) before the engine starts, so that a test can play the front end reading them
while the engine renders.

sampler() answers the atoms of a sampler (a resource component playing a multisample, a polyphonic sample player and
its voice combiner) for a graph's "atoms", and write_wave() writes the WAVE files its samples name.

A wire is "source" (the demo instrument's voice-combiner output), ["voice", outport] (an outport of the instrument's
monophonic note-voice atom, 0 its note triggers; for polyphonic atoms), "pitch" (the same as ["voice", 1]: each
voice's pitch in MIDI note numbers), the name of an earlier atom (its outport 0),
[name, outport], or a number: the inport left unconnected at that value. The graph's atoms run once per device
(not per voice), in their order, after the instrument's; a "polyphonic" atom runs once per voice of the
instrument's, as the voice atoms do, and a voice sum atom gathers it. "output" must give a stereo signal.

    scripts/demo/test_project.py GRAPH.json PROJECT.json            writes the project
    scripts/demo/test_project.py GRAPH.json PROJECT.json --render   and renders it, printing the WAVE's path
"""
import argparse
import json
import mmap
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import generate_project as demo  # noqa: E402
import music  # noqa: E402

ROOT = HERE.parents[1]
BUILD = ROOT / "build" / "default"
ENGINE = BUILD / "engine" / "process" / "zelkova-engine"
FRONTEND = BUILD / "tools" / "frontend" / "orrery-frontend"
CONFIGURATION = HERE / "project_engine_configuration.json"
# The configuration's active project.
PROJECT_ID = 100
# The demo project's shared-memory name.
DEMO_SHARED_MEMORY = "zelkova-demo-project"
RATE = 48000

# A port kind names its class (kind + "_port"); "audio" is a mono audio port, "stereo" a stereo one.
PORT_OBSERVER_CLASSES = ("audio_port_observer", "event_port_observer", "discrete_parameter_port_observer")

PORT_KINDS = ("audio", "stereo", "boolean", "integer", "trigger", "note", "note_trigger", "value", "indexed",
              "biquad", "decimal", "sound", "midi", "float_array")


def _port(instrument, kind, inport):
    if kind not in PORT_KINDS:
        raise ValueError(f"unknown port kind {kind!r}: one of {', '.join(PORT_KINDS)}")
    if kind == "audio":
        return instrument.audio(inport, instrument.mono)
    if kind == "stereo":
        return instrument.audio(inport, instrument.stereo)
    return instrument.port(f"{kind}_port", inport)


def _wavetables(graph, document):
    """The graph's engine wavetables by name, listed by the document's manager. The manager comes after the tracks,
    so an object is written where an atom first refers to it and the manager refers back to it."""
    made = {}
    if not graph.get("wavetables"):
        return made
    b = demo.Builder()
    # Ids below the instrument track's, which the track's own builder hands out from.
    b.next_id = demo.TRACK_ID - 100
    tables = demo.member(demo.member(document, "engine_wavetable_manager"), "engine_wavetables")
    for name, path in graph["wavetables"].items():
        made[name] = b.new("engine_wavetable", engine_wavetable_path=str(path))
        tables.append(demo.ref(made[name]))
    return made


def _multisample(b, zones):
    """A multisample_resource of the zones, each zone's "sample" its single_sample_resource."""
    made = []
    for zone in zones:
        members = dict(zone)
        sample = members.pop("sample", None)
        if not isinstance(sample, dict) or "local_playback_path" not in sample:
            raise ValueError(f"zone {zone!r}: a \"sample\" with a \"local_playback_path\"")
        made.append(b.new("multisample_zone", resource=b.new("single_sample_resource", **sample), **members))
    return b.new("multisample_resource", zones=made)


def _members(members, objects, written, b=None, multisamples=None, atoms=None, where=""):
    """The atom's members, a {"wavetable": name} or {"multisample": name} value as the object (where first met) or
    its reference, an {"atom": name} value as the reference to that earlier atom of atoms."""
    def value(entry):
        if isinstance(entry, dict) and set(entry) == {"atom"}:
            if entry["atom"] not in (atoms or {}):
                raise ValueError(f"{where}: no earlier atom named {entry['atom']!r}")
            return demo.ref(atoms[entry["atom"]])
        if isinstance(entry, dict) and set(entry) == {"wavetable"}:
            name = entry["wavetable"]
            if name in written:
                return demo.ref(objects[name])
            written.add(name)
            return objects[name]
        if isinstance(entry, dict) and set(entry) == {"multisample"}:
            name = ("multisample", entry["multisample"])
            if name in written:
                return demo.ref(objects[name])
            if entry["multisample"] not in (multisamples or {}):
                raise ValueError(f"no multisample named {entry['multisample']!r}")
            written.add(name)
            objects[name] = _multisample(b, multisamples[entry["multisample"]])
            return objects[name]
        return entry
    return {name: value(entry) for name, entry in members.items()}


def _effect(graph, wavetables=None, ids=None, made=None):
    """generate_project's device hook for the graph: its atoms and the wire the device outputs; ids, when given,
    gets each atom's object id by name, and made the atoms themselves."""
    atoms = graph.get("atoms", [])
    names = [atom.get("name") for atom in atoms]
    if len(set(names)) != len(names) or None in names:
        raise ValueError("every atom of the graph needs a name of its own")

    made = {} if made is None else made

    def effect(instrument, source):
        made.clear()

        def wire(value, where):
            if isinstance(value, bool) or isinstance(value, (int, float)):
                return float(value)
            if value in ("source", "pitch"):
                if source is None:
                    raise ValueError(f"{where}: the graph's source is \"none\"")
                return source if value == "source" else (demo.ref(instrument.voice), 1)
            if isinstance(value, list) and value and value[0] == "voice":
                if source is None:
                    raise ValueError(f"{where}: the graph's source is \"none\": no voice plays")
                return (demo.ref(instrument.voice), int(value[1]))
            name, outport = (value, 0) if isinstance(value, str) else tuple(value)
            if name not in made:
                raise ValueError(f"{where}: no earlier atom named {name!r}")
            return (demo.ref(made[name]), int(outport))

        added = _atoms(instrument, atoms, wire, made, wavetables, graph.get("multisamples"))
        if ids is not None:
            ids.update({name: atom["object_id"] for name, atom in made.items()})
        output = graph.get("output", "source")
        return added, wire(output, "the graph's output")
    return effect


def _atoms(instrument, atoms, wire, made, wavetables=None, multisamples=None):
    """The atoms, each wired by wire(value, where), entered in made by name; members may name the wavetables and
    multisamples given."""
    added = []
    written = set()
    objects = dict(wavetables or {})
    for atom in atoms:
        where = f"atom {atom['name']!r}"
        in_ports = atom.get("in_ports", [])
        inputs = atom.get("inputs", [])
        if len(inputs) != len(in_ports):
            raise ValueError(f"{where}: {len(inputs)} inputs for {len(in_ports)} inports")
        wires = [wire(value, where) for value in inputs]
        members = _members(atom.get("members", {}), objects, written, instrument.b, multisamples, made, where)
        if "helper" in atom:
            members["engine_analysis_helper"] = _helper(instrument.b, atom["helper"], where)
        made[atom["name"]] = instrument.b.new(
            atom["class"],
            in_ports=[_port(instrument, kind, True) for kind in in_ports],
            out_ports=[_port(instrument, kind, False) for kind in atom.get("out_ports", [])],
            settings=instrument.settings(wires, bool(atom.get("polyphonic", False))),
            **members)
        added.append(made[atom["name"]])
    return added


def _helper(b, handle, where):
    """An analysis atom's helper, asking for updates into the record at the handle (chunk 0 of the project's
    shared memory)."""
    if isinstance(handle, bool) or not isinstance(handle, int) or not 8 <= handle < 1 << 24:
        raise ValueError(f"{where}: helper {handle!r} is no handle of chunk 0 behind a header word (8 to 2^24 - 1)")
    return b.new("engine_shared_memory_helper", should_be_updated_by_engine=True, shared_memory_id=handle)


def _note_effect(graph):
    """generate_project's note hook for the graph's "note_atoms": atoms between the device's note input ("notes")
    and the instrument's voices, which play the last one's outport 0; None without any."""
    atoms = graph.get("note_atoms", [])
    if not atoms:
        return None

    def note_effect(instrument, note_in):
        made = {}

        def wire(value, where):
            if isinstance(value, bool) or isinstance(value, (int, float)):
                return float(value)
            if value == "notes":
                # The in-proxy is written inline where it is first met: the first note atom reads it.
                return (note_in, 0)
            name, outport = (value, 0) if isinstance(value, str) else tuple(value)
            if name not in made:
                raise ValueError(f"{where}: no earlier note atom named {name!r}")
            return (demo.ref(made[name]), int(outport))

        added = _atoms(instrument, atoms, wire, made)
        return added, (demo.ref(added[-1]), 0)
    return note_effect


# The sample player's inports in order, as (name, port kind, the value it stands at unconnected): the resource from
# the component, the voice's note triggers, then its playback inputs.
SAMPLE_PLAYER_INPORTS = (
    ("resource", "sound", None), ("notes", "note_trigger", None), ("pitch", "audio", 0.0), ("select", "audio", 0.0),
    ("start_offset", "audio", 0.0), ("loop_start", "audio", 0.0), ("loop_length", "audio", 1.0),
    ("playback_mode", "integer", 0), ("speed", "audio", 1.0), ("grain_length", "audio", 0.0),
    ("grain_rate", "audio", 1.0), ("position_control", "boolean", 0), ("keytracked_pitch", "audio", 0.0),
    ("fade_mode", "integer", 0), ("fade_in", "audio", 0.0), ("fade_out", "audio", 0.0), ("spread", "audio", 0.0))
# Its outports: stereo audio, the gate, the position, the zone index and the three zone-parameter sums.
SAMPLE_PLAYER_OUTPORTS = ["stereo", "boolean"] + ["audio"] * 5


def sampler(multisample, name="sampler", inputs=None, oversampling=False, fade_out_ms=0):
    """The atoms of a sampler for a graph whose source is "instrument": a resource component playing the graph's
    multisample of that name, a polyphonic sample player on the voices' note triggers and a voice combiner of its
    audio gated by its gate, named name + "_resource", name + "_player" and name (the device's output). inputs
    sets the player's inports by name (SAMPLE_PLAYER_INPORTS), each a wire or a number."""
    inputs = dict(inputs or {})
    names = [port for port, _, _ in SAMPLE_PLAYER_INPORTS]
    unknown = set(inputs) - set(names[2:])
    if unknown:
        raise ValueError(f"the sample player has no inport {sorted(unknown)}: one of {', '.join(names[2:])}")
    resource, player = name + "_resource", name + "_player"
    wires = [inputs.get(port, unconnected) for port, _, unconnected in SAMPLE_PLAYER_INPORTS]
    wires[0], wires[1] = [resource, 0], ["voice", 0]
    return [
        {"name": resource, "class": "sampler_resource_component", "in_ports": [], "out_ports": ["sound"],
         "members": {"resource": {"multisample": multisample}, "playback_resource": {"multisample": multisample}},
         "inputs": []},
        {"name": player, "class": "sample_player_atom", "in_ports": [kind for _, kind, _ in SAMPLE_PLAYER_INPORTS],
         "out_ports": SAMPLE_PLAYER_OUTPORTS, "members": {"module_oversampling": bool(oversampling)},
         "inputs": wires, "polyphonic": True},
        {"name": name, "class": "audio_voice_combiner_atom", "in_ports": ["stereo", "boolean"],
         "out_ports": ["stereo"], "members": {"gate_is_audio": False, "fade_out_time": int(fade_out_ms)},
         "inputs": [[player, 0], [player, 1]], "polyphonic": True}]


def write_wave(path, samples, rate=RATE):
    """Writes samples (frames, or frames x channels, in -1..1) to a float32 WAVE file."""
    import numpy as np
    from scipy.io import wavfile
    wavfile.write(str(path), int(rate), np.asarray(samples, dtype=np.float32))


def _notes(graph):
    """The graph's notes, or the demo's."""
    if "notes" not in graph:
        return music.read_notes()
    notes = []
    for entry in graph["notes"]:
        if len(entry) != 4:
            raise ValueError(f"note {entry!r}: key, start, length and velocity")
        notes.append(music.Note(int(entry[0]), float(entry[1]), float(entry[2]), float(entry[3])))
    return sorted(notes, key=lambda n: (n.start, n.key))


def _port_observers(graph, document, atoms):
    """The graph's "port_observers" in the document's list, each watching an outport of one of the graph's atoms
    (by name) and publishing into the front end's shared memory at its handle."""
    b = demo.Builder()
    # Ids below the wavetables' and the instrument track's.
    b.next_id = demo.TRACK_ID - 200
    observers = demo.member(document, "port_observers")
    for entry in graph.get("port_observers", []):
        unknown = set(entry) - {"class", "object", "port_index", "shared_memory_id"}
        if unknown or entry.get("class") not in PORT_OBSERVER_CLASSES or entry.get("object") not in atoms:
            raise ValueError(f"port observer {entry!r}: a \"class\" of {', '.join(PORT_OBSERVER_CLASSES)}, the "
                             f"\"object\" an atom's name, \"port_index\" and \"shared_memory_id\"")
        helper = b.new("engine_shared_memory_helper", shared_memory_id=int(entry["shared_memory_id"]))
        observers.append(b.new(entry["class"], engine_object=demo.ref(atoms[entry["object"]]),
                               port_index=int(entry["port_index"]),
                               engine_shared_memory_helper=helper))


def project_text(graph, ids=None):
    """The project file's text for the graph; ids, when given, gets the object id of each of its "atoms" by
    name."""
    source = graph.get("source", "instrument")
    if source not in ("instrument", "none"):
        raise ValueError(f"source {source!r}: \"instrument\" or \"none\"")
    document = demo.read_dialect(demo.PROJECT)
    atoms = {}
    effect = _effect(graph, _wavetables(graph, document), ids, atoms)
    note_effect = _note_effect(graph)
    device = (lambda b: demo.Instrument(b).build(effect=effect, voices_play=source == "instrument",
                                                 note_effect=note_effect))
    demo.generate(document, _notes(graph), device=device, volume_db=0.0)
    _port_observers(graph, document, atoms)
    text = demo.filled_text(document)
    # Test renders run side by side: each process's projects name shared memory of their own, not the demo's.
    return text.replace(f'"{DEMO_SHARED_MEMORY}"', f'"{DEMO_SHARED_MEMORY}-{os.getpid()}"')


def write(graph, path):
    """Writes the graph's project and answers the object id of each of its "atoms" by name."""
    ids = {}
    pathlib.Path(path).write_text(project_text(graph, ids))
    return ids


# The protocol's change requests a script sends, by the value's Python type: class (id) and "value" member id.
_CHANGE_REQUESTS = {int: ("int32_value_change_request", 73, 63), float: ("double_value_change_request", 82, 71)}
# The protocol's values an invocation's arguments travel as, by the value's Python type: class (id), "value" id.
_PROTOCOL_VALUES = {bool: ("bool_protocol_value", 24, 22), int: ("int32_protocol_value", 88, 75),
                    str: ("string_protocol_value", 44, 41)}


def write_script(path, changes, deletions=(), invocations=()):
    """Writes a front-end script (one composite_request) of changes, each (object id, member id, value) with an
    int (int32) or float (double) value, then of deletions, each (object id, relationship id, index) deleting the
    item at the index of that one-to-many relationship, then of invocations, each (object id, operation id,
    arguments) invoking the operation with arguments of bool, int (int32) or str values, for
    start_render(script=...): the front end sends them once the engine has connected to the project, before the
    render starts."""
    requests = []
    for number, (object_id, member_id, value) in enumerate(changes, start=2):
        if type(value) not in _CHANGE_REQUESTS:
            raise ValueError(f"change {value!r}: an int or a float")
        name, class_id, value_id = _CHANGE_REQUESTS[type(value)]
        requests.append(f'{{class : "orrery_protocol.{name}({class_id})", object_id : {number}, data : {{'
                        f'"object_id(29)" : {int(object_id)}, "property_id(82)" : {int(member_id)}, '
                        f'"value({value_id})" : {value!r}}}}}')
    for number, (object_id, relationship_id, index) in enumerate(deletions, start=2 + len(changes)):
        requests.append(f'{{class : "orrery_protocol.delete_item_change_request(118)", object_id : {number}, data : {{'
                        f'"object_id(29)" : {int(object_id)}, "relationship_id(83)" : {int(relationship_id)}, '
                        f'"index_to_remove(30)" : {int(index)}}}}}')
    number = 2 + len(changes) + len(deletions)
    for object_id, operation_id, arguments in invocations:
        values = []
        for value in arguments:
            if type(value) not in _PROTOCOL_VALUES:
                raise ValueError(f"argument {value!r}: a bool, an int or a str")
            name, class_id, value_id = _PROTOCOL_VALUES[type(value)]
            number += 1
            values.append(f'{{class : "orrery_protocol.{name}({class_id})", object_id : {number}, data : {{'
                          f'"value({value_id})" : {json.dumps(value)}}}}}')
        number += 1
        requests.append(f'{{class : "orrery_protocol.invoke_operation_request(39)", object_id : {number}, data : {{'
                        f'"object_id(29)" : {int(object_id)}, "operation_id(81)" : {int(operation_id)}, '
                        f'"arguments(37)" : [{", ".join(values)}]}}}}')
    pathlib.Path(path).write_text('{class : "orrery_protocol.composite_request(95)", object_id : 1, data : {'
                                  f'"requests(78)" : [{", ".join(requests)}]}}}}\n')


def device_contents_of(path):
    """The project's device contents: its object id, the object ids of its child components in order, and those of
    the components it runs in order."""
    found = []

    def visit(node):
        if isinstance(node, dict):
            if str(node.get("class", "")).startswith("kestrel_core.device_contents("):
                children = next(v for k, v in node["data"].items() if k.startswith("child_components("))
                run = next(v for k, v in node["data"].items() if k.startswith("components_to_execute("))
                found.append((node["object_id"], [child["object_id"] for child in children],
                              [int(entry["object_ref"].lstrip("#")) for entry in run]))
            for value in node.values():
                visit(value)
        elif isinstance(node, list):
            for value in node:
                visit(value)
    visit(demo.read_dialect(path))
    if len(found) != 1:
        raise ValueError(f"{path}: {len(found)} device contents, not one")
    return found[0]


def _render_command(project, directory, name, seconds, engine, frontend, records=None, script=None):
    directory = pathlib.Path(directory).resolve()
    directory.mkdir(parents=True, exist_ok=True)
    command = [str(frontend), "--engine", str(engine), "--configuration", str(CONFIGURATION),
               "--project", f"{PROJECT_ID}={project}", "--project-dir", str(directory),
               "--render", name, "--render-depth", "float32", "--seconds", str(seconds)]
    for handle, size in sorted((records or {}).items()):
        command += ["--record", f"{handle}={size}"]
    if script is not None:
        command += ["--script", str(script)]
    return command


def shared_memory_path():
    """The file of chunk 0 of the shared memory that this process's projects name, as the engine's client opens
    it: the user-scoped name (Base64, '-' for '/', of the MD5 of USER + "-" + the chunk's name)."""
    import base64
    import hashlib
    name = f"{os.environ.get('USER', '')}-{DEMO_SHARED_MEMORY}-{os.getpid()}-0"
    scoped = base64.b64encode(hashlib.md5(name.encode("utf-8")).digest()).decode("ascii").replace("/", "-")
    return pathlib.Path("/dev/shm") / scoped


def start_render(project, directory, name="render.wav", records=None, seconds=1, script=None, engine=ENGINE,
                 frontend=FRONTEND):
    """Starts render()'s front end and engine and answers the running front end (its text output and errors in
    one pipe, which the caller must drain while it runs);
    records ({handle: size}) are placed in the project's chunk 0 before the engine starts, and the script
    (write_script()) is sent before the render. The segment (shared_memory_path()) exists from shortly after the
    start until the front end ends."""
    return subprocess.Popen(_render_command(project, directory, name, seconds, engine, frontend, records, script),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


# Bytes at the start of a chunk before the place of handle 0.
CHUNK_HEADER = 8


class RenderingFrontEnd:
    """The front end's side of a render from start_render(): drains its output into lines (noting when the render's
    line came, in time.monotonic()) and maps the project's chunk 0 once the program made it."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self.rendered_at = None
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()

    def _watch(self):
        for line in self.process.stdout:
            self.lines.append(line)
            if line.startswith("Rendering project") and self.rendered_at is None:
                self.rendered_at = time.monotonic()

    def map(self):
        """Chunk 0 as a writable mmap, waiting until the program made it; AssertionError when it ended first."""
        path = shared_memory_path()
        while True:
            try:
                descriptor = os.open(path, os.O_RDWR)
                break
            except FileNotFoundError:
                if self.process.poll() is not None:
                    raise AssertionError("the front end ended before it made the shared memory")
                time.sleep(0.001)
        try:
            return mmap.mmap(descriptor, os.fstat(descriptor).st_size)
        finally:
            os.close(descriptor)

    def running(self):
        return self.process.poll() is None

    def join(self):
        """Once the program ended: every line read."""
        self._watcher.join()


def finish_render(process, directory, name="render.wav"):
    """The output of a render from start_render(), once its front end ended; RuntimeError as render() gives."""
    stdout, _ = process.communicate()
    output = pathlib.Path(directory).resolve() / name
    if process.returncode != 0 or not output.is_file():
        raise RuntimeError(f"the render to {output} failed (status {process.returncode}):\n{stdout[-4000:]}")
    return output


def render(project, directory, name="render.wav", seconds=1, engine=ENGINE, frontend=FRONTEND, run=None):
    """Renders the project's master track (beats 0 to 8) into directory/name as float32 with the engine and the
    scripted front end (the default build's unless given) and answers the file's path; RuntimeError with the front
    end's output when the render fails. run, when given, runs the front end's command in place of subprocess.run
    and answers what it would (returncode, stdout, stderr)."""
    command = _render_command(project, directory, name, seconds, engine, frontend)
    finished = (run or (lambda words: subprocess.run(words, capture_output=True, text=True)))(command)
    output = pathlib.Path(directory).resolve() / name
    if finished.returncode != 0 or not output.is_file():
        raise RuntimeError(f"the render of {project} failed (status {finished.returncode}):\n"
                           f"{finished.stdout[-4000:]}\n{finished.stderr[-4000:]}")
    return output


def read_wave(path):
    """The float32 WAVE's rate and samples (frames x channels)."""
    import warnings
    from scipy.io import wavfile
    with warnings.catch_warnings():
        # The engine's float files carry a "fact" chunk, which the reader skips.
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, samples = wavfile.read(str(path))
    if samples.dtype.name != "float32":
        raise ValueError(f"{path} holds {samples.dtype.name} samples, not float32")
    return rate, samples.reshape(len(samples), -1)


def render_graph(graph, directory, name, renders=1, engine=ENGINE, frontend=FRONTEND):
    """Writes the graph's project as directory/name.json, renders it renders times (float32) and answers the first
    file's rate and samples; AssertionError when two renders differ by a byte."""
    project = pathlib.Path(directory) / f"{name}.json"
    write(graph, project)
    files = [render(project, directory, f"{name}-{k}.wav", engine=engine, frontend=frontend) for k in range(renders)]
    if any(file.read_bytes() != files[0].read_bytes() for file in files[1:]):
        raise AssertionError(f"{name}: two renders differ")
    return read_wave(files[0])


def render_left(graph, directory, name, engine=ENGINE, frontend=FRONTEND):
    """render_graph's left channel as float64; AssertionError when the file's rate is not RATE."""
    rate, samples = render_graph(graph, directory, name, engine=engine, frontend=frontend)
    if rate != RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples[:, 0].astype("float64")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("graph", help="a JSON file of the graph")
    parser.add_argument("project", help="the project file to write")
    parser.add_argument("--render", action="store_true", help="render it beside the project file")
    arguments = parser.parse_args()
    graph = json.loads(pathlib.Path(arguments.graph).read_text())
    write(graph, arguments.project)
    if arguments.render:
        project = pathlib.Path(arguments.project).resolve()
        print(render(project, project.parent / (project.stem + "-render")))


if __name__ == "__main__":
    main()
