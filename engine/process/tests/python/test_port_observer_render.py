#!/usr/bin/env python3
"""Audio port observers' records after a render, read as a front end reads them: a project of the test-project
writer (scripts/demo/test_project.py) whose device plays the demo instrument's sawtooth through a gain of 1 and
holds a constant 0.5 beside it, an audio port observer on each, rendered by the engine and the scripted front end.
This script maps the front end's shared-memory chunk while the front end runs (the segment goes with the front
end) and reads the records with struct at the observers' handles when the front end announces the render's end.

- The instrument's observer: its last 1,024 scope entries, oldest first from the one after the write index, equal
  within one step int8(127 x every 100th sample) of the WAVE's left channel followed by the silence the engine runs
  after the render (its settle blocks, then the device's blocks with the transport stopped until the engine ends),
  the newest entry at least the settle's 65,536 frames past the WAVE's end; its figures are the last block's, that
  silence: all 0.
- The constant's observer: figures {0.5, 0.5, 0.5, 0.5}, every entry 63, the constant flag 1, and the same write
  index as the instrument's (both ran every block of the document).

    test_port_observer_render.py ENGINE FRONTEND"""
import mmap
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
# The handles, offsets into chunk 0, which begins with an 8-byte header.
INSTRUMENT_SLOT, CONSTANT_SLOT = 8192, 10240
CHUNK_HEADER = 8
# The audio observer's record: four floats, the uint16 write index, 1,024 int8 entries, the uint8 constant flag.
FIGURES = struct.Struct("<4f")
INDEX = struct.Struct("<H")
RING = struct.Struct("<1024b")
RECORD_BYTES = FIGURES.size + INDEX.size + RING.size + 1
FRAMES_PER_ENTRY = 100
SETTLE_FRAMES = 65536
# The note ends half a beat before the render: its release is over before the WAVE ends.
GRAPH = {"notes": [[57, 0.0, 7.5, 1.0]], "atoms": [
    {"name": "level", "class": "constant_multiply_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
     "members": {"constant_value": 1.0}, "inputs": ["source"]},
    {"name": "half", "class": "constant_value_atom", "out_ports": ["audio"], "members": {"constant_value": 0.5}}],
    "output": "level",
    "port_observers": [
        {"class": "audio_port_observer", "object": "level", "port_index": 0, "shared_memory_id": INSTRUMENT_SLOT},
        {"class": "audio_port_observer", "object": "half", "port_index": 0, "shared_memory_id": CONSTANT_SLOT}]}


def record(memory, slot):
    """figures, write index, entries oldest first, constant flag."""
    at = CHUNK_HEADER + slot
    figures = FIGURES.unpack_from(memory, at)
    (index,) = INDEX.unpack_from(memory, at + FIGURES.size)
    ring = RING.unpack_from(memory, at + FIGURES.size + INDEX.size)
    oldest = (index + 1) % len(ring)
    return figures, index, ring[oldest:] + ring[:oldest], memory[at + RECORD_BYTES - 1]


def render_mapped(project, directory):
    """Renders the project as test_project.render does, mapping the project's chunk once the front end made it;
    answers the WAVE's path and the chunk's bytes as they were when the front end announced the render's end (the
    engine's blocks go on until it ends, each one more entry of silence every 100 frames)."""
    taken = []

    def run(command):
        front = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        segment = test_project.shared_memory_path()
        mapped = None
        while mapped is None and front.poll() is None:
            try:
                descriptor = os.open(segment, os.O_RDONLY)
            except FileNotFoundError:
                time.sleep(0.001)
                continue
            try:
                mapped = mmap.mmap(descriptor, 0, prot=mmap.PROT_READ)
            finally:
                os.close(descriptor)
        lines = []
        for line in front.stdout:
            lines.append(line)
            if mapped is not None and not taken and line.startswith("Rendering project "):
                taken.append(bytes(mapped))
        out, err = front.communicate()
        if mapped is not None:
            mapped.close()
        return subprocess.CompletedProcess(command, front.returncode, "".join(lines) + out, err)

    wave = test_project.render(project, directory, "observed.wav", engine=ENGINE, frontend=FRONTEND, run=run)
    if not taken:
        raise AssertionError("the front end's shared memory never appeared")
    return wave, taken[0]


def scope_entries(samples):
    return np.clip(np.trunc(np.float32(127.0) * samples.astype(np.float32)), -128, 127).astype(np.int64)


class PortObserverRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        project = pathlib.Path(cls.folder.name) / "observed.json"
        test_project.write(GRAPH, project)
        wave, cls.memory = render_mapped(project, cls.folder.name)
        rate, samples = test_project.read_wave(wave)
        if rate != test_project.RATE:
            raise AssertionError(f"rendered at {rate} Hz")
        cls.left = samples[:, 0]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_scope_holds_the_rendered_waves_every_hundredth_sample_and_the_silence_after_it(self):
        figures, _, ring, _ = record(self.memory, INSTRUMENT_SLOT)
        ring = np.array(ring, dtype=np.int64)
        # The WAVE's left channel, then silence for longer than the settle blocks and a second of the device's.
        heard = scope_entries(np.concatenate([self.left, np.zeros(SETTLE_FRAMES + test_project.RATE, np.float32)]))
        best = None
        for phase in range(FRAMES_PER_ENTRY):
            runs = np.lib.stride_tricks.sliding_window_view(heard[phase::FRAMES_PER_ENTRY], len(ring))
            steps = np.abs(runs - ring).max(axis=1)
            start = int(steps.argmin())
            if best is None or steps[start] < best[0]:
                best = (int(steps[start]), phase, start)
        steps, phase, start = best
        self.assertLessEqual(steps, 1, "no run of every 100th sample matches the scope")
        newest = phase + FRAMES_PER_ENTRY * (start + len(ring) - 1)
        self.assertGreaterEqual(newest - (len(self.left) - 1), SETTLE_FRAMES,
                                "the settle blocks after the render wrote their entries")
        # The match rests on the sawtooth, not on the silence alone.
        self.assertGreater(np.count_nonzero(ring), 100)
        self.assertEqual(figures, (0.0, 0.0, 0.0, 0.0), "the last block, as the WAVE's end, is silent")

    def test_a_constant_half_publishes_its_figures_entries_and_flag(self):
        figures, index, ring, constant = record(self.memory, CONSTANT_SLOT)
        self.assertEqual(figures, (0.5, 0.5, 0.5, 0.5))
        self.assertEqual(set(ring), {63})
        self.assertEqual(constant, 1)
        self.assertEqual(index, record(self.memory, INSTRUMENT_SLOT)[1], "both observers ran every block")


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
