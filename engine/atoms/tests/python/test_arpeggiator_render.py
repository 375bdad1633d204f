#!/usr/bin/env python3
"""The arpeggiator atom in a rendered project: between the device's note input and the demo instrument's voices,
"up" at 4 steps per beat over 2 octaves with gates of half a step, its settings as constants; a C-E-G chord held
for 2 beats at 120 bpm, the track at 0 dB, rendered to float32 by the engine through the scripted front end.
A note starts every 6,000 frames from beat 0, its pitches 60 64 67 72 76 79 60 64; with step 1 of a 4-step
pattern transposed up an octave, every fourth note from the second sounds an octave up; two renders agree.

    test_arpeggiator_render.py ENGINE FRONTEND"""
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
STEP_FRAMES = 6000   # a quarter beat at 120 bpm
PADDED = 1 << 20
UP = 1
# The atom's inports by code: note input, 2 flags, rate, mode, octaves, step count, the two amounts, 16 step
# velocities and 16 step gates, 16 step transpositions, 3 flags, humanize, 2 flags, octave mode, 16 skips.
IN_PORTS = (["note", "boolean", "boolean", "audio", "integer", "integer", "integer", "audio", "audio"]
            + ["audio"] * 32 + ["integer"] * 16 + ["boolean"] * 3 + ["audio", "boolean", "boolean", "integer"]
            + ["boolean"] * 16)


def arpeggiator_graph(step_count=1, transpositions=()):
    transpose = [0] * 16
    for step, semitones in transpositions:
        transpose[step] = semitones
    inputs = (["notes", False, False, 4.0, UP, 2, step_count, 1.0, 1.0] + [1.0] * 16 + [0.5] * 16 + transpose
              + [False, False, True, 0.0, False, True, 1] + [False] * 16)
    atom = {"name": "arpeggiator", "class": "arpeggiator_atom", "in_ports": IN_PORTS,
            "out_ports": ["note", "integer"], "inputs": inputs}
    notes = [[key, 0.0, 2.0, 0.8] for key in (60, 64, 67)]
    return {"notes": notes, "note_atoms": [atom]}


def render(graph, folder, name):
    return test_project.render_left(graph, folder, name, engine=ENGINE, frontend=FRONTEND)


def onset(x, expected, frequency):
    """Where the note's fundamental comes in: the centre of the first 1,024-frame window near the expected start
    that holds half of its steady level. The releases of earlier notes overlap each new note, at other pitches."""
    window = np.hanning(1024)
    wave = np.exp(-2j * np.pi * frequency * np.arange(1024) / RATE)

    def level(centre):
        return abs(np.dot(x[centre - 512:centre + 512] * window, wave))
    steady = level(expected + 1500)
    for centre in range(max(expected - 1500, 512), expected + 1500, 16):
        if level(centre) >= 0.5 * steady:
            return centre
    return None


def spectrum(x, start, end):
    piece = x[start:end]
    return np.abs(np.fft.rfft(piece * np.hanning(len(piece)), PADDED))


def partial(magnitudes, frequency):
    """The frequency and height of the spectrum's peak within 2 % of frequency."""
    low, high = int(frequency * 0.98 * PADDED / RATE), int(frequency * 1.02 * PADDED / RATE) + 1
    peak = low + int(np.argmax(magnitudes[low:high]))
    a, b, c = magnitudes[peak - 1], magnitudes[peak], magnitudes[peak + 1]
    return (peak + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / PADDED, b


class ArpeggiatorRenderTest(unittest.TestCase):
    def check(self, x, keys):
        for index, key in enumerate(keys):
            start = index * STEP_FRAMES
            expected = 440.0 * 2 ** ((key - 69.0) / 12.0)
            # The first note starts out of silence.
            begins = int(np.argmax(np.abs(x) > 1e-3)) if index == 0 else onset(x, start, expected)
            self.assertIsNotNone(begins, f"note {index}")
            self.assertLess(abs(begins - start), 256, f"note {index} at {begins}")
            # Its fundamental, strong and new: the frames before its start hold little of it.
            during = spectrum(x, start + 300, start + 2800)
            frequency, height = partial(during, expected)
            self.assertLess(abs(frequency / expected - 1.0), 1e-3, f"note {index}: {frequency} Hz for {key}")
            self.assertGreater(height, 0.3 * during.max(), f"note {index}")
            if start > 0:
                _, before = partial(spectrum(x, start - 2500, start), expected)
                self.assertLess(before, 0.5 * height, f"note {index} sounded before its step")
        # The chord ends at beat 2: no step starts after it, and once the last release (0.15 s after the last
        # gate) is over, nothing sounds.
        after = len(keys) * STEP_FRAMES
        _, ninth = partial(spectrum(x, after + 300, after + 2800), 440.0 * 2 ** ((keys[2] - 69.0) / 12.0))
        _, eighth = partial(spectrum(x, after - STEP_FRAMES + 300, after - STEP_FRAMES + 2800),
                            440.0 * 2 ** ((keys[-1] - 69.0) / 12.0))
        self.assertLess(ninth, 0.1 * eighth)
        self.assertLess(np.abs(x[after + 12000:]).max(), 1e-3)

    def test_held_chord_plays_up_over_two_octaves_and_renders_alike_twice(self):
        with tempfile.TemporaryDirectory() as folder:
            first = render(arpeggiator_graph(), folder, "up")
            second = render(arpeggiator_graph(), folder, "again")
        self.check(first, [60, 64, 67, 72, 76, 79, 60, 64])
        self.assertTrue(np.array_equal(first, second))

    def test_a_transposed_step_raises_every_fourth_note(self):
        with tempfile.TemporaryDirectory() as folder:
            x = render(arpeggiator_graph(step_count=4, transpositions=[(1, 12)]), folder, "steps")
        self.check(x, [60, 76, 67, 72, 76, 91, 60, 64])


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
