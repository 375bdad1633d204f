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


def first_order_chain(x, coefficients):
    """Sections (a + z^-1) / (1 + a z^-1) in series: y = a(x - y1) + x1."""
    for a in coefficients:
        x = signal.lfilter([a, 1.0], [1.0, a], x)
    return x


def allpass_chain(x, coefficients):
    """Sections (a + z^-2) / (1 + a z^-2) in series."""
    for a in coefficients:
        x = signal.lfilter([a, 0.0, 1.0], [1.0, 0.0, a], x)
    return x


# The half-rate resamplers' allpass coefficients, first section first.
DECIMATOR_A = np.float32([0.0771150813, 0.482070625, 0.796820462, 0.941251457]).astype(np.float64)
DECIMATOR_B = np.float32([0.265968531, 0.665104151, 0.88410151, 0.982005417]).astype(np.float64)
INTERPOLATOR_A = np.float32([0.120732121, 0.663202047]).astype(np.float64)
INTERPOLATOR_B = np.float32([0.390362173, 0.890786827]).astype(np.float64)

# The atom's filter types as the type input carries them.
LOWPASS, HIGHPASS, BANDPASS, PEAK, NOTCH, LOSHELF, HISHELF, ALLPASS = range(8)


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


class BiquadCoefficientTest(unittest.TestCase):
    def requests(self):
        names = sorted(name[:-len("_request")] for name in ARRAYS if name.endswith("_request"))
        self.assertGreaterEqual(len(names), 16)
        for name in names:
            # The processor read single-precision inputs; nine digits give them back exactly.
            kind, frequency, gain, q, rate = ARRAYS[name + "_request"].astype(np.float32).astype(np.float64)
            a1, a2, b0, b1, b2 = ARRAYS[name + "_written"]
            yield name, int(kind), frequency, gain, q, rate, [b0, b1, b2], [1.0, a1, a2]

    @staticmethod
    def response(b, a, frequencies, rate):
        return signal.freqz(b, a, worN=np.asarray(frequencies, dtype=float), fs=rate)[1]

    def test_low_pass_at_one_kilohertz_is_three_decibels_down(self):
        name, _, frequency, _, _, rate, b, a = next(self.requests())
        h = self.response(b, a, [0.0, frequency], rate)
        self.assertAlmostEqual(20 * np.log10(abs(h[0])), 0.0, delta=1e-9)
        self.assertAlmostEqual(20 * np.log10(abs(h[1])), -3.01, delta=0.005)

    def test_each_type_has_its_gain_where_its_definition_puts_it(self):
        for name, kind, frequency, gain, q, rate, b, a in self.requests():
            with self.subTest(name, kind=kind):
                at, dc, nyquist = self.response(b, a, [frequency, 0.0, rate / 2], rate)
                if kind in (LOWPASS, HIGHPASS):
                    self.assertAlmostEqual(abs(at), q, delta=1e-9 * q)
                    self.assertAlmostEqual(abs(dc if kind == LOWPASS else nyquist), 1.0, delta=1e-9)
                elif kind == BANDPASS:
                    self.assertAlmostEqual(abs(at), 1.0, delta=1e-9)
                elif kind == NOTCH:
                    self.assertLess(abs(at), 1e-9)
                    self.assertAlmostEqual(abs(dc), 1.0, delta=1e-9)
                elif kind == ALLPASS:
                    grid = self.response(b, a, np.linspace(0, rate / 2, 97), rate)
                    np.testing.assert_allclose(np.abs(grid), 1.0, rtol=0, atol=1e-9)
                    self.assertAlmostEqual(abs(np.angle(at)), np.pi, delta=1e-6)
                elif kind == PEAK:
                    self.assertAlmostEqual(abs(at), gain, delta=1e-9 * gain)
                else:
                    low, high = (gain, 1.0) if kind == LOSHELF else (1.0, gain)
                    self.assertAlmostEqual(abs(dc), low, delta=1e-9 * low)
                    self.assertAlmostEqual(abs(nyquist), high, delta=1e-9 * high)


class HalfrateResamplerTest(unittest.TestCase):
    LENGTH = 2048

    def chains(self, a, b):
        impulse = np.eye(1, self.LENGTH)[0]
        return first_order_chain(impulse, a), first_order_chain(impulse, b)

    def test_decimator_impulse_responses_are_its_two_chains(self):
        a, b = self.chains(DECIMATOR_A, DECIMATOR_B)
        # An impulse on an even frame reaches chain A only, on an odd frame chain B, one output frame later.
        np.testing.assert_allclose(ARRAYS["decimator_impulse_0"], 0.5 * a, rtol=0, atol=1e-6)
        np.testing.assert_allclose(ARRAYS["decimator_impulse_1"], 0.5 * np.concatenate(([0.0], b[:-1])),
                                   rtol=0, atol=1e-6)
        stereo = ARRAYS["decimator_stereo"].reshape(-1, 2)
        np.testing.assert_allclose(stereo[:, 0], 0.5 * a, rtol=0, atol=1e-6)
        np.testing.assert_allclose(stereo[:, 1], 0.25 * np.concatenate(([0.0], b[:-1])), rtol=0, atol=1e-6)

    def test_interpolator_impulse_response_interleaves_its_two_chains(self):
        a, b = self.chains(INTERPOLATOR_A, INTERPOLATOR_B)
        interleaved = np.empty(2 * self.LENGTH)
        interleaved[0::2] = a
        interleaved[1::2] = b
        np.testing.assert_allclose(ARRAYS["interpolator_impulse_0"], interleaved, rtol=0, atol=1e-6)
        np.testing.assert_allclose(ARRAYS["interpolator_impulse_1"][2:], interleaved[:-2], rtol=0, atol=1e-6)
        stereo = ARRAYS["interpolator_stereo"].reshape(-1, 2)
        np.testing.assert_allclose(stereo[:, 0], interleaved, rtol=0, atol=1e-6)
        np.testing.assert_allclose(stereo[2:, 1], 0.5 * interleaved[:-2], rtol=0, atol=1e-6)

    @staticmethod
    def gain_db(response, scale):
        frequencies, h = signal.freqz(response, worN=16384, fs=1.0)
        return frequencies, 20 * np.log10(np.maximum(np.abs(h) / scale, 1e-300))

    def test_decimator_is_flat_below_a_fifth_and_rejects_its_aliases(self):
        # As a filter at the input's rate: the even frames' response, then the odd frames'.
        response = np.empty(2 * (self.LENGTH - 1))
        response[0::2] = ARRAYS["decimator_impulse_0"][:-1]
        response[1::2] = ARRAYS["decimator_impulse_1"][1:]
        frequencies, gain = self.gain_db(response, 1.0)
        self.assertLess(np.max(np.abs(gain[frequencies <= 0.2])), 1e-4)
        self.assertLess(np.max(gain[frequencies >= 0.27]), -68.0)

    def test_interpolator_passes_direct_current_and_rejects_its_images(self):
        response = ARRAYS["interpolator_impulse_0"]
        # The zero-stuffed input has half the level: the filter's gain of 2 restores it.
        frequencies, gain = self.gain_db(response, 2.0)
        self.assertAlmostEqual(float(np.sum(response)) / 2.0, 1.0, delta=1e-6)
        self.assertLess(np.max(gain[frequencies >= 0.28]), -53.0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    load_arrays()
    unittest.main()
