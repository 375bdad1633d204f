#!/usr/bin/env python3
"""The math atoms in a rendered project: one note held over the render, a sawtooth of the classic oscillator per
voice through a math atom, the voice sum and the device's output, the track at 0 dB, rendered to float32 by the
engine through the scripted front end. Each atom's render equals its function applied to the render without it:
the exponential, the sine, the limit range between constants -0.5 and 0.5, and the domain converter from linear
to decibels and from decibels to linear.

    test_math_atoms_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
LINEAR, DECIBEL = 0, 1
# The floor the conversion to decibels takes, as a float.
LEVEL_FLOOR = np.float32(1e-15)


def math_graph(atom=None):
    """One held note; its voice's sawtooth at a constant pitch (shape 0, widths 0.5, one unison voice, phases
    drawn alike in every render), through the atom when given, summed over the voices."""
    oscillator = {"name": "saw", "class": "surge_classic_oscillator_atom",
                  "in_ports": ["audio"] * 7 + ["integer", "trigger"], "out_ports": ["stereo"],
                  "inputs": [45.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, 0.0], "polyphonic": True}
    atoms = [oscillator]
    if atom is not None:
        atoms.append(dict(atom, name="math", out_ports=["stereo"], polyphonic=True))
    atoms.append({"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                  "inputs": [atoms[-1]["name"]], "polyphonic": True})
    return {"notes": [[60, 0.0, 8.0, 1.0]], "atoms": atoms, "output": "sum"}


def one_input(class_name, **members):
    return {"class": class_name, "in_ports": ["stereo"], "inputs": ["saw"], "members": members}


def rendered(graph, folder, name):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(graph, project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != test_project.RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples


class MathAtomsRenderTest(unittest.TestCase):
    dry = None

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            cls.dry = rendered(math_graph(), folder, "dry")

    def check(self, atom, function, floor):
        """The render through the atom against the function of the dry render (in double precision), within
        2e-6 of the expected value or of floor where that is smaller."""
        with tempfile.TemporaryDirectory() as folder:
            wet = rendered(math_graph(atom), folder, "wet").astype(np.float64)
        expected = function(self.dry).astype(np.float64)
        self.assertEqual(wet.shape, expected.shape)
        error = np.abs(wet - expected) / np.maximum(np.abs(expected), floor)
        self.assertLess(error.max(), 2e-6, f"worst at frame {np.unravel_index(error.argmax(), error.shape)}")

    def test_the_dry_render_is_a_held_sawtooth(self):
        x = self.dry.astype(np.float64)
        np.testing.assert_array_equal(x[:, 0], x[:, 1])
        self.assertGreater(x.max() - x.min(), 1.0)
        # The held note sounds over the whole render: a falling ramp that passes 0 once in every period of 110 Hz.
        falls = np.count_nonzero((x[:-1, 0] > 0) & (x[1:, 0] <= 0))
        self.assertAlmostEqual(falls, 110 * len(x) / test_project.RATE, delta=2)

    def test_the_exponential(self):
        self.check(one_input("exponential_atom"), lambda x: np.exp(x.astype(np.float64)), 0.0)

    def test_the_sine(self):
        self.check(one_input("sine_atom"), lambda x: np.sin(x.astype(np.float64)), 1e-3)

    def test_the_limit_range(self):
        atom = {"class": "limit_range_atom", "in_ports": ["stereo", "audio", "audio"], "inputs": ["saw", -0.5, 0.5]}
        self.check(atom, lambda x: np.clip(x, -0.5, 0.5), 1e-30)

    def test_the_domain_converter_from_linear_to_decibels(self):
        atom = one_input("domain_converter_atom", source_domain=LINEAR, destination_domain=DECIBEL)
        self.check(atom, lambda x: 20.0 * np.log10(np.maximum(x, LEVEL_FLOOR).astype(np.float64)), 1.0)

    def test_the_domain_converter_from_decibels_to_linear(self):
        atom = one_input("domain_converter_atom", source_domain=DECIBEL, destination_domain=LINEAR)
        self.check(atom, lambda x: 10.0 ** (x.astype(np.float64) / 20.0), 0.0)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
