"""The interpolation table against numpy's evaluation of its formulas.

Run by CTest with the path of the program that writes the table. Coefficients are computed in double precision
and rounded to float; the engine's and numpy's sine and cosine may differ in the last double bit, which may move
a rounded coefficient by one float ulp, and no more. The row differences are checked bit for bit, in single
precision, from the engine's own coefficients.
"""
import subprocess
import sys
import unittest

import numpy as np

ROWS = 257
WIDTH = 32
TAPS = 16


def expected_coefficients():
    cutoff = float(np.float32(0.85))
    rows = np.arange(ROWS, dtype=np.float64)[:, None]
    taps = np.arange(TAPS, dtype=np.float64)[None, :]
    x = (7.0 - taps) + rows * (1.0 / 256.0)
    y = x - 8.0
    window = 0.42659 - 0.49656 * np.cos(y * (2.0 * np.pi) * 0.0625) + 0.076849 * np.cos(y * (4.0 * np.pi) * 0.0625)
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


class InterpolationTableTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        raw = subprocess.run([cls.program], check=True, stdout=subprocess.PIPE).stdout
        cls.table = np.frombuffer(raw, dtype=np.float32).reshape(ROWS, WIDTH)

    def test_coefficients_match_numpy_within_one_float_step(self):
        coefficients = self.table[:, :TAPS]
        distance = ulp_distance(coefficients, expected_coefficients())
        self.assertLessEqual(int(distance.max()), 1, f"worst at {np.unravel_index(distance.argmax(), distance.shape)}")

    def test_differences_are_the_next_row_minus_this_one_in_single_precision(self):
        coefficients = self.table[:, :TAPS]
        differences = (coefficients[1:] - coefficients[:-1]) * np.float32(2.0 ** -16)
        self.assertEqual(differences.dtype, np.float32)
        np.testing.assert_array_equal(self.table[:-1, TAPS:].view(np.uint32), differences.view(np.uint32))
        np.testing.assert_array_equal(self.table[-1, TAPS:], np.zeros(TAPS, dtype=np.float32))


if __name__ == "__main__":
    InterpolationTableTest.program = sys.argv.pop(1)
    unittest.main()
