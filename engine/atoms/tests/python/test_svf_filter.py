"""The state-variable filter's kernels against a plain numpy model of their recurrences.

Run by CTest with the path of the program that renders one block (SvfFilterRender.cpp), which also writes the
block's coefficients as the kernel computed them. The model runs the recurrences in float64 from a reset: per frame
one input sum S = xPrev + x, N sub-steps on it, the soft-limit hook after the first, then the type's tap. The bell
filters m x with one step and adds the band to x; the shelves damp by 1 and mix with G - 1; the two-stage slopes
run two stages per channel one frame apart, damped by sqrt(k) with a from the full k, always limited. Every kernel
(type x factor x hook x layout) follows it within 1e-5 of the block's peak.
"""
import subprocess
import sys
import unittest

import numpy as np

FRAMES = 1024
TWELVE_DB = (0, 1, 2, 4, 7)
BELL, LOW_SHELF, HIGH_SHELF = 3, 5, 6
TWO_STAGE = (8, 11, 12)


def render(value, factor, nonlinearity, channels, frames=FRAMES, seed=7):
    raw = subprocess.run([SvfFilterTest.program, str(value), str(factor), str(nonlinearity), str(channels),
                          str(frames), str(seed)], check=True, stdout=subprocess.PIPE).stdout
    values = np.frombuffer(raw, dtype=np.float32).astype(np.float64)
    signal = values[:frames * channels].reshape(frames, channels)
    coefficients = values[frames * channels:frames * (channels + 6)].reshape(6, frames)
    output = values[frames * (channels + 6):].reshape(frames, channels)
    return signal, coefficients, output


class State:
    def __init__(self, lanes):
        self.x_prev = np.zeros(lanes)
        self.s1 = np.zeros(lanes)
        self.s2 = np.zeros(lanes)
        self.gain = np.zeros(lanes)

    def step(self, total, g, k, a, steps, limited, limit):
        for step in range(steps):
            u = total - 2.0 * self.s2
            band = self.s1 + (a * u - (g + k) * 2.0 * a * self.s1)
            self.s2 = self.s2 + (g * a * u + 2.0 * a * self.s1)
            self.s1 = band
            if limited and step == 0:
                self.s1 = self.s1 * self.gain
                self.s2 = self.s2 * self.gain
                self.gain = np.maximum(0.1, 1.0 - limit * self.s1 * self.s1)


def tap(value, x, k, state):
    s1, s2 = state.s1, state.s2
    return {0: s2, 1: x - (k * s1 + s2), 2: s1, 4: x - k * s1, 7: x - 2.0 * k * s1}[value]


def model(value, factor, limited, signal, coefficients):
    g, k, a, limit, m, gain = coefficients
    frames, channels = signal.shape
    out = np.zeros_like(signal)
    if value in TWO_STAGE:
        # Lanes 0-1 the first stage of channels 0 and 1, lanes 2-3 the second.
        state = State(4)
        y_prev = np.zeros(4)
        steps = max(factor, 2)
        for n in range(frames):
            first = np.array([signal[n, 0], signal[n, 1] if channels > 1 else 0.0])
            x = np.concatenate([first, y_prev[:2]])
            k_stage = np.sqrt(k[n])
            state.step(state.x_prev + x, g[n], k_stage, a[n], steps, True, limit[n])
            y = {8: state.s2, 11: x - (k_stage * state.s1 + state.s2), 12: state.s1}[value]
            out[n] = np.tile(y[2:], 2)[:channels]
            state.x_prev = x
            y_prev = y
        return out
    state = State(channels)
    for n in range(frames):
        x = signal[n]
        if value == BELL:
            xm = m[n] * x
            state.step(state.x_prev + xm, g[n], k[n], a[n], 1, limited, limit[n])
            out[n] = x + state.s1
            state.x_prev = xm
        elif value in (LOW_SHELF, HIGH_SHELF):
            state.step(state.x_prev + x, g[n], 1.0, a[n], factor, False, 0.0)
            s1, s2 = state.s1, state.s2
            mixed = s1 + s2 if value == LOW_SHELF else s1 + (x - (s2 + s1))
            out[n] = x + (gain[n] - 1.0) * mixed
            state.x_prev = x
        else:
            state.step(state.x_prev + x, g[n], k[n], a[n], factor, limited, limit[n])
            out[n] = tap(value, x, k[n], state)
            state.x_prev = x
    return out


class SvfFilterTest(unittest.TestCase):
    program = None

    def test_every_kernel_follows_the_model(self):
        for value in TWELVE_DB + (BELL, LOW_SHELF, HIGH_SHELF) + TWO_STAGE:
            for factor in (1, 2, 3, 4):
                for nonlinearity in (0, 4):
                    for channels in (1, 2, 4):
                        with self.subTest(value=value, factor=factor, nonlinearity=nonlinearity, channels=channels):
                            signal, coefficients, output = render(value, factor, nonlinearity, channels)
                            limited = nonlinearity == 4
                            expected = model(value, factor, limited, signal, coefficients)
                            peak = np.max(np.abs(expected))
                            self.assertGreater(peak, 0.0)
                            self.assertLess(np.max(np.abs(output - expected)), 1e-5 * peak)


if __name__ == "__main__":
    SvfFilterTest.program = sys.argv.pop(1)
    unittest.main()
