#!/usr/bin/env python3
"""The note atoms in rendered projects: each between the device's note input and the demo instrument's voices, its
settings as constants; C4 E4 G4 A4, a beat each two beats apart at 120 bpm so no release overlaps the next note,
the track at 0 dB, rendered to float32 by the engine through the scripted front end. Every note's fundamental is
found by a padded FFT over its held part. Then the voices' gates drive a note generator whose note triggers the
sawtooth's reset, which starts every note at the same phase of its wave.

    test_note_atoms_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
RATE = test_project.RATE
BEAT_FRAMES = RATE // 2   # 120 bpm
KEYS = (60, 64, 67, 69)
PADDED = 1 << 21
MAJOR = [2, 2, 1, 2, 2, 2, 1]


def notes():
    return [[key, 2.0 * index, 1.0, 0.8] for index, key in enumerate(KEYS)]


def note_graph(atom_class, in_ports, inputs):
    atom = {"name": "effect", "class": atom_class, "in_ports": ["note"] + in_ports, "out_ports": ["note"],
            "inputs": ["notes"] + inputs}
    return {"notes": notes(), "note_atoms": [atom]}


def render(graph, folder, name):
    return test_project.render_left(graph, folder, name, engine=ENGINE, frontend=FRONTEND)


def held(x, index):
    """The frames of note index after its attack and before its release."""
    start = 2 * index * BEAT_FRAMES
    return x[start + 2000:start + BEAT_FRAMES - 500]


def fundamental(piece, near):
    """The frequency of the strongest peak within 8 % of near, and its height against the piece's strongest."""
    magnitudes = np.abs(np.fft.rfft(piece * np.hanning(len(piece)), PADDED))
    low, high = int(near * 0.92 * PADDED / RATE), int(near * 1.08 * PADDED / RATE) + 1
    peak = low + int(np.argmax(magnitudes[low:high]))
    a, b, c = magnitudes[peak - 1], magnitudes[peak], magnitudes[peak + 1]
    return (peak + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / PADDED, b / magnitudes.max()


def hertz(key):
    return 440.0 * 2 ** ((key - 69.0) / 12.0)


class NoteAtomsRenderTest(unittest.TestCase):
    def check_pitches(self, x, keys):
        """keys: what each note sounds as, in semitones (None: silent)."""
        for index, key in enumerate(keys):
            piece = held(x, index)
            if key is None:
                self.assertLess(np.abs(piece).max(), 1e-4, f"note {index} sounds")
                continue
            expected = hertz(key)
            frequency, height = fundamental(piece, expected)
            self.assertLess(abs(frequency / expected - 1.0), 1e-3, f"note {index}: {frequency} Hz for {key}")
            self.assertGreater(height, 0.5, f"note {index}: its fundamental is not the strongest partial")

    def test_each_note_atom_moves_the_notes_it_plays(self):
        identity = list(range(12))
        f_for_e = identity[:4] + [5] + identity[5:]
        cases = [
            ("diatonic, C major, two steps up", "diatonic_note_transpose_atom",
             ["integer"] + ["audio"] * 7 + ["integer", "integer"], [0] + MAJOR + [0, 2], [64, 67, 71, 72]),
            ("note pitch, 2.5 semitones up", "note_pitch_atom", ["audio"], [2.5], [62.5, 66.5, 69.5, 71.5]),
            ("pitch class 4 to 5", "pitch_class_mapping_atom", ["integer"] * 14, [0, 0] + f_for_e,
             [60, 65, 67, 69]),
            ("range 62 to 69", "note_range_filter_atom", ["integer"] * 4, [62, 69, 0, 127], [None, 64, 67, 69]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, atom_class, in_ports, inputs, keys in cases:
                with self.subTest(name):
                    x = render(note_graph(atom_class, in_ports, inputs), folder, atom_class)
                    self.check_pitches(x, keys)

    def test_the_voices_gates_reset_the_sawtooth_through_a_generated_note_and_render_alike_twice(self):
        def graph(reset):
            atoms = [
                # Only the envelope's active stream is used: true from each note's first frame.
                {"name": "gate", "class": "ahdsr_atom", "in_ports": ["note_trigger"] + ["audio"] * 8,
                 "out_ports": ["audio", "boolean"], "inputs": [["voice", 0], 0.005, 0.0, 0.0, 0.1, 0.0, 1.0, 0.1, 0.0],
                 "polyphonic": True},
                {"name": "generator", "class": "note_generator_atom", "in_ports": ["boolean", "integer", "audio"],
                 "out_ports": ["note"], "inputs": [["gate", 1], 72, 1.0], "polyphonic": True},
                {"name": "trigger", "class": "note_trigger_atom", "in_ports": ["note"], "out_ports": ["trigger"],
                 "inputs": ["generator"], "polyphonic": True},
                {"name": "saw", "class": "surge_classic_oscillator_atom", "in_ports": ["audio"] * 7 + ["integer", "trigger"],
                 "out_ports": ["stereo"], "inputs": ["pitch", 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, reset],
                 "polyphonic": True},
                {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                 "inputs": ["saw"], "polyphonic": True},
            ]
            return {"notes": notes(), "atoms": atoms, "output": "sum"}

        def phases(x):
            """The phase of each note's fundamental at the note's first frame, from its first 16 periods."""
            answer = []
            for index, key in enumerate(KEYS):
                start = 2 * index * BEAT_FRAMES
                frames = int(16 * RATE / hertz(key))
                wave = np.exp(-2j * np.pi * hertz(key) * np.arange(frames) / RATE)
                answer.append(np.angle(np.dot(x[start:start + frames], wave)))
            return np.array(answer)

        def fit(angles):
            """The wave's phase at the restart and the oscillator's fixed delay in frames that explain the angles
            best (a band-limited edge comes a few frames late at any pitch), and the largest residual."""
            frequencies = np.array([hertz(key) for key in KEYS])
            unwrapped = angles[0] + np.angle(np.exp(1j * (angles - angles[0])))
            slope, phase = np.polyfit(-2 * np.pi * frequencies / RATE, unwrapped, 1)
            residual = unwrapped - (phase - 2 * np.pi * frequencies / RATE * slope)
            return slope, np.abs(residual).max()

        with tempfile.TemporaryDirectory() as folder:
            first = render(graph("trigger"), folder, "reset")
            second = render(graph("trigger"), folder, "again")
            free = render(graph(0.0), folder, "free")
        self.check_pitches(first, list(KEYS))
        delay, residual = fit(phases(first))
        self.assertLess(residual, 0.02, phases(first))
        self.assertLess(abs(delay), 8.0, phases(first))
        # Without the reset each voice starts where its oscillator's phase stood.
        self.assertGreater(fit(phases(free))[1], 0.2, phases(free))
        self.assertTrue(np.array_equal(first, second))


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
