#!/usr/bin/env python3
"""The sample player in a rendered project: a sampler device (the demo's note voices, a resource component playing a
multisample of four zones over WAVE files the test writes, the polyphonic sample player and a voice combiner of its
gate) rendered to float32 by the engine through the scripted front end, against numpy models of direct playback
within 1e-4: a note on its zone's root key plays the file sample for sample from the note's frame, its last
millisecond fading to 0 and silence after; twelve keys up plays every second frame; "gain_db" -6 scales a stereo
file's two channels by 10^(-6/20); "reverse" plays the file backwards from the frame after its last; a forward loop
jumps from its end to its start and plays on past the file's end for as long as its note sounds.

    test_sample_player_render.py ENGINE FRONTEND"""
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
FRAMES = 12000
# The end fade of a sample played without a loop: 1 ms.
FADE = RATE // 1000
# Each note starts on a beat: 0.5 s at the demo's 120 bpm.
BEAT = RATE // 2
# A read at twice the rate is band-limited; away from the file's edges it is the file's every second frame.
EDGE = 64
LOOP_START, LOOP_END = 3000, 9000
LOOP_BEATS = 2.5
TOLERANCE = 1e-4


def tone(hertz, amplitude=0.5, decay=0.0):
    t = np.arange(FRAMES) / RATE
    return amplitude * np.sin(2 * np.pi * hertz * t) * np.exp(-decay * t)


def faded(samples):
    """The direct playback of samples: the gain falls by 1 / FADE a frame over the last FADE frames."""
    gain = np.ones(len(samples))
    gain[-FADE:] = 1.0 - np.arange(1, FADE + 1) / FADE
    return samples * (gain if samples.ndim == 1 else gain[:, None])


class SamplePlayerRenderTest(unittest.TestCase):
    def test_direct_playback_pitch_level_reverse_and_loop(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            # Each zone's file as the player reads it: float32.
            low = tone(440.0).astype(np.float32)
            stereo = np.stack([tone(300.0), tone(650.0, 0.3)], axis=1).astype(np.float32)
            ramp = tone(500.0, decay=8.0).astype(np.float32)
            looped = tone(1000.0, 0.4).astype(np.float32)
            files = {}
            for name, samples in (("low", low), ("stereo", stereo), ("ramp", ramp), ("looped", looped)):
                files[name] = folder / f"{name}.wav"
                test_project.write_wave(files[name], samples)
            seconds = FRAMES / RATE

            def zone(name, low_key, high_key, root, **sample):
                return {"low_key": low_key, "high_key": high_key,
                        "sample": {"local_playback_path": str(files[name]), "root_key": root, "keytrack": 1.0,
                                   "sample_end": seconds, **sample}}
            zones = [zone("low", 0, 59, 45), zone("stereo", 60, 71, 60, gain_db=-6.0),
                     zone("ramp", 72, 83, 72, reverse=True),
                     zone("looped", 84, 127, 84, loop_mode=1, loop_start=LOOP_START / RATE,
                          loop_end=LOOP_END / RATE)]
            # Key, beat, length: the low zone on its root and twelve keys up, the stereo zone, the reversed one, and
            # the loop held for five files' lengths (a voice sounds until its note's release ends).
            notes = [(45, 1, 0.25), (57, 2, 0.25), (60, 3, 0.25), (72, 4, 0.25), (84, 5, LOOP_BEATS)]
            graph = {"source": "instrument", "multisamples": {"zones": zones},
                     "atoms": test_project.sampler("zones"), "output": "sampler",
                     "notes": [[key, float(beat), length, 1.0] for key, beat, length in notes]}
            project = folder / "sampler.json"
            test_project.write(graph, project)
            rate, rendered = test_project.read_wave(test_project.render(
                project, folder, "sampler.wav", seconds=4, engine=ENGINE, frontend=FRONTEND))
            self.assertEqual(rate, RATE)
            out = rendered.astype(np.float64)

            def near(start, expected, what):
                got = out[start:start + len(expected)]
                expected = expected if expected.ndim == 2 else np.stack([expected, expected], axis=1)
                error = np.abs(got - expected).max()
                self.assertLess(error, TOLERANCE, f"{what}: {error} off the model")

            def silent(start, end, what):
                self.assertEqual(np.abs(out[start:end]).max(), 0.0, f"{what}: not silent")

            silent(0, BEAT, "before the first note")
            near(BEAT, faded(low.astype(np.float64)), "the root key")
            silent(BEAT + FRAMES, 2 * BEAT, "after the root key's sample")

            octave = low.astype(np.float64)[::2]
            near(2 * BEAT + EDGE, octave[EDGE:-EDGE], "twelve keys up")
            silent(2 * BEAT + FRAMES // 2 + 1, 3 * BEAT, "after the octave's half-length sample")

            near(3 * BEAT, faded(stereo.astype(np.float64) * 10 ** (-6.0 / 20.0)), "gain_db -6 in stereo")
            self.assertGreater(np.abs(out[3 * BEAT:3 * BEAT + FRAMES, 0] - out[3 * BEAT:3 * BEAT + FRAMES, 1]).max(),
                               0.1, "the stereo file's channels are not its own")

            # The first position is the sample's end, one frame past the file's last.
            near(4 * BEAT + 1, faded(ramp.astype(np.float64)[::-1][:FRAMES - 1]), "reverse")

            # The loop plays to its end, then from its start again, past the file's end, for as long as the note.
            positions = list(range(LOOP_END))
            while len(positions) < LOOP_BEATS * BEAT:
                positions.extend(range(LOOP_START, LOOP_END))
            held = int(LOOP_BEATS * BEAT)
            near(5 * BEAT, looped.astype(np.float64)[np.array(positions[:held])], "the forward loop")


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
