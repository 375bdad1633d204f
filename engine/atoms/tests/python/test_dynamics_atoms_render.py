#!/usr/bin/env python3
"""The dynamics atoms in a rendered project: one note held over the render, a sawtooth of the classic oscillator
per voice, the voice sum and the device's output, the track at 0 dB, rendered to float32 by the engine through the
scripted front end. The sawtooth's level, followed by the gain detector and converted to decibels, through the
dynamics gain computer equals the computer's curve applied to the render of the level alone; the feedback
compressor's output equals its loop run on the render of the dry sawtooth.

    test_dynamics_atoms_render.py ENGINE FRONTEND"""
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
LINEAR, DECIBEL = 0, 1
# The gain computer's settings: lower threshold, slope and knee, upper threshold, slope and knee.
CURVE = (-30.0, 0.5, 3.0, -12.0, 0.5, 6.0)
# The compressor's threshold, amount, attack and release.
COMPRESSOR = (0.2, 1.0, 0.005, 0.05)


def saw():
    """The sawtooth at a constant pitch (shape 0, widths 0.5, one unison voice, phases drawn alike in every
    render)."""
    return {"name": "saw", "class": "surge_classic_oscillator_atom",
            "in_ports": ["audio"] * 7 + ["integer", "trigger"], "out_ports": ["stereo"],
            "inputs": [45.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, 0.0], "polyphonic": True}


def graph(atoms, kind):
    """One held note, the sawtooth, then the atoms, summed over the voices."""
    chain = [saw()] + [dict(atom, polyphonic=True) for atom in atoms]
    chain.append({"name": "sum", "class": "audio_voice_sum_atom", "in_ports": [kind], "out_ports": [kind],
                  "inputs": [chain[-1]["name"]], "polyphonic": True})
    return {"notes": [[60, 0.0, 8.0, 1.0]], "atoms": chain, "output": "sum"}


def level_atoms():
    """The gain detector (attack 5 ms, release 100 ms, peak) and the conversion of its level to decibels."""
    return [{"name": "detector", "class": "gain_detector_atom", "in_ports": ["stereo", "audio", "audio", "integer"],
             "out_ports": ["audio"], "inputs": ["saw", 0.005, 0.1, 0]},
            {"name": "decibels", "class": "domain_converter_atom", "in_ports": ["audio"], "out_ports": ["audio"],
             "inputs": ["detector"], "members": {"source_domain": LINEAR, "destination_domain": DECIBEL}}]


def rendered(chain, folder, name):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(chain, project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples.astype(np.float64)


def knee(d, w):
    """The soft knee: 0 below -w, (d + w)^2 / (4 w) inside, d above; max(d, 0) for w <= 0."""
    if w <= 0:
        return np.maximum(d, 0.0)
    return np.where(d <= -w, 0.0, np.where(d >= w, d, (d + w) ** 2 / (4.0 * w)))


def curve(x):
    t_lo, s_lo, k_lo, t_hi, s_hi, k_hi = CURVE
    g = s_lo * knee(t_lo - x, k_lo) - s_hi * knee(x - t_hi, k_hi)
    return 10.0 ** (g / 20.0)


def compressor(x):
    """The feedback compressor's loop on stereo frames: per frame the gain outport shows t, the detector sees
    e = t (|L| + |R|) / 2, the target is g = k h / max(e, h) + 1 - k, t moves towards it with the attack
    coefficient 0.1^(1 / (rate T)) while t > g, else the release one, and the output is x t^2."""
    h, k, attack, release = COMPRESSOR

    def coefficient(time):
        frames = float(np.float32(RATE * time))
        return float(np.float32(float(np.float32(0.1)) ** (1.0 / frames))) if frames else 0.0

    a, r = coefficient(attack), coefficient(release)
    out = np.empty_like(x)
    t = 1.0
    for frame, (left, right) in enumerate(x):
        e = t * (abs(left) + abs(right)) * 0.5
        g = k * h / max(e, h, 1e-30) + 1.0 - k
        c = a if t > g else r
        t = c * t + (1.0 - c) * g
        out[frame] = (left * t * t, right * t * t)
    return out


class DynamicsAtomsRenderTest(unittest.TestCase):
    def test_the_gain_computer_applies_its_curve_to_the_detected_level(self):
        atoms = level_atoms()
        computer = {"name": "computer", "class": "dynamics_gain_computer_atom", "in_ports": ["audio"] * 7,
                    "out_ports": ["audio"], "inputs": ["decibels", *CURVE]}
        with tempfile.TemporaryDirectory() as folder:
            level = rendered(graph(atoms, "audio"), folder, "level")[:, 0]
            gain = rendered(graph(atoms + [computer], "audio"), folder, "gain")[:, 0]
        self.assertEqual(level.shape, gain.shape)
        # The level sits on both sides of the curve's thresholds: the gain both rises and falls from 1.
        self.assertLess(level.min(), CURVE[0])
        self.assertGreater(level.max(), CURVE[3])
        expected = curve(level)
        self.assertLess(expected.min(), 0.9)
        self.assertGreater(expected.max(), 1.1)
        error = np.abs(gain - expected) / expected
        self.assertLess(error.max(), 1e-5, f"worst at frame {error.argmax()}")

    def test_the_feedback_compressor_runs_its_loop_on_the_signal(self):
        atom = {"name": "compressor", "class": "feedback_compressor_atom", "in_ports": ["stereo"] + ["audio"] * 6,
                "out_ports": ["stereo", "audio"],
                "inputs": ["saw", COMPRESSOR[0], COMPRESSOR[1], 0.0, 0.0, COMPRESSOR[2], COMPRESSOR[3]]}
        with tempfile.TemporaryDirectory() as folder:
            dry = rendered(graph([], "stereo"), folder, "dry")
            wet = rendered(graph([atom], "stereo"), folder, "wet")
        self.assertEqual(dry.shape, wet.shape)
        expected = compressor(dry)
        # Once settled the gain holds the saw well below its dry level.
        settled = len(dry) // 2
        self.assertLess(np.abs(expected[settled:]).max(), 0.75 * np.abs(dry[settled:]).max())
        error = np.abs(wet - expected)
        self.assertLess(error.max(), 1e-5, f"worst at frame {np.unravel_index(error.argmax(), error.shape)}")


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
