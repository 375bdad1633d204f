#!/usr/bin/env python3
"""The spectral wavetable oscillator in a rendered project: the atom alone in the demo device, playing an engine
wavetable that names a file the test writes (one frame of 2,048 samples: sine harmonics 1, 3 and 5 at 0.5, 0.25 and
0.125), at pitch 0 (middle C) with ratio 1/1, stretch 1 and both banks at factor 1, the track at 0 dB, rendered to
float32 by the engine through the scripted front end. At 16 and at 512 partials, in Normal and in Ultra, with the
parabolic sine and with the high-quality one, each harmonic sounds at its frequency and at its level against the
fundamental; the parabolic sine's fundamental stands 20 log10(32 / pi^3) = +0.27 dB above the high-quality sine's,
and its own odd harmonics (32 / pi^3 / m^3 of each partial at m times its frequency, in phase, as the phases all
start at 0 and no phase row is read) add to the partials' levels; a second render has the same spectrum.

    test_partial_oscillator_render.py ENGINE FRONTEND"""
import pathlib
import struct
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
N = 2048
MIDDLE_C = 261.6255653
HARMONICS = {1: 0.5, 3: 0.25, 5: 0.125}
PORTS = ["stereo", "stereo", "stereo", "integer", "integer", "audio", "boolean", "audio", "stereo", "audio",
         "audio", "audio", "integer", "integer", "audio"]
# Position, pitch, phase modulation, ratio 1/1, transpose, mirror, offset, reset, stretch, bank scales, bank ratio
# indices (7: factor 1), spread.
INPUTS = [0.0, 0.0, 0.0, 1, 1, 0.0, 0, 0.0, 0.0, 1.0, 1.0, 1.0, 7, 7, 0.0]
PARABOLIC_GAIN_DB = 20.0 * np.log10(32.0 / np.pi ** 3)
# The enumerations' values, by ordinal.
NUM_OSC_16, NUM_OSC_512 = 0, 5
NORMAL, ULTRA = 0, 2


def expected_levels(parabolic, highest=11):
    """Each harmonic's amplitude: the partials' own, plus, with the parabolic sine, every partial's m-th harmonic."""
    levels = {}
    for harmonic in range(1, highest + 1):
        if not parabolic:
            levels[harmonic] = HARMONICS.get(harmonic, 0.0)
            continue
        levels[harmonic] = sum(a * 32.0 / np.pi ** 3 / (harmonic // k) ** 3 for k, a in HARMONICS.items()
                               if harmonic % k == 0 and (harmonic // k) % 2 == 1)
    return levels


def write_wavetable(path):
    x = np.arange(N) / N
    frame = sum(a * np.sin(2.0 * np.pi * h * x) for h, a in HARMONICS.items()).astype("<f4")
    with open(path, "wb") as file:
        file.write(struct.pack("<iihh", 0, N, 1, 0))
        file.write(frame.tobytes())


def graph(table, count, quality, high_quality):
    atom = {"name": "spectral", "class": "spectral_wavetable_oscillator_atom", "in_ports": PORTS,
            "out_ports": ["stereo"],
            "members": {"engine_wavetable": {"wavetable": "table"}, "num_oscillators": count,
                        "quality_mode": quality, "high_quality_sine": high_quality, "phase_interpolation": False},
            "inputs": INPUTS}
    return {"source": "none", "wavetables": {"table": str(table)}, "atoms": [atom], "output": "spectral"}


def rendered(folder, name, *args):
    folder = pathlib.Path(folder)
    table = folder / "table.wt"
    if not table.exists():
        write_wavetable(table)
    project = folder / (name + ".json")
    test_project.write(graph(table, *args), project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != test_project.RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples.astype(np.float64)


def flat_top(n):
    a = [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368]
    x = 2.0 * np.pi * np.arange(n) / n
    return a[0] - a[1] * np.cos(x) + a[2] * np.cos(2 * x) - a[3] * np.cos(3 * x) + a[4] * np.cos(4 * x)


def spectrum(samples):
    """The left channel's amplitude spectrum over the last second (flat-top window: a peak's level whatever bin it
    falls between), and the bin width."""
    x = samples[-test_project.RATE:, 0]
    window = flat_top(len(x))
    return np.abs(np.fft.rfft(x * window)) * 2.0 / np.sum(window), test_project.RATE / len(x)


def level_at(amplitudes, resolution, frequency):
    centre = int(round(frequency / resolution))
    return float(amplitudes[centre - 3:centre + 4].max())


class PartialOscillatorRenderTest(unittest.TestCase):
    def test_harmonics_at_their_frequencies_and_levels(self):
        with tempfile.TemporaryDirectory() as folder:
            fundamentals = {}
            for count in (NUM_OSC_16, NUM_OSC_512):
                for quality in (NORMAL, ULTRA):
                    for high_quality in (False, True):
                        with self.subTest(count=count, quality=quality, high_quality=high_quality):
                            name = f"{count}-{quality}-{int(high_quality)}"
                            amplitudes, resolution = spectrum(rendered(folder, name, count, quality, high_quality))
                            peak_bin = int(np.argmax(amplitudes[int(100 / resolution):])) + int(100 / resolution)
                            self.assertLess(abs(peak_bin * resolution / MIDDLE_C - 1.0), 2e-3)
                            first = level_at(amplitudes, resolution, MIDDLE_C)
                            self.assertGreater(first, 1e-3, "the fundamental sounds")
                            expected = expected_levels(not high_quality)
                            for harmonic in (3, 5, 9):
                                level = level_at(amplitudes, resolution, harmonic * MIDDLE_C) / first
                                if expected[harmonic] == 0.0:
                                    self.assertLess(level, 1e-3, f"harmonic {harmonic}")
                                    continue
                                self.assertLess(abs(20.0 * np.log10(level / (expected[harmonic] / expected[1]))),
                                                0.1, f"harmonic {harmonic}")
                            # Even harmonics are in neither the table nor the sines.
                            self.assertLess(level_at(amplitudes, resolution, 2 * MIDDLE_C) / first, 1e-3)
                            fundamentals[(count, quality, high_quality)] = first
            for count in (NUM_OSC_16, NUM_OSC_512):
                for quality in (NORMAL, ULTRA):
                    gain = 20.0 * np.log10(fundamentals[(count, quality, False)] /
                                           fundamentals[(count, quality, True)])
                    self.assertLess(abs(gain - PARABOLIC_GAIN_DB), 0.05, f"{count} {quality}: {gain:+.3f} dB")
                # The counts share their partials' levels.
                self.assertLess(abs(20.0 * np.log10(fundamentals[(count, NORMAL, True)] /
                                                    fundamentals[(NUM_OSC_16, NORMAL, True)])), 0.05)

            # The oscillator runs on through the blocks the engine plays before a render starts, a number that the
            # machine's pace decides, so a second render is the same sound at another phase: the same spectrum.
            first, _ = spectrum(rendered(folder, "again-1", NUM_OSC_512, NORMAL, False))
            second, _ = spectrum(rendered(folder, "again-2", NUM_OSC_512, NORMAL, False))
            loud = first > first.max() * 1e-3
            np.testing.assert_allclose(second[loud], first[loud], rtol=0.012)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
