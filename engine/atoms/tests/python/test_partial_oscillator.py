"""The spectral wavetable oscillator's spectrum: a wavetable of one cosine harmonic k of amplitude A at a time,
turned into 256 partials, played at pitch 0 with ratio 1/1, stretch 1 and both bank factors 1, gives a peak at
k × 261.6255653 Hz of A × 32 / π³ (the parabolic sine's fundamental, +0.27 dB) within 0.05 dB, in every quality,
with and without module oversampling (below the evaluation's Nyquist frequency: a quarter of the output rate over
the quality's stride). A flat-top window keeps the peak's level whatever bin it falls between.

The high-quality sine's 128 partials play each harmonic at its own amplitude (its fundamental 1.00001) and the
constant component as the spectral data holds it.

Run by CTest with the path of the program that runs the voice (PartialOscillatorRender.cpp).
"""
import subprocess
import sys
import unittest

import numpy as np

PROGRAM = None
MIDDLE_C = 261.6255653
FRAMES = 1 << 16
AMPLITUDE = 0.5
PREFIX = b"NUM ports: 15\n"


def render(harmonic, quality, oversampled, sine=0):
    done = subprocess.run([PROGRAM, str(harmonic), str(AMPLITUDE), str(quality), str(int(oversampled)), str(FRAMES),
                           str(sine)], capture_output=True, check=True)
    assert done.stdout.startswith(PREFIX), done.stdout[:40]
    return np.frombuffer(done.stdout[len(PREFIX):], dtype=np.float32).astype(np.float64)


def flat_top(n):
    a = [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368]
    x = 2.0 * np.pi * np.arange(n) / n
    return a[0] - a[1] * np.cos(x) + a[2] * np.cos(2 * x) - a[3] * np.cos(3 * x) + a[4] * np.cos(4 * x)


def peak(signal, rate, frequency):
    window = flat_top(len(signal))
    spectrum = np.abs(np.fft.rfft(signal * window)) * 2.0 / np.sum(window)
    centre = int(round(frequency * len(signal) / rate))
    return float(np.max(spectrum[centre - 3:centre + 4]))


class SpectrumTest(unittest.TestCase):
    def test_each_harmonic_at_its_level_in_every_quality(self):
        expected = AMPLITUDE * 32.0 / np.pi ** 3
        for oversampled in (True, False):
            rate = 192000.0 if oversampled else 48000.0
            for quality, stride in ((0, 4), (1, 2), (2, 1)):
                nyquist = rate / stride / 2.0
                for harmonic in (1, 3, 7, 20):
                    frequency = harmonic * MIDDLE_C
                    if frequency >= nyquist:
                        continue
                    with self.subTest(oversampled=oversampled, quality=quality, harmonic=harmonic):
                        signal = render(harmonic, quality, oversampled)
                        level = 20.0 * np.log10(peak(signal, rate, frequency) / expected)
                        self.assertLess(abs(level), 0.05, f"{level:+.3f} dB")

    def test_the_high_quality_sine_plays_each_harmonic_at_its_amplitude(self):
        # 128 partials, the sine's fundamental 1.00001: Ultra oversampled every harmonic up to 127, and below half
        # the step rate Normal at Ultra's level.
        expected = AMPLITUDE * 1.00001
        for quality, harmonics in ((2, (1, 2, 5, 31, 127)), (0, (1, 7, 40))):
            for harmonic in harmonics:
                with self.subTest(quality=quality, harmonic=harmonic):
                    signal = render(harmonic, quality, True, sine=1)
                    level = 20.0 * np.log10(peak(signal, 192000.0, harmonic * MIDDLE_C) / expected)
                    self.assertLess(abs(level), 0.05, f"{level:+.3f} dB")

    def test_the_high_quality_sine_keeps_the_constant_component(self):
        # A constant of AMPLITUDE is bin 0 at twice a cosine's magnitude: 2 × AMPLITUDE at the sine's peak, every
        # frame in Ultra.
        signal = render(0, 2, True, sine=1)
        self.assertAlmostEqual(float(np.mean(signal)) / (2.0 * AMPLITUDE * 1.0000144), 1.0, delta=1e-4)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
