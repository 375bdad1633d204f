"""The audio delay, the multiplexer and the mute in a device, end to end: projects from the test-project writer
(scripts/demo/test_project.py) rendered by the engine and the scripted front end over TCP to float32 WAVE files.

- The demo instrument through a delay of 0.25 s at mix 1 is the render without it, moved by 11,992 frames and
  passed through the kernel's 16 taps (a residual below -60 dB).
- A multiplexer whose selector is a constant integer atom passes the instrument (0), the instrument at half level
  (1) or nothing (2).
- A mute fed a constant false passes with "invert" false and is silent with it true.
- "max_delay_time" -5 and 1e12 are stored, the processors built and the audio runs.
- Every render repeats byte for byte.

    test_atoms_render.py ENGINE FRONTEND
"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "scripts" / "demo"))
sys.path.insert(0, str(HERE))
import test_audio_delay  # noqa: E402
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
DELAY_PORTS = ["stereo", "audio", "audio", "audio"]


def delay(time, max_delay_time=1.0):
    return {"atoms": [{"name": "delay", "class": "audio_delay_atom", "in_ports": DELAY_PORTS, "out_ports": ["stereo"],
                       "members": {"max_delay_time": max_delay_time}, "inputs": ["source", time, 1.0, 0.0]}],
            "output": "delay"}


def multiplexer(selection):
    return {"atoms": [
        {"name": "selection", "class": "constant_integer_value_atom", "out_ports": ["integer"],
         "members": {"constant_value": selection}},
        {"name": "half", "class": "constant_multiply_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
         "members": {"constant_value": 0.5}, "inputs": ["source"]},
        {"name": "mux", "class": "multiplexer_atom", "in_ports": ["integer", "stereo", "stereo"],
         "out_ports": ["stereo"], "inputs": ["selection", "source", "half"]}],
        "output": "mux"}


def mute(invert):
    return {"atoms": [
        {"name": "off", "class": "constant_boolean_value_atom", "out_ports": ["boolean"],
         "members": {"constant_value": False}},
        {"name": "mute", "class": "mute_atom", "in_ports": ["stereo", "boolean"], "out_ports": ["stereo"],
         "members": {"invert": invert}, "inputs": ["source", "off"]}],
        "output": "mute"}


class AtomsRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.renders = {}
        cls.plain = cls.render("plain", {"output": "source"})

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def render(cls, name, graph, again=False):
        _, samples = test_project.render_graph(graph, cls.folder.name, name, 2 if again else 1, ENGINE, FRONTEND)
        return samples.astype(np.float64)

    def test_the_delay_moves_the_instrument_by_the_time_less_the_kernel_centre(self):
        delayed = self.render("delay", delay(0.25), again=True)
        frames, taps = test_audio_delay.coefficients(np.float32(0.25))
        self.assertEqual(frames, 12000)
        expected = np.zeros_like(self.plain)
        for j, c in enumerate(taps):
            shift = frames - j
            expected[shift:] += c * self.plain[:len(self.plain) - shift]
        residual = np.sqrt(np.mean((delayed - expected) ** 2)) / np.sqrt(np.mean(self.plain ** 2))
        self.assertLess(20 * np.log10(residual), -60.0)
        # Nothing before the kernel's last tap reaches the first frame.
        self.assertEqual(np.abs(delayed[:frames - 15]).max(), 0.0)

    def test_a_constant_integer_selects_the_multiplexers_input(self):
        level = np.abs(self.plain).max()
        for selection, gain in ((0, 1.0), (1, 0.5), (2, 0.0)):
            with self.subTest(selection=selection):
                out = self.render(f"mux-{selection}", multiplexer(selection), again=selection == 1)
                np.testing.assert_allclose(out, gain * self.plain, atol=1e-6 * level)

    def test_invert_decides_whether_a_false_mute_input_passes(self):
        np.testing.assert_array_equal(self.render("mute-pass", mute(False)), self.plain)
        silenced = self.render("mute-silent", mute(True), again=True)
        self.assertEqual(np.abs(silenced).max(), 0.0)

    def test_max_delay_times_that_are_no_time_still_run(self):
        for value in (-5.0, 1e12):
            with self.subTest(max_delay_time=value):
                out = self.render(f"bad-{value}", delay(0.01, value))
                self.assertTrue(np.isfinite(out).all())
                self.assertGreater(np.abs(out).max(), 0.1)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
