#!/usr/bin/env python3
"""The Quench atom in a rendered project: a sine program compiled by the engine's JIT when the project loads, one
instance per voice of the demo instrument, each from its voice's pitch, gathered by the voice sum and rendered
to float32 by the engine through the scripted front end. A chord of two notes is the sum of the program's
formula for both within 1e-6, and a second render is the same byte for byte.

    test_quench_atom_render.py ENGINE FRONTEND ENTRY_WRITER SINE_IR"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND, WRITER, SINE_IR = None, None, None, None
RATE = test_project.RATE
BLOCK = 256
KEYS = (60, 67)


def write_entry(path, ir, prefix, rate, block, *ports):
    subprocess.run([WRITER, str(path), str(ir), prefix, str(rate), str(block), *ports], check=True)
    return path


def sine_graph(entry):
    return {"notes": [[key, 0.0, 8.0, 1.0] for key in KEYS],
            "atoms": [{"name": "sine", "class": "quench_atom", "in_ports": ["audio"], "out_ports": ["stereo"],
                       "members": {"compiler_cache_entry_path": str(entry), "ready_for_engine": True},
                       "inputs": ["pitch"], "polyphonic": True},
                      {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"],
                       "out_ports": ["stereo"], "inputs": ["sine"], "polyphonic": True}],
            "output": "sum"}


def formula(key, frames):
    """The program's sine for the key from frame 0, as it computes it: double precision, then float."""
    hertz = 440.0 * np.power(2.0, (float(key) - 69.0) / 12.0)
    n = np.arange(frames, dtype=np.float64)
    return np.sin(2.0 * np.pi * hertz * n / RATE).astype(np.float32).astype(np.float64)


class QuenchAtomRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.directory = pathlib.Path(cls.folder.name)
        cls.entry = write_entry(cls.directory / "sine.entry", SINE_IR, "sine", RATE, BLOCK, "ai:0:1", "ao:0:2")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def render(self, name, graph):
        project = self.directory / f"{name}.json"
        test_project.write(graph, project)
        return test_project.render(project, self.directory, f"{name}.wav", engine=ENGINE, frontend=FRONTEND)

    def test_two_notes_are_the_sum_of_the_programs_sines_and_a_second_render_is_the_same(self):
        files = [self.render(f"sine-{k}", sine_graph(self.entry)) for k in range(2)]
        rate, samples = test_project.read_wave(files[0])
        self.assertEqual(rate, RATE)
        out = samples.astype(np.float64)
        expected = sum(formula(key, len(out)) for key in KEYS)
        np.testing.assert_array_equal(out[:, 0], out[:, 1])
        error = np.abs(out[:, 0] - expected)
        self.assertLess(error.max(), 1e-6, f"{error.max():.3g} at frame {np.argmax(error)}")
        self.assertEqual(files[0].read_bytes(), files[1].read_bytes())


if __name__ == "__main__":
    ENGINE, FRONTEND, WRITER, SINE_IR = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1])
