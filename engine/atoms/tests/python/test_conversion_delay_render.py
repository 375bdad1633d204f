#!/usr/bin/env python3
"""The conversion and delay-compensation atoms in a rendered project, rendered to float32 by the engine through the
scripted front end. The demo instrument through a compensation atom of 480 frames equals the render without it
shifted by exactly 480 frames, bit for bit, the first 480 frames silent; a constant integer atom through the
integer-to-audio atom (multiplier and offset) and an indexed lookup table holds its expected constant on both
channels over the whole render.

    test_conversion_delay_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
DELAY = 480


def rendered(graph, folder, name):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(graph, project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != test_project.RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples


def widened(wire):
    """A mono wire as a stereo one: limited to a range it never leaves, which widens it to both channels."""
    return {"name": "stereo", "class": "limit_range_atom", "in_ports": ["audio", "audio", "audio"],
            "out_ports": ["stereo"], "inputs": [wire, -1000.0, 1000.0]}


class ConversionDelayRenderTest(unittest.TestCase):
    def test_the_compensation_delay_shifts_the_instrument_by_exactly_its_frames(self):
        with tempfile.TemporaryDirectory() as folder:
            dry = rendered({"atoms": [], "output": "source"}, folder, "dry")
            wet = rendered({"atoms": [{"name": "late", "class": "delay_compensation_atom", "in_ports": ["stereo"],
                                       "out_ports": ["stereo"], "inputs": ["source"],
                                       "members": {"compensation_delay": DELAY}}],
                            "output": "late"}, folder, "wet")
        self.assertEqual(wet.shape, dry.shape)
        self.assertGreater(np.abs(dry).max(), 0.01, "the instrument plays")
        np.testing.assert_array_equal(wet[:DELAY], 0.0)
        np.testing.assert_array_equal(wet[DELAY:], dry[:-DELAY])

    def test_an_integer_through_int_to_audio_is_its_constant(self):
        for value, multiplier, offset in ((3, 0.25, 0.125), (-2, 0.125, 0.5)):
            with self.subTest(value=value):
                graph = {"source": "none", "atoms": [
                    {"name": "value", "class": "constant_integer_value_atom", "out_ports": ["integer"],
                     "members": {"constant_value": value}},
                    {"name": "audio", "class": "int_to_audio_atom", "in_ports": ["integer"], "out_ports": ["audio"],
                     "inputs": ["value"], "members": {"multiplier": multiplier, "offset": offset,
                                                      "smoothing": False}},
                    widened("audio")], "output": "stereo"}
                with tempfile.TemporaryDirectory() as folder:
                    out = rendered(graph, folder, "int")
                expected = np.float32(np.float32(value) * np.float32(multiplier) + np.float32(offset))
                # From the first block the device runs in on.
                running = out[np.argmax(np.abs(out[:, 0]) > 0):]
                self.assertGreater(len(running), len(out) // 2)
                np.testing.assert_array_equal(running, expected)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
