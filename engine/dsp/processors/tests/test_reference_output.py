#!/usr/bin/env python3
"""Compares the DSP code's output with numpy and scipy models.

Usage: test_reference_output.py REFERENCE_OUTPUT_PROGRAM

The program prints one array per line (name, length, values); each check below builds its model from the
inputs and parameters the program printed, never from the program's results.
"""

import subprocess
import sys
import unittest

import numpy as np
from scipy import signal

PROGRAM = None
ARRAYS = {}

# The half-band filter's allpass coefficients (single precision), first section first.
CHAIN_A = np.float32([0.03668150305747986, 0.2746317684650421, 0.5610989928245544,
                      0.7697418332099915, 0.8922607898712158, 0.9620945453643799]).astype(np.float64)
CHAIN_B = np.float32([0.13654762506484985, 0.4231386184692383, 0.6775400638580322,
                      0.839889645576477, 0.9315419793128967, 0.9878163933753967]).astype(np.float64)


def load_arrays():
    output = subprocess.run([PROGRAM], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        name, count, *values = line.split()
        assert int(count) == len(values), name
        ARRAYS[name] = np.array([float(value) for value in values])


def allpass_chain(x, coefficients):
    """Sections (a + z^-2) / (1 + a z^-2) in series."""
    for a in coefficients:
        x = signal.lfilter([a, 0.0, 1.0], [1.0, 0.0, a], x)
    return x


def half_band(x):
    """½(A(z²) + z⁻¹B(z²))."""
    b = allpass_chain(x, CHAIN_B)
    return 0.5 * (allpass_chain(x, CHAIN_A) + np.concatenate(([0.0], b[:-1])))


class PackedFftTest(unittest.TestCase):
    def test_packed_layout_is_numpys_rfft(self):
        x = ARRAYS["perm_input"]
        bins = np.fft.rfft(x)
        n = len(x)
        packed = np.empty(n)
        packed[0] = bins[0].real
        packed[1] = bins[n // 2].real
        packed[2::2] = bins[1:n // 2].real
        packed[3::2] = bins[1:n // 2].imag
        np.testing.assert_allclose(ARRAYS["perm_output"], packed, rtol=0, atol=1e-5 * np.max(np.abs(packed)))


class FilterBankTest(unittest.TestCase):
    def test_each_band_is_the_direct_convolution_with_its_windowed_sinc(self):
        x = ARRAYS["bank_input"]
        edges = ARRAYS["bank_edges"] / 48000.0
        taps = 255
        n = np.arange(taps)
        centre = (taps - 1) / 2

        def low_pass(edge):
            return edge * np.sinc(edge * (n - centre))

        cuts = [np.zeros(taps)] + [low_pass(edge) for edge in edges] + [(n == centre).astype(float)]
        window = 0.54 - 0.46 * np.cos(2 * np.pi * n / (taps - 1))
        for band in range(len(edges) + 1):
            with self.subTest(band=band):
                h = (cuts[band + 1] - cuts[band]) * window
                expected = np.convolve(x, h, mode="valid")
                np.testing.assert_allclose(ARRAYS[f"bank_band_{band}"], expected, rtol=0, atol=1e-5)


class HalfBandFilterTest(unittest.TestCase):
    def test_impulse_response_is_the_polyphase_model(self):
        output = ARRAYS["halfband_output"].reshape(-1, 2)
        impulse = np.zeros(len(output))
        impulse[0] = 1.0
        model = half_band(impulse)
        np.testing.assert_allclose(output[:, 0], model, rtol=0, atol=1e-6)
        np.testing.assert_allclose(output[:, 1], 0.5 * model, rtol=0, atol=1e-6)

    def test_pass_band_is_flat_and_stop_band_deep(self):
        # The coefficients are flat to 1e-6 dB; the single-precision filter adds its rounding (about 1e-6 dB).
        for name, response, ripple in (("model", half_band(np.eye(1, 4096)[0]), 1e-6),
                                       ("measured", ARRAYS["halfband_output"].reshape(-1, 2)[:, 0], 2e-6)):
            with self.subTest(name):
                frequencies, h = signal.freqz(response, worN=8192, fs=1.0)
                gain = 20 * np.log10(np.maximum(np.abs(h), 1e-300))
                self.assertAlmostEqual(float(np.sum(response)), 1.0, delta=1e-6)
                self.assertLess(np.max(np.abs(gain[frequencies <= 0.2])), ripple)
                self.assertLess(np.max(gain[frequencies >= 0.27]), -104.0)


class BiquadTest(unittest.TestCase):
    def test_output_is_scipys_lfilter(self):
        names = sorted(name[:-len("_coefficients")] for name in ARRAYS if name.endswith("_coefficients"))
        self.assertGreaterEqual(len(names), 3)
        for name in names:
            with self.subTest(name):
                a1, a2, b0, b1, b2 = ARRAYS[name + "_coefficients"]
                x = ARRAYS[name + "_input"].reshape(-1, 2)
                y = ARRAYS[name + "_output"].reshape(-1, 2)
                expected = signal.lfilter([b0, b1, b2], [1.0, a1, a2], x, axis=0)
                peak = np.max(np.abs(expected))
                np.testing.assert_allclose(y, expected, rtol=0, atol=1e-6 * peak)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    load_arrays()
    unittest.main()
