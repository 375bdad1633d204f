#!/usr/bin/env python3
"""The state-variable filter in a rendered project: the demo instrument's sawtooth, one held A2 (110 Hz), through
a 12 dB lowpass or highpass at a 1 kHz cutoff and Q 0.707 placed after the voice combiner (one voice sounds, so
this is the filter after its oscillator), rendered to float32 by the engine through the scripted front end.

Each harmonic below 10 kHz is measured in the filtered render and in the same render without the filter; their
ratio is the filter's gain there, which must be the audio-EQ cookbook's prewarped bilinear LPF or HPF within
0.5 dB, at one and two sub-steps, without a nonlinearity and with the soft limit. Without one, one sub-step is
that filter itself (0.01 dB). The bell at gain 4 (the cookbook's peaking EQ with A = 2), the low shelf at gain 3
(the prewarped bilinear transform of (s^2 + 3s + 3) / (s^2 + s + 1)) and the lowpass 24 (two stages of two
sub-steps a frame, damped by sqrt(k), one frame apart) follow their responses within 0.5 dB. A second render is
the same byte for byte.

    test_svf_filter_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
RATE = test_project.RATE
KEY, FUNDAMENTAL = 45, 110.0
NOTES = [[KEY, 0.0, 8.0, 1.0]]
CUTOFF, Q = 1000.0, 0.70710678
LOWPASS, HIGHPASS = 0, 1
BELL, LOW_SHELF, LOWPASS24 = 3, 5, 8
NONE, SOFT_LIMIT = 0, 4
# From 0.5 s, past the attack and the filter's settling, one second.
MEASURED = slice(RATE // 2, RATE // 2 + RATE)


def filtered(tap, factor, nonlinearity, gain=1.0):
    """The instrument through the filter, its type, cutoff, gain, resonance and switch left unconnected."""
    return {"notes": NOTES,
            "atoms": [{"name": "filter", "class": "svf_filter_atom",
                       "in_ports": ["stereo", "integer", "audio", "audio", "audio", "boolean"],
                       "out_ports": ["stereo"],
                       "members": {"internal_oversampling": factor, "nonlinearity": nonlinearity},
                       "inputs": ["source", tap, CUTOFF, gain, Q, 1.0]}],
            "output": "filter"}


def cookbook(tap, frequencies):
    """The cookbook biquad's complex response at the frequencies."""
    w0 = 2.0 * np.pi * CUTOFF / RATE
    alpha, c = np.sin(w0) / (2.0 * Q), np.cos(w0)
    if tap == LOWPASS:
        b = [(1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0]
    else:
        b = [(1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0]
    a = [1.0 + alpha, -2.0 * c, 1.0 - alpha]
    z = np.exp(-2j * np.pi * np.asarray(frequencies) / RATE)
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)


def shaped(tap, gain, frequencies):
    """The bell's, low shelf's or lowpass 24's complex response at the frequencies (factor 1)."""
    w = 2.0 * np.pi * np.asarray(frequencies) / RATE
    z = np.exp(1j * w)
    if tap != LOWPASS24:
        s = 1j * np.tan(w / 2.0) / np.tan(np.pi * CUTOFF / RATE)
        if tap == BELL:
            root = np.sqrt(gain)
            return (s * s + s * root / Q + 1.0) / (s * s + s / (root * Q) + 1.0)
        return (s * s + gain * s + gain) / (s * s + s + 1.0)
    # One stage: per frame S = x[n-1] + x[n], two sub-steps (s1, s2) <- M (s1, s2) + c S at the halved angle,
    # the output s2; two of them and the frame between.
    k = 1.0 / Q
    g = np.tan(np.pi * CUTOFF / RATE / 2.0)
    a = g / (1.0 + g * (g + k))
    feedback = (g + np.sqrt(k)) * 2.0 * a
    m = np.array([[1.0 - feedback, -2.0 * a], [2.0 * a, 1.0 - 2.0 * g * a]])
    c = np.array([a, g * a])
    step = m @ m
    drive = (np.eye(2) + m) @ c
    stage = np.array([np.linalg.solve(np.eye(2) - step / zn, drive * (1.0 + 1.0 / zn))[1] for zn in z])
    return stage * stage / z


def harmonics(channel, frequencies):
    """The Blackman-windowed phasors of the measured stretch at the frequencies (its leakage from the next
    harmonic, 110 Hz away over a second, lies far below the quietest one measured)."""
    x = channel[MEASURED]
    n = np.arange(len(x))
    window = np.blackman(len(x))
    return np.array([np.sum(window * x * np.exp(-2j * np.pi * f * n / RATE)) for f in frequencies])


class SvfFilterRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.plain = cls.render("plain", {"notes": NOTES, "output": "source"})

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def render(cls, name, graph):
        directory = pathlib.Path(cls.folder.name)
        project = directory / f"{name}.json"
        test_project.write(graph, project)
        path = test_project.render(project, directory, f"{name}.wav", engine=ENGINE, frontend=FRONTEND)
        rate, samples = test_project.read_wave(path)
        assert rate == RATE, rate
        return samples.astype(np.float64)

    def test_every_harmonic_has_the_cookbook_gain(self):
        frequencies = FUNDAMENTAL * np.arange(1, int(10000.0 / FUNDAMENTAL) + 1)
        expected = 20.0 * np.log10(np.abs(cookbook(LOWPASS, frequencies))), \
            20.0 * np.log10(np.abs(cookbook(HIGHPASS, frequencies)))
        plain = [harmonics(self.plain[:, c], frequencies) for c in range(2)]
        # The sawtooth's harmonics stand well above the render's noise up to 10 kHz.
        self.assertGreater(np.min(np.abs(plain[0])) / np.max(np.abs(plain[0])), 1e-3)
        for tap in (LOWPASS, HIGHPASS):
            for factor in (1, 2):
                for nonlinearity in (NONE, SOFT_LIMIT):
                    with self.subTest(tap=tap, factor=factor, nonlinearity=nonlinearity):
                        out = self.render(f"filter-{tap}-{factor}-{nonlinearity}", filtered(tap, factor, nonlinearity))
                        np.testing.assert_array_equal(out[:, 0], out[:, 1])
                        gain = 20.0 * np.log10(np.abs(harmonics(out[:, 0], frequencies) / plain[0]))
                        error = np.abs(gain - expected[tap])
                        tolerance = 0.01 if (factor, nonlinearity) == (1, NONE) else 0.5
                        self.assertLess(error.max(), tolerance,
                                        f"{error.max():.3f} dB at {frequencies[np.argmax(error)]:.0f} Hz")

    def test_the_bell_the_low_shelf_and_the_lowpass_24_follow_their_responses(self):
        frequencies = FUNDAMENTAL * np.arange(1, int(10000.0 / FUNDAMENTAL) + 1)
        plain = harmonics(self.plain[:, 0], frequencies)
        for tap, gain in ((BELL, 4.0), (LOW_SHELF, 3.0), (LOWPASS24, 1.0)):
            with self.subTest(tap=tap):
                out = self.render(f"shaped-{tap}", filtered(tap, 1, SOFT_LIMIT, gain))
                expected = 20.0 * np.log10(np.abs(shaped(tap, gain, frequencies)))
                measured = 20.0 * np.log10(np.abs(harmonics(out[:, 0], frequencies) / plain))
                # The lowpass 24's harmonics far down its slope sink towards the render's noise.
                heard = expected > -80.0
                error = np.abs(measured - expected)[heard]
                self.assertGreater(np.ptp(expected[heard]), 5.0)
                self.assertLess(error.max(), 0.5, f"{error.max():.3f} dB at {frequencies[heard][np.argmax(error)]:.0f} Hz")

    def test_a_second_render_is_the_same_byte_for_byte(self):
        directory = pathlib.Path(self.folder.name)
        project = directory / "again.json"
        test_project.write(filtered(LOWPASS, 2, SOFT_LIMIT), project)
        files = [test_project.render(project, directory, f"again-{k}.wav", engine=ENGINE, frontend=FRONTEND)
                 for k in range(2)]
        self.assertGreater(np.abs(test_project.read_wave(files[0])[1]).max(), 0.1)
        self.assertEqual(files[0].read_bytes(), files[1].read_bytes())


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
