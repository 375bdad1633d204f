"""The windowed-sinc tables (the 16-tap interpolation table and the super oscillator's 12-tap table) against
numpy's evaluation of their formulas.

Run by CTest with the path of the program that writes the tables. Coefficients are computed in double precision
and rounded to float; the engine's and numpy's sine and cosine may differ in the last double bit, which may move
a rounded coefficient by one float ulp, and no more. The row differences are checked bit for bit, in single
precision, from the engine's own coefficients.
"""
import subprocess
import sys
import unittest

import numpy as np

ROWS = 257

# name: (taps, cutoff in single precision, the window's three coefficients)
SHAPES = {
    "interpolation": (16, 0.85, (0.42659, 0.49656, 0.076849)),
    "oscillator": (12, 0.91, (0.42, 0.5, 0.08)),
}


def expected_coefficients(taps_count, cutoff, window_coefficients):
    cutoff = float(np.float32(cutoff))
    a0, a1, a2 = window_coefficients
    half = taps_count // 2
    rows = np.arange(ROWS, dtype=np.float64)[:, None]
    taps = np.arange(taps_count, dtype=np.float64)[None, :]
    x = (half - 1.0 - taps) + rows * (1.0 / 256.0)
    y = x - half
    window = a0 - a1 * np.cos(2.0 * np.pi * y / taps_count) + a2 * np.cos(4.0 * np.pi * y / taps_count)
    argument = cutoff * x
    angle = np.pi * argument
    with np.errstate(invalid="ignore", divide="ignore"):
        sinc = np.where(argument == 0.0, 1.0, np.sin(angle) / angle)
    return ((window * cutoff) * sinc).astype(np.float32)


def ulp_distance(a, b):
    """Distance in float steps between float32 arrays of one sign each."""
    ai = a.view(np.int32).astype(np.int64)
    bi = b.view(np.int32).astype(np.int64)
    ai = np.where(ai < 0, -(ai & 0x7FFFFFFF), ai)
    bi = np.where(bi < 0, -(bi & 0x7FFFFFFF), bi)
    return np.abs(ai - bi)


class WindowedSincTableTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        cls.tables = {}
        for name, (taps, _, _) in SHAPES.items():
            raw = subprocess.run([cls.program, name], check=True, stdout=subprocess.PIPE).stdout
            cls.tables[name] = np.frombuffer(raw, dtype=np.float32).reshape(ROWS, 2 * taps)

    def test_coefficients_match_numpy_within_one_float_step(self):
        for name, (taps, cutoff, window) in SHAPES.items():
            with self.subTest(name):
                coefficients = self.tables[name][:, :taps]
                distance = ulp_distance(coefficients, expected_coefficients(taps, cutoff, window))
                worst = np.unravel_index(distance.argmax(), distance.shape)
                self.assertLessEqual(int(distance.max()), 1, f"worst at {worst}")

    def test_differences_are_the_next_row_minus_this_one_in_single_precision(self):
        for name, (taps, _, _) in SHAPES.items():
            with self.subTest(name):
                table = self.tables[name]
                coefficients = table[:, :taps]
                differences = (coefficients[1:] - coefficients[:-1]) * np.float32(2.0 ** -16)
                self.assertEqual(differences.dtype, np.float32)
                np.testing.assert_array_equal(table[:-1, taps:].view(np.uint32), differences.view(np.uint32))
                np.testing.assert_array_equal(table[-1, taps:], np.zeros(taps, dtype=np.float32))


if __name__ == "__main__":
    WindowedSincTableTest.program = sys.argv.pop(1)
    unittest.main()
