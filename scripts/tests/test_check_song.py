#!/usr/bin/env python3
"""Runs check_render.py --song on a real render of the demo song, its Quench solo and its plug-in solo, and on copies
of them each broken in one way: the files as rendered pass; a NaN, a clipped mix, a synthesizer note a semitone off,
a click in a sampler note, the clip's bursts 8 ms late, a Quench solo without its tremolo and a plug-in solo whose
sawtooth keeps its highs each fail, naming the rule.

    test_check_song.py SONG.wav SOLO.wav PLUGIN_SOLO.wav"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from scipy.io import wavfile

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE.parent / "check_render.py"
sys.dont_write_bytecode = True
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parent / "demo"))
import check_render  # noqa: E402
import music  # noqa: E402

SONG, SOLO, PLUGIN_SOLO = None, None, None
RATE = 48000


def beat_frame(beat):
    return int(round(music.seconds_of(beat) * RATE))


class CheckSongTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.song, rate = check_render.read_wave(SONG)
        cls.solo, _ = check_render.read_wave(SOLO)
        cls.plugin_solo, _ = check_render.read_wave(PLUGIN_SOLO)
        assert rate == RATE, rate

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, song=None, solo=None, plugin_solo=None):
        """The checker's status and output on the song and solos given (the real ones where not)."""
        files = []
        for name, samples, real in (("song", song, SONG), ("solo", solo, SOLO),
                                    ("plugin-solo", plugin_solo, PLUGIN_SOLO)):
            if samples is None:
                files.append(str(real))
                continue
            path = pathlib.Path(self.folder.name) / f"{name}.wav"
            wavfile.write(str(path), RATE, np.asarray(samples, dtype=np.float32))
            files.append(str(path))
        finished = subprocess.run([sys.executable, str(CHECKER), files[0], "--song", files[1], "--plugin-solo",
                                   files[2]], capture_output=True, text=True)
        return finished.returncode, finished.stdout + finished.stderr

    def assertBreaks(self, rule, song=None, solo=None, plugin_solo=None):
        status, output = self.check(song, solo, plugin_solo)
        self.assertEqual(status, 1, output)
        self.assertIn(f"FAIL {rule}", output)

    def test_the_render_passes_every_rule(self):
        status, output = self.check()
        self.assertEqual(status, 0, output)
        self.assertNotIn("FAIL", output)
        self.assertIn("PASS Quench solo: the tremolo's rate", output)
        self.assertIn("PASS plug-in solo: the equalizer's cut above its mid-high crossover", output)

    def test_each_broken_part_fails_its_rule(self):
        nan = self.song.copy()
        nan[beat_frame(9), 0] = np.nan
        self.assertBreaks("render: no NaN or infinity", song=nan)
        self.assertBreaks("render: peak below full scale", song=self.song * 8.0)

        # The synthesizer's E4 (beats 2 to 3 and its release) a semitone higher.
        detuned = self.song.copy()
        first, last = beat_frame(2) - 256, beat_frame(4) - 512
        positions = first + np.arange(last - first) * 2.0 ** (1 / 12)
        for channel in range(2):
            detuned[first:last, channel] = np.interp(positions, np.arange(len(self.song)), self.song[:, channel])
        self.assertBreaks("synthesizer E4", song=detuned)

        clicked = self.song.copy()
        clicked[beat_frame(10) + 48] += 0.2
        self.assertBreaks("sampler C4 at beat 10: no clicks at its edges", song=clicked)

        late = self.song.copy()
        shift = int(0.008 * RATE)
        start, end = beat_frame(music.CLIP_BEATS[0]), beat_frame(music.CLIP_BEATS[1])
        late[start + shift:end] = self.song[start:end - shift]
        late[start:start + shift] = 0.0
        self.assertBreaks("audio clip beat 17: onset", song=late)

        # The solo's held note at a level of its own throughout.
        flat = self.solo.copy()
        t = np.arange(len(flat)) / RATE
        flat[:, 0] = flat[:, 1] = 0.1 * np.sin(2 * np.pi * 220.0 * t)
        self.assertBreaks("Quench solo: the tremolo's level swing", solo=flat)

        # The plug-in's held note as the instrument plays it alone: a sawtooth with every harmonic below Nyquist.
        key, _, _ = music.PLUGIN_NOTE
        hertz = music.Note(key, 0.0, 1.0, 1.0).frequency
        sawtooth = sum(np.sin(2 * np.pi * k * hertz * t) / k for k in range(1, int(RATE / 2 / hertz)))
        uncut = np.stack([0.15 * sawtooth] * 2, axis=1)
        self.assertBreaks("plug-in solo: the equalizer's cut above its mid-high crossover", plugin_solo=uncut)


if __name__ == "__main__":
    SONG, SOLO, PLUGIN_SOLO = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
