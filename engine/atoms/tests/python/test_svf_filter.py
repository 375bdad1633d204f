"""The state-variable filter's 12 dB kernels against a plain numpy model of their recurrence.

Run by CTest with the path of the program that renders one block (SvfFilterRender.cpp), which also writes the
block's coefficients as the kernel computed them. The model runs the recurrence in float64 from a reset: per frame
one input sum S = xPrev + x, N sub-steps on it, the soft-limit hook after the first, the lowpass (s2) or highpass
(x - (k s1 + s2)) tap. Every kernel (tap x factor x hook x layout) follows it within 1e-5 of the block's peak.
"""
import subprocess
import sys
import unittest

import numpy as np

FRAMES = 1024


def render(tap, factor, nonlinearity, channels, frames=FRAMES, seed=7):
    raw = subprocess.run([SvfFilterTest.program, str(tap), str(factor), str(nonlinearity), str(channels),
                          str(frames), str(seed)], check=True, stdout=subprocess.PIPE).stdout
    values = np.frombuffer(raw, dtype=np.float32).astype(np.float64)
    signal = values[:frames * channels].reshape(frames, channels)
    g, k, a, limit = values[frames * channels:frames * (channels + 4)].reshape(4, frames)
    output = values[frames * (channels + 4):].reshape(frames, channels)
    return signal, g, k, a, limit, output


def model(tap, factor, limited, signal, g, k, a, limit):
    frames, channels = signal.shape
    x_prev = np.zeros(channels)
    s1 = np.zeros(channels)
    s2 = np.zeros(channels)
    gain = np.zeros(channels)
    out = np.zeros_like(signal)
    for n in range(frames):
        x = signal[n]
        total = x_prev + x
        for step in range(factor):
            u = total - 2.0 * s2
            band = s1 + (a[n] * u - (g[n] + k[n]) * 2.0 * a[n] * s1)
            s2 = s2 + (g[n] * a[n] * u + 2.0 * a[n] * s1)
            s1 = band
            if limited and step == 0:
                s1 = s1 * gain
                s2 = s2 * gain
                gain = np.maximum(0.1, 1.0 - limit[n] * s1 * s1)
        out[n] = s2 if tap == 0 else x - (k[n] * s1 + s2)
        x_prev = x
    return out


class SvfFilterTest(unittest.TestCase):
    program = None

    def test_every_kernel_follows_the_model(self):
        for tap in (0, 1):
            for factor in (1, 2, 3, 4):
                for nonlinearity in (0, 4):
                    for channels in (1, 2, 4):
                        with self.subTest(tap=tap, factor=factor, nonlinearity=nonlinearity, channels=channels):
                            signal, g, k, a, limit, output = render(tap, factor, nonlinearity, channels)
                            expected = model(tap, factor, nonlinearity == 4, signal, g, k, a, limit)
                            peak = np.max(np.abs(expected))
                            self.assertGreater(peak, 0.0)
                            self.assertLess(np.max(np.abs(output - expected)), 1e-5 * peak)


if __name__ == "__main__":
    SvfFilterTest.program = sys.argv.pop(1)
    unittest.main()
