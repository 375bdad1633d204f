"""The band limits of playback wavetable data against numpy's FFT.

Run by CTest with the path of the program that writes the data. In every copy, table and level of M samples the
full band (even floats) must carry no energy at harmonics of M / 2 and above, and the half band (odd floats) none
at M / 4 and above, while the harmonics below each limit keep the table's energy.
"""
import subprocess
import sys
import unittest

import numpy as np

# Relative to the strongest harmonic of the level: float rounding of the inverse FFT stays far below.
LEAK = 1e-5


def built(program, cycle_size, phase_mode, unison):
    output = subprocess.run([program, str(cycle_size), str(phase_mode), "unison" if unison else "single"],
                            check=True, stdout=subprocess.PIPE).stdout
    header = np.frombuffer(output[:24], dtype=np.int32)
    samples = np.frombuffer(output[24:], dtype=np.float32)
    return header, samples


class PlaybackBandsTest(unittest.TestCase):
    program = None

    def check(self, cycle_size, phase_mode, unison):
        (n, tables, copies, levels, table_stride, copy_stride), samples = built(
            self.program, cycle_size, phase_mode, unison)
        self.assertEqual(n, cycle_size)
        self.assertEqual(len(samples), tables * copies * table_stride)
        for copy in range(copies):
            for table in range(tables):
                offset = copy * copy_stride + table * table_stride
                for level in range(levels):
                    size = n >> level
                    pairs = samples[offset:offset + 2 * size]
                    full = np.abs(np.fft.rfft(pairs[0::2].astype(np.float64)))
                    half = np.abs(np.fft.rfft(pairs[1::2].astype(np.float64)))
                    where = f"copy {copy} table {table} level {level}"
                    self.assertLess(full[size // 2:].max(), LEAK * full.max(), where)
                    self.assertLess(half[size // 4:].max(), LEAK * max(half.max(), 1e-30), where)
                    # Noise fills every harmonic: each band keeps energy everywhere below its limit.
                    self.assertGreater(full[1:size // 2].min(), 0.0, where)
                    if size >= 8:
                        self.assertGreater(half[1:size // 4].min(), 0.0, where)
                    # The half band is the full band cut at M / 4.
                    np.testing.assert_allclose(half[:size // 4], full[:size // 4], rtol=1e-3, atol=1e-4,
                                               err_msg=where)
                    offset += 2 * size + 8

    def test_every_mode_without_unison(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                self.check(256, mode, False)

    def test_unison_copies(self):
        self.check(64, 0, True)
        self.check(2048, 1, True)


if __name__ == "__main__":
    PlaybackBandsTest.program = sys.argv.pop(1)
    unittest.main()
