#!/usr/bin/env python3
"""The filter atoms in a rendered project: one note held over the render, a 220 Hz sawtooth of the classic
oscillator per voice through a filter atom, the voice sum and the device's output, the track at 0 dB, rendered to
float32 by the engine through the scripted front end. The allpass (37 samples, g 0.6) and the nested allpass
equal their recursions run on the render without them, and keep every harmonic's magnitude; the moving average
of 32 samples equals the sliding mean of that render; the biquad coefficients of a 1 kHz low pass (Q 0.707) into
the biquad filter scale every harmonic as those coefficients' response does.

    test_filter_atoms_render.py ENGINE FRONTEND"""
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
PITCH = 57.0  # 220 Hz


def seconds_for(samples):
    """A delay time that truncates to the samples at the render's rate."""
    return (samples + 0.5) / RATE


def filter_graph(atom=None):
    """One held note; its voice's sawtooth at a constant pitch, through the atom when given, summed over the
    voices."""
    oscillator = {"name": "saw", "class": "surge_classic_oscillator_atom",
                  "in_ports": ["audio"] * 7 + ["integer", "trigger"], "out_ports": ["stereo"],
                  "inputs": [PITCH, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, 0.0], "polyphonic": True}
    atoms = [oscillator]
    if atom is not None:
        atoms.append(dict(atom, name="filter", out_ports=["stereo"], polyphonic=True))
    atoms.append({"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                  "inputs": [atoms[-1]["name"]], "polyphonic": True})
    return {"notes": [[60, 0.0, 8.0, 1.0]], "atoms": atoms, "output": "sum"}


def rendered(graph, folder, name):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(graph, project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples


def delayed(line, d, start, stop):
    """line[start - d : stop - d], zeros before the line's start."""
    out = np.zeros(stop - start)
    if stop - d <= 0:
        return out
    first = max(start - d, 0)
    out[first - (start - d):] = line[first:stop - d]
    return out


def allpass(x, d, g):
    """v[k] = x[k] - g v[k-d], y[k] = g v[k] + v[k-d], computed d samples at a time."""
    v = np.zeros(len(x))
    y = np.zeros(len(x))
    for start in range(0, len(x), d):
        stop = min(start + d, len(x))
        m = delayed(v, d, start, stop)
        v[start:stop] = x[start:stop] - g * m
        y[start:stop] = g * v[start:stop] + m
    return y


def nested_allpass(x, d1, d2, g1, g2):
    """The outer allpass (g1, d1) whose delay element is the inner allpass (g2, d2) followed by d1."""
    a = np.zeros(len(x))
    u = np.zeros(len(x))
    y = np.zeros(len(x))
    step = min(d1, d2)
    for start in range(0, len(x), step):
        stop = min(start + step, len(x))
        ma = delayed(a, d1, start, stop)
        mb = delayed(u, d2, start, stop)
        v = x[start:stop] - g1 * ma
        y[start:stop] = g1 * v + ma
        u[start:stop] = v - g2 * mb
        a[start:stop] = g2 * u[start:stop] + mb
    return y


def harmonic_magnitudes(x, count=20):
    """The magnitudes of the first harmonics of 220 Hz over a whole number of periods from the render's second
    half, in dB."""
    period = RATE / 220.0
    periods = int((len(x) // 2) / period)
    length = int(round(periods * period))
    segment = x[len(x) - length:]
    spectrum = np.abs(np.fft.rfft(segment * np.hanning(length)))
    bins = [int(round(h * 220.0 * length / RATE)) for h in range(1, count + 1)]
    return 20.0 * np.log10(np.maximum(spectrum[bins], 1e-30))


class FilterAtomsRenderTest(unittest.TestCase):
    dry = None

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            cls.dry = rendered(filter_graph(), folder, "dry").astype(np.float64)

    def wet(self, atom):
        with tempfile.TemporaryDirectory() as folder:
            samples = rendered(filter_graph(atom), folder, "wet").astype(np.float64)
        self.assertEqual(samples.shape, self.dry.shape)
        np.testing.assert_array_equal(samples[:, 0], samples[:, 1])
        return samples[:, 0]

    def test_the_dry_render_is_a_held_sawtooth(self):
        x = self.dry
        np.testing.assert_array_equal(x[:, 0], x[:, 1])
        falls = np.count_nonzero((x[:-1, 0] > 0) & (x[1:, 0] <= 0))
        self.assertAlmostEqual(falls, 220 * len(x) / RATE, delta=2)

    def test_the_allpass(self):
        atom = {"class": "allpass_filter_atom", "in_ports": ["stereo", "audio", "audio"],
                "inputs": ["saw", seconds_for(37), 0.6]}
        wet = self.wet(atom)
        expected = allpass(self.dry[:, 0], 37, 0.6)
        self.assertLess(np.abs(wet - expected).max(), 1e-5)
        np.testing.assert_allclose(harmonic_magnitudes(wet), harmonic_magnitudes(self.dry[:, 0]), atol=0.05)

    def test_the_nested_allpass(self):
        atom = {"class": "nested_allpass_filter_atom", "in_ports": ["stereo", "audio", "audio", "audio", "audio"],
                "inputs": ["saw", seconds_for(37), seconds_for(11), 0.6, -0.4]}
        wet = self.wet(atom)
        expected = nested_allpass(self.dry[:, 0], 37, 11, 0.6, -0.4)
        self.assertLess(np.abs(wet - expected).max(), 1e-5)
        np.testing.assert_allclose(harmonic_magnitudes(wet), harmonic_magnitudes(self.dry[:, 0]), atol=0.05)

    def test_the_moving_average(self):
        atom = {"class": "moving_average_filter_atom", "in_ports": ["stereo"], "inputs": ["saw"],
                "members": {"length_in_samples_at_44khz": 32}}
        wet = self.wet(atom)
        x = self.dry[:, 0]
        sums = np.convolve(x, np.ones(32))[:len(x)]
        self.assertLess(np.abs(wet[32:] - sums[32:] / 32).max(), 1e-5)

    def test_the_biquad_coefficients_into_the_biquad_filter(self):
        coefficients = {"name": "coefficients", "class": "biquad_coefficient_atom",
                        "in_ports": ["integer", "audio", "audio", "audio"], "out_ports": ["biquad"],
                        "inputs": [0, 1000.0, 1.0, 0.707], "polyphonic": True}
        graph = filter_graph({"class": "biquad_filter_atom", "in_ports": ["stereo", "biquad"],
                              "inputs": ["saw", "coefficients"]})
        graph["atoms"].insert(1, coefficients)
        with tempfile.TemporaryDirectory() as folder:
            wet = rendered(graph, folder, "wet").astype(np.float64)[:, 0]
        # The cookbook's low pass.
        w0 = 2.0 * np.pi * 1000.0 / RATE
        alpha = np.sin(w0) / (2.0 * 0.707)
        b = np.array([(1.0 - np.cos(w0)) / 2.0, 1.0 - np.cos(w0), (1.0 - np.cos(w0)) / 2.0])
        a = np.array([1.0 + alpha, -2.0 * np.cos(w0), 1.0 - alpha])
        count = 12
        z = np.exp(-1j * 2.0 * np.pi * 220.0 * np.arange(1, count + 1) / RATE)
        response = np.abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z))
        ratio = harmonic_magnitudes(wet, count) - harmonic_magnitudes(self.dry[:, 0], count)
        np.testing.assert_allclose(ratio, 20.0 * np.log10(response), atol=0.1)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
