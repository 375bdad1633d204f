"""The time-stretch workers and the halfband decimator against numpy and scipy models.

Run by CTest with the path of the program that writes their output. The interpolated read must be the 16-tap
windowed sinc of the table's formula at every position within 1e-5; a 44.1 kHz sine played raw in a 48 kHz engine
keeps its frequency, "repitch" at twice the tempo doubles it; the decimator's sections are the first-order allpass
cascades whose responses scipy.signal.freqz gives.
"""
import subprocess
import sys
import unittest

import numpy as np
from scipy import signal

FRAMES = 8192


def run(program, *arguments):
    output = subprocess.run([program, *map(str, arguments)], check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(output, dtype=np.float32).astype(np.float64)


def kernel(t):
    u = 0.85 * t
    return 0.85 * np.sinc(u) * (0.42659 + 0.49656 * np.cos(np.pi * t / 8) + 0.076849 * np.cos(np.pi * t / 4))


def table_coefficients(fraction):
    """The coefficients the table gives for a 32-bit fraction: row by the top 8 bits, 16 bits between rows."""
    phase = fraction >> 24
    fine = (fraction >> 8) & 0xFFFF
    k = np.arange(16)
    row = kernel(7 - k + phase / 256).astype(np.float32).astype(np.float64)
    following = kernel(7 - k + (phase + 1) / 256).astype(np.float32).astype(np.float64)
    return row + fine * (following - row) / 65536


def peak_hertz(frames, rate):
    window = np.hanning(len(frames))
    spectrum = np.abs(np.fft.rfft(frames * window))
    bin_index = int(np.argmax(spectrum))
    # Parabolic interpolation between the bins around the peak.
    a, b, c = np.log(spectrum[bin_index - 1:bin_index + 2])
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (bin_index + offset) * rate / len(frames)


class TimeStretchWorkersTest(unittest.TestCase):
    program = None

    def test_the_interpolated_read_is_the_tables_windowed_sinc(self):
        step = 0.7
        out = run(self.program, "raw", 33600, 48000, step, "noise")
        source = run(self.program, "noise")
        fixed = int(np.float32(step) * np.float64(2 ** 32))
        worst = 0.0
        for n in range(16, FRAMES):
            position = n * fixed
            i = position >> 32
            expected = np.dot(table_coefficients(position & 0xFFFFFFFF), source[i - 7:i + 9])
            worst = max(worst, abs(out[n] - expected))
        self.assertLess(worst, 1e-5)

    def test_a_sine_keeps_its_frequency_across_rates(self):
        out = run(self.program, "raw", 44100, 48000, 44100 / 48000, "sine", 1000)
        self.assertAlmostEqual(peak_hertz(out[1024:], 48000), 1000.0, delta=0.5)

    def test_repitch_at_twice_the_tempo_doubles_the_pitch(self):
        out = run(self.program, "repitch", 48000, 48000, 2.0, "sine", 1000)
        self.assertAlmostEqual(peak_hertz(out[1024:], 48000), 2000.0, delta=0.5)

    def test_the_decimator_sections_are_the_allpass_cascades(self):
        response = run(self.program, "decimator").reshape(-1, 4)
        coefficients = {0: [0.0358327888, 0.272040129, 0.572057188, 0.827124774],
                        2: [0.13409014, 0.42432487, 0.706292152, 0.941503108]}
        for lane, sections in coefficients.items():
            b, a = np.array([1.0]), np.array([1.0])
            for c in sections:
                # y = c (x - y[-1]) + x[-1]: (c + z^-1) / (1 + c z^-1)
                b = np.convolve(b, [c, 1.0])
                a = np.convolve(a, [1.0, c])
            frequencies, expected = signal.freqz(b, a, worN=64)
            measured = np.array([np.sum(response[:, lane] * np.exp(-1j * w * np.arange(len(response))))
                                 for w in frequencies])
            self.assertLess(np.max(np.abs(measured - expected)), 1e-5, f"lane {lane}")
            self.assertTrue(np.allclose(response[:, lane + 1], response[:, lane]))


if __name__ == "__main__":
    TimeStretchWorkersTest.program = sys.argv.pop(1)
    unittest.main()
