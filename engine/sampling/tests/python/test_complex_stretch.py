"""The complex worker's quadrature filter against numpy and scipy models.

Run by CTest with the path of the program that writes the filter's taps and its reads. The taps are 2 / (pi n)
times a window that passes the tabled values; the quadrature read of a sine is the table's interpolation of the
taps' convolution, and the Hilbert transform scipy.signal.hilbert gives, to within the ripple the window itself
leaves (under 1 % at 1 kHz): 90 degrees from the sine, at its magnitude.
"""
import subprocess
import sys
import unittest

import numpy as np
from scipy import signal

from test_time_stretch_workers import table_coefficients

WINDOW = {1: 0.999997, 3: 0.999972, 51: 0.991826, 101: 0.967788, 151: 0.927418, 201: 0.869909, 255: 0.787145,
          -257: 0.783643}


def run(program, *arguments):
    output = subprocess.run([program, *map(str, arguments)], check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(output, dtype=np.float32).astype(np.float64)


class ComplexStretchTest(unittest.TestCase):
    program = None

    def test_the_taps_are_the_windowed_hilbert_kernel(self):
        taps = run(self.program, "taps")
        self.assertEqual(len(taps), 513)
        n = np.arange(513) - 257
        self.assertTrue(np.all(taps[n % 2 == 0] == 0.0))
        for distance, value in WINDOW.items():
            for m in {distance, -distance} if distance != -257 else {distance}:
                window = taps[m + 257] * np.pi * m / 2
                self.assertAlmostEqual(window, value, delta=1e-6, msg=f"n = {m}")
        odd = n[n % 2 != 0]
        window = taps[odd + 257] * np.pi * odd / 2
        for m in range(1, 256, 2):
            self.assertAlmostEqual(taps[m + 257] * m, -taps[-m + 257] * m, delta=1e-7, msg=f"symmetric at {m}")
        halves = window[odd > 0]
        self.assertTrue(np.all(np.diff(halves) <= 0), "falls from the centre")

    def test_the_quadrature_read_is_the_hilbert_transform_of_a_sine(self):
        taps = run(self.program, "taps")
        for hertz in (1000, 4000):
            reads = run(self.program, "sine", hertz).reshape(-1, 2)
            j = np.arange(40000)
            source = (0.5 * np.sin(2 * np.pi * hertz * j / 48000)).astype(np.float32).astype(np.float64)
            filtered = np.convolve(source, taps)[:len(source)]
            analytic = signal.hilbert(source)
            step = int(np.float64(3.37) * 2 ** 32)
            worst_model = worst_hilbert = worst_angle = 0.0
            for n in range(len(reads)):
                position = (8000 << 32) + n * step
                i = position >> 32
                c = table_coefficients(position & 0xFFFFFFFF)
                model = np.dot(c, filtered[i + 250:i + 266])
                worst_model = max(worst_model, abs(reads[n, 1] - model))
                expected = np.dot(c, analytic[i - 7:i + 9])
                worst_hilbert = max(worst_hilbert, abs(reads[n, 1] - expected.imag))
                turned = (reads[n, 0] + 1j * reads[n, 1]) / expected
                worst_angle = max(worst_angle, abs(np.angle(turned)), abs(abs(turned) - 1))
            self.assertLess(worst_model, 1e-5, f"{hertz} Hz against the taps")
            self.assertLess(worst_hilbert, 0.5 * 1.2e-2, f"{hertz} Hz against scipy")
            self.assertLess(worst_angle, 1.2e-2, f"{hertz} Hz: 90 degrees, unit magnitude")


if __name__ == "__main__":
    ComplexStretchTest.program = sys.argv.pop(1)
    unittest.main()
