"""The band-splitting readers against scipy models of their filter banks.

Run by CTest with the path of the program that writes their output. Each of the four bands of the grain workers'
reader, for white noise and a sweep at 44.1 and 96 kHz, must be scipy.signal.fftconvolve of the source with the
band's Hamming-windowed sinc kernel (1025 taps), its delay removed, within 1e-5, and the bands must sum to the
source; what the envelope-following worker plays of one band alone, at a pitch ratio equal to the tempo's step,
must be the source filtered by that band's kernel (4097 taps) within 1e-4.
"""
import subprocess
import sys
import unittest

import numpy as np
from scipy import signal


def run(program, *arguments):
    output = subprocess.run([program, *map(str, arguments)], check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(output, dtype=np.float32).astype(np.float64)


def band_kernels(edges, taps, rate):
    """Band b is the low-pass at edge b minus the one at edge b - 1; the last band is the rest of a unit impulse."""
    k = np.arange(taps)
    centre = (taps - 1) // 2
    window = 0.54 - 0.46 * np.cos(2 * np.pi * k / (taps - 1))

    def low_pass(edge):
        beta = edge / rate
        return beta * np.sinc(beta * (k - centre))

    impulse = (k == centre).astype(np.float64)
    lows = [np.zeros(taps)] + [low_pass(edge) for edge in edges] + [impulse]
    return [(lows[b + 1] - lows[b]) * window for b in range(len(edges) + 1)]


def centred(source, kernel):
    """The linear convolution centred on each source frame (the source silent before its start)."""
    delay = (len(kernel) - 1) // 2
    return signal.fftconvolve(source, kernel)[delay:delay + len(source)]


class SubbandSplitTest(unittest.TestCase):
    program = None

    def test_the_four_bands_are_the_kernels_convolutions_and_sum_to_the_source(self):
        for rate in (44100, 96000):
            kernels = band_kernels([250, 920, 3150], 1025, rate)
            for kind in ("noise", "sweep"):
                frames = run(self.program, "split4", rate, kind).reshape(5, -1)
                source = frames[0]
                for band in range(4):
                    expected = centred(source, kernels[band])
                    self.assertLess(np.max(np.abs(frames[band + 1] - expected)), 1e-5, f"{rate} {kind} {band}")
                self.assertLess(np.max(np.abs(frames[1:].sum(axis=0) - source)), 1e-5, f"{rate} {kind}")

    def test_a_solo_band_of_the_envelope_worker_is_the_filtered_band(self):
        edges = [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                 5300, 6400, 7700, 9500, 12000]
        kernels = band_kernels(edges, 4097, 44100)
        for band in (0, 9, 23):
            frames = run(self.program, "solo24", 44100, band).reshape(2, -1)
            expected = centred(frames[0], kernels[band])
            self.assertLess(np.max(np.abs(frames[1] - expected)), 1e-4, f"band {band}")


if __name__ == "__main__":
    SubbandSplitTest.program = sys.argv.pop(1)
    unittest.main()
