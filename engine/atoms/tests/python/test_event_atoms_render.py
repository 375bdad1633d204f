#!/usr/bin/env python3
"""The event atoms in a rendered project: three notes of velocities 127, 100 and 64 played one after another, each
voice's note triggers turned into gains over 24 dB, passed by the decimal event filter above 0.5 and starting an
exponential decay, summed over the voices to the device's output, the track at 0 dB, rendered to float32 by the
engine through the scripted front end. The decays peak at the gains of the two louder notes, 1.0 and about
0.556, and the third note's gain, below the filter's value, starts none.

    test_event_atoms_render.py ENGINE FRONTEND"""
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
GREATER_THAN = 1
RANGE_DB = 24.0
# Velocity bytes and the note velocities that give them (byte = trunc(v * 126 + 0.5) + 1).
VELOCITIES = (127, 100, 64)
# At 120 bpm a beat is half a second: the notes start a quarter of a second apart.
STARTS = (0.0, 0.5, 1.0)
DECAY_SECONDS = 0.05


def gain(velocity):
    return 10.0 ** ((velocity / 127.0 - 1.0) * RANGE_DB / 20.0)


def event_graph():
    notes = [[60 + 2 * k, start, 0.25, (velocity - 1) / 126.0]
             for k, (start, velocity) in enumerate(zip(STARTS, VELOCITIES))]
    atoms = [
        {"name": "gains", "class": "note_event_to_decimal_event_atom", "in_ports": ["note_trigger", "audio"],
         "out_ports": ["decimal", "decimal"], "inputs": [["voice", 0], RANGE_DB], "polyphonic": True},
        {"name": "filter", "class": "decimal_event_filter_atom", "in_ports": ["decimal"], "out_ports": ["decimal"],
         "members": {"comparison": GREATER_THAN, "comparison_value": 0.5}, "inputs": ["gains"], "polyphonic": True},
        {"name": "decay", "class": "exponential_decay_atom", "in_ports": ["decimal", "audio", "audio"],
         "out_ports": ["audio"], "inputs": ["filter", DECAY_SECONDS, 0.0], "polyphonic": True},
        {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["audio"], "out_ports": ["audio"],
         "inputs": ["decay"], "polyphonic": True},
    ]
    return {"notes": notes, "atoms": atoms, "output": "sum"}


class EventAtomsRenderTest(unittest.TestCase):
    def test_velocities_become_gains_and_the_filter_keeps_the_louder_notes(self):
        with tempfile.TemporaryDirectory() as folder:
            project = pathlib.Path(folder) / "events.json"
            test_project.write(event_graph(), project)
            rate, samples = test_project.read_wave(
                test_project.render(project, folder, "events.wav", engine=ENGINE, frontend=FRONTEND))
        self.assertEqual(rate, RATE)
        x = samples[:, 0].astype(np.float64)
        window = int(0.25 * RATE)
        peaks = [x[int(start * RATE): int(start * RATE) + window].max() for start in (s / 2.0 for s in STARTS)]
        self.assertAlmostEqual(peaks[0], gain(127), delta=1e-4)
        self.assertAlmostEqual(peaks[1], gain(100), delta=1e-4)
        self.assertAlmostEqual(peaks[1], 0.556, delta=1e-3)
        self.assertLess(peaks[2], 1e-3, "the 64's gain of about 0.254 does not pass the filter")
        # Each peak is a decay's start: a tenth of a second later it has fallen to 1/100 and below.
        first = int(STARTS[0] / 2.0 * RATE) + int(np.argmax(x[:window]))
        self.assertLess(x[first + int(2 * DECAY_SECONDS * RATE)], 0.011)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
