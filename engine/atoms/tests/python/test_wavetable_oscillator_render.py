#!/usr/bin/env python3
"""The wavetable oscillator in a rendered project: the atom alone in the demo device, playing an engine wavetable
that names a file the test writes (frame 0 a sawtooth, frame 1 a sine, 2,048 samples each) at constant pitches,
the track at 0 dB, rendered to float32 by the engine through the scripted front end. The fundamental is the
pitch's within 0.1 %; position 0 sounds the sawtooth's harmonics, position 1 the sine alone; the "aligned" phase
mode moves no harmonic's level by over 0.1 dB; a second render has the same spectrum.

    test_wavetable_oscillator_render.py ENGINE FRONTEND"""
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
MIDDLE_C = 261.62558
ORIGINAL, ALIGNED = 1, 2
PORTS = ["stereo", "stereo", "stereo", "integer", "integer", "audio", "boolean", "audio", "stereo", "integer",
         "audio", "audio"]


def write_wavetable(path):
    x = np.arange(N) / N
    frames = np.concatenate([2.0 * x - 1.0, np.sin(2.0 * np.pi * x)]).astype("<f4")
    with open(path, "wb") as file:
        file.write(struct.pack("<iihh", 0, N, 2, 0))
        file.write(frames.tobytes())


def pitch_of(hertz):
    """The pitch input for a frequency: 0.1 per octave above middle C."""
    return float(np.log2(hertz / MIDDLE_C) / 10.0)


def graph(table, hertz, position, phase_mode=ORIGINAL):
    atom = {"name": "wt", "class": "wavetable_oscillator_atom", "in_ports": PORTS, "out_ports": ["stereo"],
            "members": {"engine_wavetable": {"wavetable": "table"}, "phase_mode": phase_mode},
            "inputs": [position, pitch_of(hertz), 0.0, 1, 1, 0.0, 0, 0.0, 0.0, 1, 0.0, 0.0]}
    return {"source": "none", "wavetables": {"table": str(table)}, "atoms": [atom], "output": "wt"}


def rendered(folder, name, *args, **kwargs):
    folder = pathlib.Path(folder)
    table = folder / "table.wt"
    if not table.exists():
        write_wavetable(table)
    project = folder / (name + ".json")
    test_project.write(graph(table, *args, **kwargs), project)
    path = test_project.render(project, folder, name + ".wav", engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != test_project.RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples.astype(np.float64)


def spectrum(samples):
    """The left channel's magnitude spectrum in dB (Blackman-Harris window, 1 Hz bins over 1 s of the render)."""
    return windowed_spectrum(samples[-test_project.RATE:, 0])


def windowed_spectrum(x):
    """The magnitude spectrum of a signal in dB under a Blackman-Harris window, and its bins' width in Hz."""
    n = len(x)
    k = np.arange(n)
    window = (0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n)
              - 0.01168 * np.cos(6 * np.pi * k / n))
    magnitude = np.abs(np.fft.rfft(x * window)) / (window.sum() / 2)
    return 20 * np.log10(np.maximum(magnitude, 1e-20)), test_project.RATE / n


def peak(db, resolution, near):
    """The frequency of the strongest bin within 5 % of near, refined by a parabola through its neighbours."""
    low, high = int(near * 0.95 / resolution), int(near * 1.05 / resolution) + 1
    k = low + int(np.argmax(db[low:high]))
    a, b, c = db[k - 1], db[k], db[k + 1]
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * resolution, b


def harmonic_levels(db, resolution, fundamental, count):
    return np.array([db[int(round(h * fundamental / resolution)) - 3:int(round(h * fundamental / resolution)) + 4]
                     .max() for h in range(1, count + 1)])


class WavetableOscillatorRenderTest(unittest.TestCase):
    def test_fundamentals_frames_phase_modes_and_repeats(self):
        with tempfile.TemporaryDirectory() as folder:
            for hertz in (220.0, 440.0, 1000.0):
                db, resolution = spectrum(rendered(folder, f"saw{int(hertz)}", hertz, 0.0))
                frequency, _ = peak(db, resolution, hertz)
                self.assertLess(abs(frequency / hertz - 1.0), 1e-3, f"{hertz} Hz sounds at {frequency} Hz")

            saw = rendered(folder, "saw", 440.0, 0.0)
            levels = harmonic_levels(*spectrum(saw), 440.0, 8)
            # A sawtooth's harmonics at 1 / k.
            np.testing.assert_allclose(levels - levels[0], -20 * np.log10(np.arange(1, 9)), atol=0.5)

            sine = rendered(folder, "sine", 440.0, 1.0)
            levels = harmonic_levels(*spectrum(sine), 440.0, 8)
            self.assertLess((levels[1:] - levels[0]).max(), -60.0)

            aligned = rendered(folder, "aligned", 440.0, 0.0, ALIGNED)
            np.testing.assert_allclose(harmonic_levels(*spectrum(aligned), 440.0, 20),
                                       harmonic_levels(*spectrum(saw), 440.0, 20), atol=0.1)

            # Nothing folds back: away from the harmonics every component below 20 kHz stays 60 dB under the
            # fundamental.
            for hertz in (440.0,):
                db, resolution = spectrum(rendered(folder, f"band{int(hertz)}", hertz, 0.0))
                top = db[int(round(hertz / resolution))]
                frequencies = np.arange(len(db)) * resolution
                harmonic = np.abs(frequencies / hertz - np.round(frequencies / hertz)) * hertz < 8.0
                others = db[(frequencies > 20.0) & (frequencies < 20000.0) & ~harmonic]
                self.assertLess(others.max() - top, -60.0, f"{hertz} Hz")

            # The oscillator runs on through the blocks the engine plays before a render starts, a number that the
            # machine's pace decides, so a second render is the same sound at another phase: the same spectrum.
            again = rendered(folder, "saw-again", 440.0, 0.0)
            first, _ = spectrum(saw)
            second, _ = spectrum(again)
            loud = first > first.max() - 60.0
            np.testing.assert_allclose(second[loud], first[loud], atol=0.1)
            np.testing.assert_array_equal(saw[:, 0], saw[:, 1])


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
