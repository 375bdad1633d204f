"""The sine, the envelope follower and the slew-rate limiter against plain numpy models of their formulas:

- sine: x = int32 phase × 2^-31, y = 4 (x − |x| x), refined to 0.225 (|y| y − y) + y, the phase advanced after
  each frame by the truncation of 2^32 / 48,000 × f (−2^31 outside the int32 range), in float32 like the engine,
  so the output is equal bit for bit, per-frame and constant;
- follower: g = exp(−1 / (t × 48,000)) (0 for a time not above 0), the attack's while x² > s,
  s = g s + (1 − g) x², output √s, for 1, 2, 4 and 8 channels; numpy's exp may differ from the engine's in the last
  bits, within 1e-6 relative;
- limiter: d = |r| × float(1 / 48,000), y = max(min(x, y + d), y − d), bit for bit.

Run by CTest with the path of the program that runs the processors (SignalRender.cpp).
"""
import subprocess
import sys
import unittest

import numpy as np

RATE = 48000
PROGRAM = None


def run(arguments, columns):
    data = np.column_stack(columns).astype(np.float32)
    done = subprocess.run([PROGRAM, *arguments], input=data.tobytes(), capture_output=True, check=True)
    return np.frombuffer(done.stdout, dtype=np.float32)


def sine_model(frequency, high_quality):
    increments = (1.0 / RATE) * 2.0 ** 32 * frequency.astype(np.float64)
    inside = (increments > -2147483649.0) & (increments < 2147483648.0)
    steps = np.where(inside, np.trunc(np.where(inside, increments, 0)), -2.0 ** 31).astype(np.int64)
    phases = (np.concatenate(([0], np.cumsum(steps)[:-1])) % 2 ** 32).astype(np.uint32).view(np.int32)
    x = phases.astype(np.float32) * np.float32(2.0 ** -31)
    y = np.float32(4.0) * (x - np.abs(x) * x)
    if high_quality:
        y = np.float32(0.225) * (np.abs(y) * y - y) + y
    return y


def follower_model(x, attack, release):
    def coefficient(t):
        with np.errstate(divide="ignore"):
            g = np.exp(-1.0 / (t.astype(np.float64) * RATE)).astype(np.float32)
        return np.where(t > 0, g, np.float32(0))
    ga, gr = coefficient(attack), coefficient(release)
    s = np.zeros(x.shape[1], dtype=np.float32)
    out = np.empty_like(x)
    one = np.float32(1)
    for i in range(len(x)):
        square = x[i] * x[i]
        g = np.where(square > s, ga[i], gr[i])
        s = g * s + (one - g) * square
        out[i] = np.sqrt(np.maximum(s, 0))
    return out


def slew_model(x, rate):
    step = np.float32(1.0 / RATE)
    y = np.zeros(x.shape[1], dtype=np.float32)
    out = np.empty_like(x)
    for i in range(len(x)):
        d = np.float32(abs(rate[i])) * step
        y = np.maximum(np.minimum(x[i], y + d), y - d)
        out[i] = y
    return out


class SignalAtomsTest(unittest.TestCase):
    def test_the_sine_equals_the_model_bit_for_bit(self):
        frames = np.arange(20000)
        sweep = (20.0 * 1.0006 ** frames).astype(np.float32)
        sweep[5000:5100] = 30000.0
        for high_quality in (0, 1):
            with self.subTest(high_quality=high_quality):
                out = run(["sine", str(high_quality), "0"], [sweep])
                np.testing.assert_array_equal(out, sine_model(sweep, high_quality))
                constant = np.full(10000, 1234.5, dtype=np.float32)
                out = run(["sine", str(high_quality), "1"], [constant])
                np.testing.assert_array_equal(out, sine_model(constant, high_quality))
                quarter = run(["sine", str(high_quality), "1"], [np.full(64, 12000.0, dtype=np.float32)])
                np.testing.assert_array_equal(quarter, np.tile(np.float32([0, 1, 0, -1]), 16))

    def test_the_follower_follows_the_model_for_every_channel_count(self):
        frames = 4000
        t = np.arange(frames) / RATE
        gate = np.where(np.arange(frames) % 1500 < 500, 1.0, 0.1)
        attack = (0.0005 + 0.0005 * (np.arange(frames) % 7)).astype(np.float32)
        release = np.full(frames, 0.003, dtype=np.float32)
        release[3000:3100] = 0.0
        for channels in (1, 2, 4, 8):
            with self.subTest(channels=channels):
                x = np.column_stack([gate * (0.3 + 0.1 * c) * np.sin(2 * np.pi * 300 * t + c)
                                     for c in range(channels)]).astype(np.float32)
                out = run(["follower", str(channels)], [x, attack, release]).reshape(frames, channels)
                np.testing.assert_allclose(out, follower_model(x, attack, release), rtol=1e-6, atol=1e-9)

    def test_the_limiter_equals_the_model_bit_for_bit(self):
        frames = 3000
        rate = np.where(np.arange(frames) < 1500, 200.0, -50.0).astype(np.float32)
        for channels in (1, 2, 4, 8):
            with self.subTest(channels=channels):
                x = np.column_stack([np.sign(np.sin(2 * np.pi * (5 + c) * np.arange(frames) / RATE))
                                     for c in range(channels)]).astype(np.float32)
                out = run(["slew", str(channels)], [x, rate]).reshape(frames, channels)
                np.testing.assert_array_equal(out, slew_model(x, rate))


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
