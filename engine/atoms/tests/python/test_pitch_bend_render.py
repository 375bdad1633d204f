#!/usr/bin/env python3
"""The pitch-bend input in a rendered project: a device of the demo instrument holds the atom, its MIDI inport
unconnected (no atom of a device writes MIDI-event streams yet), its range 12 semitones, beside the instrument's
voices; the project loads and renders, through the engine and the scripted front end, as the one without it.
The bend itself is the processor tests' business.

    test_pitch_bend_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None


def bend_graph(with_bend):
    atoms = []
    if with_bend:
        atoms.append({"name": "bend", "class": "pitch_bend_input_atom", "in_ports": ["midi"],
                      "out_ports": ["audio"], "members": {"range": 12.0}, "inputs": [0.0]})
    return {"atoms": atoms, "output": "source", "notes": [[60, 0.0, 1.0, 0.8], [67, 1.0, 1.0, 0.8]]}


def render(graph, folder, name):
    project = pathlib.Path(folder) / f"{name}.json"
    test_project.write(graph, project)
    rate, samples = test_project.read_wave(
        test_project.render(project, folder, f"{name}.wav", engine=ENGINE, frontend=FRONTEND))
    assert rate == test_project.RATE
    return samples


class PitchBendRenderTest(unittest.TestCase):
    def test_a_device_holding_the_input_renders_as_the_one_without_it(self):
        with tempfile.TemporaryDirectory() as folder:
            plain = render(bend_graph(False), folder, "plain")
            bent = render(bend_graph(True), folder, "bent")
        self.assertGreater(np.abs(plain).max(), 0.05)
        self.assertEqual(plain.shape, bent.shape)
        self.assertTrue(np.array_equal(plain, bent))


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
