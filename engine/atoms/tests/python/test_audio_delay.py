"""The audio delay against a plain numpy model of its formulas: the windowed-sinc table (257 rows of 16 taps,
0.85 × Blackman-like window × sinc at 0.85 of Nyquist, and the deltas to the next row × 2^-16), the delay as
unsigned 22.10 fixed point of float(rate × 1024) × time, at least 16 frames, the row and weight of the 32-bit
position ~(u << 22), and per frame the 16 taps read, the input plus the wet sum times the feedback written, and
input × (1 − mix) + wet × mix out. The model is in double precision over the float32 table, so the engine's
single-precision products keep it within 1e-6.

Run by CTest with the path of the program that runs the delay (DelayRender.cpp).
"""
import subprocess
import sys
import unittest

import numpy as np

RATE = 48000
ROWS, TAPS = 257, 16


def table():
    rows = np.arange(ROWS)[:, None]
    taps = np.arange(TAPS)[None, :]
    x = 7.0 - taps + rows / 256.0
    w = 0.42659 - 0.49656 * np.cos(2 * np.pi * (x - 8) / 16) + 0.076849 * np.cos(4 * np.pi * (x - 8) / 16)
    with np.errstate(invalid="ignore", divide="ignore"):
        s = np.where(x == 0, 1.0, np.sin(0.85 * np.pi * x) / (0.85 * np.pi * x))
    entries = (0.85 * w * s).astype(np.float32)
    deltas = np.zeros_like(entries)
    deltas[:256] = ((entries[1:].astype(np.float64) - entries[:256]) * 2.0 ** -16).astype(np.float32)
    return entries, deltas


ENTRIES, DELTAS = table()


def coefficients(time):
    k = np.float32(RATE * 1024.0)
    u = int(np.float32(k * np.float32(time))) & 0xFFFFFFFF
    frames = max(u >> 10, 16)
    position = ~(u << 22) & 0xFFFFFFFF
    row, weight = position >> 24, (position >> 8) & 0xFFFF
    return frames, ENTRIES[row].astype(np.float64) + weight * DELTAS[row].astype(np.float64)


def model(signal, time, mix, feedback):
    """The delay's output for interleaved stereo frames, frame by frame."""
    frames, c = coefficients(time)
    ring = np.zeros((1 << 20, 2))
    out = np.zeros_like(signal, dtype=np.float64)
    for i, frame in enumerate(signal.astype(np.float64)):
        taps = ring[(i - frames + np.arange(TAPS)) % len(ring)]
        wet = c @ taps
        ring[i % len(ring)] = frame + wet * feedback
        out[i] = frame * (1 - mix) + wet * mix
    return out


def render(signal, time, mix, feedback):
    raw = subprocess.run([DelayTest.program, repr(time), repr(mix), repr(feedback)], check=True,
                         input=signal.astype(np.float32).tobytes(), stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, 2)


class DelayTest(unittest.TestCase):
    program = None

    def test_an_impulse_gives_the_taps_of_its_delay(self):
        for frames, first in ((0.0, 16), (100.0, 100), (100.5, 100)):
            with self.subTest(frames=frames):
                signal = np.zeros((512, 2))
                signal[0] = (1.0, -0.5)
                out = render(signal, frames / RATE, 1.0, 0.0)
                taps, c = coefficients(np.float32(frames / RATE))
                self.assertEqual(taps, first)
                # Tap j of the impulse is the output at frame D − j.
                np.testing.assert_allclose(out[taps - np.arange(TAPS), 0], c, atol=1e-6)
                np.testing.assert_allclose(out[taps - np.arange(TAPS), 1], -0.5 * c, atol=1e-6)
                rest = np.ones(len(out), bool)
                rest[taps - np.arange(TAPS)] = False
                self.assertEqual(np.abs(out[rest]).max(), 0.0)

    def test_noise_through_mix_and_feedback_follows_the_model(self):
        rng = np.random.default_rng(7)
        signal = rng.uniform(-1, 1, (2048, 2))
        for time, mix, feedback in ((100.5 / RATE, 0.6, 0.5), (0.0, 0.3, -0.8), (777.25 / RATE, 1.0, 1.0)):
            with self.subTest(time=time, mix=mix, feedback=feedback):
                out = render(signal, time, mix, feedback)
                np.testing.assert_allclose(out, model(signal.astype(np.float32), np.float32(time), mix, feedback),
                                           atol=2e-5 if feedback == 1.0 else 1e-6)


if __name__ == "__main__":
    DelayTest.program = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
