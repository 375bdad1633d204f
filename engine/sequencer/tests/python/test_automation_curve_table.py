"""The automation curve table against numpy's evaluation of its formula.

Run by CTest with the path of the program that writes the table. Row r holds the curve c = (2r/1023 - 1) * 0.9,
column j the fraction x = j/63; an entry is x^e for c < 0 and 1 - (1 - x)^e for c > 0, with
e = ln((1 - |c|) / 2) * -1.4427, computed in double and rounded to float. The engine's and numpy's pow and log may
differ in the last double bit, which may move a rounded entry by one float step, and no more.
"""
import subprocess
import sys
import unittest

import numpy as np

ROWS = 1024
COLUMNS = 64


def expected_table():
    curve = (np.arange(ROWS, dtype=np.float64) * 2.0 / 1023.0 - 1.0)[:, None] * 0.9
    x = (np.arange(COLUMNS, dtype=np.float64) / 63.0)[None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        falling = x ** (np.log((curve + 1.0) * 0.5) * -1.4427)
        rising = 1.0 - (1.0 - x) ** (np.log((1.0 - curve) * 0.5) * -1.4427)
    table = np.where(curve < 0.0, falling, np.where(curve > 0.0, rising, np.clip(x, 0.0, 1.0)))
    return table.astype(np.float32)


def ulp_distance(a, b):
    """Distance in float steps between non-negative float32 arrays."""
    return np.abs(a.view(np.int32).astype(np.int64) - b.view(np.int32).astype(np.int64))


class AutomationCurveTableTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        raw = subprocess.run([cls.program], check=True, stdout=subprocess.PIPE).stdout
        cls.table = np.frombuffer(raw, dtype=np.float32).reshape(ROWS, COLUMNS)

    def test_every_entry_matches_numpy_within_one_float_step(self):
        distance = ulp_distance(self.table, expected_table())
        worst = np.unravel_index(np.argmax(distance), distance.shape)
        self.assertLessEqual(int(distance.max()), 1, f"row {worst[0]}, column {worst[1]}")

    def test_the_end_columns_are_zero_and_one_and_rows_rise(self):
        np.testing.assert_array_equal(self.table[:, 0], 0.0)
        np.testing.assert_array_equal(self.table[:, 63], 1.0)
        self.assertTrue(np.all(np.diff(self.table, axis=1) >= 0.0))
        # Each curve lies above the one before it: the front end's bend grows with the row.
        self.assertTrue(np.all(np.diff(self.table[:, 1:63], axis=0) >= 0.0))


if __name__ == "__main__":
    AutomationCurveTableTest.program = sys.argv.pop(1)
    unittest.main()
