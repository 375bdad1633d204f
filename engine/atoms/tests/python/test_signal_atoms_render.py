#!/usr/bin/env python3
"""The sine, the frequency shifter, the envelope follower, the slew-rate limiter and the noise in a device, end to
end: projects from the test-project writer (scripts/demo/test_project.py) rendered by the engine and the scripted
front end over TCP to float32 WAVE files, against numpy models of their formulas.

- A sine whose frequency comes from a constant atom (1,000 Hz) has the model's harmonic levels within 0.5 dB, in
  both formulas; editing "high_quality" between renders changes them.
- The same sine through the shifter at +100 Hz peaks at 1,100 Hz.
- The sine's envelope settles within 1 % of the model follower's.
- A limiter moves by r / rate per frame where its input outruns it, and holds a constant 1.
- Noise is flat within 1 dB per octave band from 100 Hz.
- A render that holds no free-running state repeats byte for byte. The sine's phase and the noise's sequence run
  on from the blocks the engine processes before a render starts, which vary, so only their spectra are compared.

    test_signal_atoms_render.py ENGINE FRONTEND
"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
RATE = test_project.RATE
FREQUENCY = 1000.0


def sine_atoms(high_quality):
    return [{"name": "frequency", "class": "constant_value_atom", "out_ports": ["audio"],
             "members": {"constant_value": FREQUENCY}},
            {"name": "sine", "class": "sine_oscillator_atom", "in_ports": ["audio"], "out_ports": ["stereo"],
             "members": {"high_quality": high_quality}, "inputs": ["frequency"]}]


def graph(atoms, output):
    return {"source": "none", "atoms": atoms, "output": output}


def sine_model(frames, high_quality):
    """The sine's formulas in float32 from phase 0 at a constant 1,000 Hz."""
    increment = np.int64(np.trunc((1.0 / RATE) * 2.0 ** 32 * np.float64(np.float32(FREQUENCY))))
    phase = ((np.arange(frames, dtype=np.int64) * increment) % 2 ** 32).astype(np.uint32).view(np.int32)
    x = phase.astype(np.float32) * np.float32(2.0 ** -31)
    y = np.float32(4.0) * (x - np.abs(x) * x)
    if high_quality:
        y = np.float32(0.225) * (np.abs(y) * y - y) + y
    return y


def levels(x, harmonics):
    """dB levels of the harmonics of 1,000 Hz in x, from a Blackman-Harris window's peaks."""
    n = len(x)
    k = np.arange(n) / n
    window = 0.35875 - 0.48829 * np.cos(2 * np.pi * k) + 0.14128 * np.cos(4 * np.pi * k) - 0.01168 * np.cos(6 * np.pi * k)
    spectrum = np.abs(np.fft.rfft(x * window)) / window.sum() * 2
    bin_hz = RATE / n
    return [20 * np.log10(spectrum[int(round(h * FREQUENCY / bin_hz)) - 4:int(round(h * FREQUENCY / bin_hz)) + 5].max())
            for h in harmonics]


def follower_model(x, attack, release):
    g_a, g_r = np.exp(-1.0 / (attack * RATE)), np.exp(-1.0 / (release * RATE))
    s, out = 0.0, np.empty(len(x))
    for i, v in enumerate(x.astype(np.float64) ** 2):
        g = g_a if v > s else g_r
        s = g * s + (1 - g) * v
        out[i] = np.sqrt(s)
    return out


class SignalAtomsRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def render(self, name, graph_, same_channels=True, repeats=False):
        rate, samples = test_project.render_graph(graph_, self.folder.name, name, 2 if repeats else 1, ENGINE,
                                                  FRONTEND)
        self.assertEqual(rate, RATE)
        if same_channels:
            np.testing.assert_array_equal(samples[:, 0], samples[:, 1])
        return samples[:, 0].astype(np.float64)

    def test_the_sine_has_the_models_harmonics_and_high_quality_changes_them(self):
        harmonics = [1, 3, 5, 7]
        measured = {}
        for high_quality in (False, True):
            with self.subTest(high_quality=high_quality):
                out = self.render(f"sine-{high_quality}", graph(sine_atoms(high_quality), "sine"))
                measured[high_quality] = levels(out, harmonics)
                model = levels(sine_model(len(out), high_quality).astype(np.float64), harmonics)
                np.testing.assert_allclose(measured[high_quality], model, atol=0.5)
        # The refinement lowers the third harmonic by far more than the tolerance.
        self.assertGreater(measured[False][1] - measured[True][1], 10.0)

    def test_the_shifter_moves_the_sine_up_by_100_hz(self):
        atoms = sine_atoms(True) + [{"name": "shift", "class": "frequency_shifter_atom",
                                     "in_ports": ["stereo", "audio"], "out_ports": ["stereo"],
                                     "inputs": ["sine", 100.0]}]
        out = self.render("shifter", graph(atoms, "shift"))
        tail = out[len(out) // 4:]
        spectrum = np.abs(np.fft.rfft(tail * np.hanning(len(tail))))
        self.assertAlmostEqual(np.argmax(spectrum) * RATE / len(tail), 1100.0, delta=2.0)

    def test_the_followers_envelope_of_the_sine_settles_at_the_models(self):
        atoms = sine_atoms(False) + [{"name": "follow", "class": "envelope_follower_atom",
                                      "in_ports": ["stereo", "audio", "audio"], "out_ports": ["stereo"],
                                      "inputs": ["sine", 0.01, 0.1]}]
        out = self.render("follower", graph(atoms, "follow"))
        model = follower_model(sine_model(len(out), False), 0.01, 0.1)
        settled = slice(len(out) // 2, None)
        self.assertAlmostEqual(out[settled].mean() / model[settled].mean(), 1.0, delta=0.01)

    def test_a_limiter_moves_by_the_rate_per_frame_where_its_input_outruns_it(self):
        # A render starts after the transport's stop, so a constant input is met at once (the jump after stop);
        # a 2 Hz sine outruns a rate of 2 per second, and there the output moves by exactly r / rate per frame.
        rate = 2.0
        atoms = [{"name": "frequency", "class": "constant_value_atom", "out_ports": ["audio"],
                  "members": {"constant_value": 2.0}},
                 {"name": "sine", "class": "sine_oscillator_atom", "in_ports": ["audio"], "out_ports": ["stereo"],
                  "inputs": ["frequency"]},
                 {"name": "limit", "class": "slew_rate_atom", "in_ports": ["stereo", "audio"],
                  "out_ports": ["stereo"], "inputs": ["sine", rate]},
                 {"name": "held", "class": "slew_rate_atom", "in_ports": ["stereo", "audio"],
                  "out_ports": ["stereo"], "inputs": [1.0, rate]}]
        out = self.render("limiter", graph(atoms, "limit"))
        steps = np.abs(np.diff(out))
        limited = np.isclose(steps, rate / RATE, rtol=1e-3)
        self.assertGreater(limited.mean(), 0.9)
        self.assertLessEqual(steps.max(), rate / RATE * (1 + 1e-3))
        held = self.render("limiter-held", graph(atoms, "held"), repeats=True)
        self.assertTrue((held == 1.0).all())

    def test_noise_is_flat_per_octave_band(self):
        from scipy import signal
        atoms = [{"name": "noise", "class": "noise_atom", "out_ports": ["stereo"]}]
        out = self.render("noise", graph(atoms, "noise"), same_channels=False)
        self.assertLessEqual(np.abs(out).max(), 1.0)
        frequencies, power = signal.welch(out, RATE, nperseg=4096)
        bands = [power[(frequencies >= low) & (frequencies < 2 * low)].mean() for low in 100 * 2 ** np.arange(7)]
        db = 10 * np.log10(np.array(bands) / np.mean(bands))
        self.assertLess(np.abs(db).max(), 1.0, db)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
