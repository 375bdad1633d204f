#!/usr/bin/env python3
"""The wavetable oscillator's unison voices in a rendered project: the atom alone in the demo device at 440 Hz,
5 voices of the flat layout detuned by 0.2 semitones over a sawtooth wavetable the test writes, the track at
0 dB, rendered to float32 by the engine through the scripted front end. Around each of the first 8 harmonics the
5 voices sound at the layout's detunes within 0.5 Hz; width 0 renders equal channels; a second render has the
same spectrum. Played by the demo instrument's notes, two of 2 s each, the voices' pitch scaled into the
oscillator's by constant atoms, every note has its 5 components around each harmonic and two renders are the same.

    test_wavetable_unison_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402
import test_wavetable_oscillator_render as single  # noqa: E402

HERTZ = 440.0
VOICES = 5
DETUNE = 0.2
SECONDS = 5
# The flat layout's detune factors for 5 voices.
FACTORS = np.array([-1.0, -0.5, 0.0, 0.5, 1.0])


def graph(table, width):
    atom = {"name": "wt", "class": "wavetable_oscillator_atom", "in_ports": single.PORTS, "out_ports": ["stereo"],
            "members": {"engine_wavetable": {"wavetable": "table"}},
            "inputs": [0.0, single.pitch_of(HERTZ), 0.0, 1, 1, 0.0, 0, 0.0, 0.0, VOICES, DETUNE, width]}
    return {"source": "none", "wavetables": {"table": str(table)}, "atoms": [atom], "output": "wt"}


# Two notes of 2 s at 120 bpm: their keys and first frames.
NOTES = ((69, 0), (64, 2 * test_project.RATE))


def played_graph(table):
    """The oscillator per voice, its pitch (0.1 per octave above middle C) from the voice's MIDI pitch."""
    atoms = [{"name": "minus", "class": "constant_add_atom", "in_ports": ["audio"], "out_ports": ["audio"],
              "members": {"constant_value": -60.0}, "inputs": ["pitch"], "polyphonic": True},
             {"name": "scaled", "class": "constant_multiply_atom", "in_ports": ["audio"], "out_ports": ["audio"],
              "members": {"constant_value": 1.0 / 120.0}, "inputs": ["minus"], "polyphonic": True},
             {"name": "wt", "class": "wavetable_oscillator_atom", "in_ports": single.PORTS, "out_ports": ["stereo"],
              "members": {"engine_wavetable": {"wavetable": "table"}}, "polyphonic": True,
              "inputs": [0.0, "scaled", 0.0, 1, 1, 0.0, 0, 0.0, 0.0, VOICES, DETUNE, 1.0]},
             {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
              "inputs": ["wt"], "polyphonic": True}]
    notes = [[key, start / test_project.RATE * 2.0, 4.0, 1.0] for key, start in NOTES]
    return {"wavetables": {"table": str(table)}, "atoms": atoms, "output": "sum", "notes": notes}


def rendered(folder, name, width=None):
    """width None: the graph played by notes."""
    folder = pathlib.Path(folder)
    table = folder / "table.wt"
    if not table.exists():
        single.write_wavetable(table)
    project = folder / (name + ".json")
    test_project.write(graph(table, width) if width is not None else played_graph(table), project)
    path = test_project.render(project, folder, name + ".wav", seconds=SECONDS, engine=single.ENGINE,
                               frontend=single.FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != test_project.RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples.astype(np.float64)


def spectrum(x):
    """Magnitude in dB over the last 4 s (0.25 Hz bins)."""
    return single.windowed_spectrum(x[-4 * test_project.RATE:])


def note_spectrum(x):
    """Magnitude in dB of a note's 1.7 s under a Hann window, whose narrow main lobe parts components 1.9 Hz apart,
    padded to 0.01 Hz bins."""
    padded = 1 << 22
    magnitude = np.abs(np.fft.rfft(x * np.hanning(len(x)), padded))
    return 20 * np.log10(np.maximum(magnitude, 1e-20)), test_project.RATE / padded


def components_off(db, resolution, base, reach=1.0):
    """How far from the layout's detunes the 5 components around each of the first 8 harmonics of base lie, in
    Hz, by harmonic and detune factor."""
    return [(harmonic, factor, local_peak(db, resolution, expected, reach) - expected)
            for harmonic in range(1, 9) for factor in FACTORS
            for expected in [harmonic * base * 2.0 ** (factor * DETUNE / 12.0)]]


def local_peak(db, resolution, near, reach=1.0):
    """The strongest bin within reach Hz of near, refined by a parabola through its neighbours."""
    low, high = int((near - reach) / resolution), int((near + reach) / resolution) + 1
    k = low + int(np.argmax(db[low:high]))
    a, b, c = db[k - 1], db[k], db[k + 1]
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * resolution


class WavetableUnisonRenderTest(unittest.TestCase):
    def test_voices_at_their_detunes_width_and_repeats(self):
        with tempfile.TemporaryDirectory() as folder:
            wide = rendered(folder, "wide", 1.0)
            db, resolution = spectrum(wide[:, 0] + wide[:, 1])
            for harmonic, factor, off in components_off(db, resolution, HERTZ):
                self.assertLess(abs(off), 0.5, f"harmonic {harmonic}, detune factor {factor}")
            self.assertFalse(np.array_equal(wide[:, 0], wide[:, 1]))

            narrow = rendered(folder, "narrow", 0.0)
            np.testing.assert_array_equal(narrow[:, 0], narrow[:, 1])

            # The voices run on through the blocks before a render starts, a number the machine's pace decides:
            # a second render is the same sound at other phases, with the same components.
            again = rendered(folder, "again", 1.0)
            second, _ = spectrum(again[:, 0] + again[:, 1])
            for _, _, off in components_off(second, resolution, HERTZ):
                self.assertLess(abs(off), 0.5)

    def test_notes_play_the_voices_at_their_detunes_and_render_alike_twice(self):
        with tempfile.TemporaryDirectory() as folder:
            first = rendered(folder, "played")
            second = rendered(folder, "played again")
        np.testing.assert_array_equal(first, second)
        mono = first[:, 0] + first[:, 1]
        for key, start in NOTES:
            # From a quarter second after the note's start to just before its release.
            db, resolution = note_spectrum(mono[start + test_project.RATE // 4:start + 2 * test_project.RATE - 2000])
            for harmonic, factor, off in components_off(db, resolution, 440.0 * 2.0 ** ((key - 69) / 12.0), 0.8):
                self.assertLess(abs(off), 0.5, f"key {key}, harmonic {harmonic}, detune factor {factor}")


if __name__ == "__main__":
    single.ENGINE, single.FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
