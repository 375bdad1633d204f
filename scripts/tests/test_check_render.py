#!/usr/bin/env python3
"""Runs check_render.py on WAVE files made here from the demo's notes as the instrument plays them (a band-limited
sawtooth per note from its start, at full level through the release, then a linear fade): the right render passes
with a line per note; a wrong pitch, a late or early start, a click, a clipped or a silent render each fail, naming
the note, the rule and the measured value."""

import pathlib
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE.parent / "check_render.py"
sys.dont_write_bytecode = True
sys.path.insert(0, str(HERE.parent / "demo"))
import music  # noqa: E402

RATE = 48000
BLOCK = music.BLOCK_FRAMES
AMPLITUDE = 0.2


def sawtooth(frequency, frames, phase=np.pi):
    """A sawtooth band-limited below 20 kHz; from phase pi its first sample is 0, mid-ramp."""
    t = np.arange(frames) / RATE
    wave_ = np.zeros(frames)
    for k in range(1, int(20000.0 / frequency) + 1):
        wave_ += np.sin(k * (2.0 * np.pi * frequency * t + phase)) / k
    return AMPLITUDE * (2.0 / np.pi) * wave_


def render(pitch_factor=None, delay_ms=None, phase=None, spike=None, from_block=None):
    """The render, with one note changed: by index, its pitch by a factor, its start delayed, its wave started at
    another phase, a spike added 1 ms into it, or its sound begun at the start of the block it starts in."""
    length = int(round(music.seconds_of(music.RENDER_END_BEAT - music.RENDER_START_BEAT) * RATE))
    out = np.zeros(length)
    fade = int(round(music.FADE_OUT_MS / 1000.0 * RATE))
    for index, note in enumerate(music.read_notes()):
        start = int(round(music.seconds_of(note.start) * RATE))
        end = int(round(music.seconds_of(note.start + note.length) * RATE))
        begin = start // BLOCK * BLOCK if from_block == index else start
        stop = (end + int(round(music.RELEASE_SECONDS * RATE))) // BLOCK * BLOCK
        frequency = note.frequency * (pitch_factor[1] if pitch_factor and pitch_factor[0] == index else 1.0)
        if delay_ms and delay_ms[0] == index:
            shift = int(round(delay_ms[1] / 1000.0 * RATE))
            begin, stop = begin + shift, stop + shift
        voice = sawtooth(frequency, stop + fade - begin, phase[1] if phase and phase[0] == index else np.pi)
        voice[stop - begin:] *= np.clip(1.0 - np.arange(fade) / fade, 0.0, 1.0)
        out[begin:stop + fade] += voice
        if spike and spike[0] == index:
            out[start + RATE // 1000] += spike[1]
    return out


def write(path, mono, gain=1.0):
    samples = np.clip(mono * gain, -1.0, 1.0 - 2.0 ** -23)
    ints = np.round(samples * 2.0 ** 23).astype("<i4")
    frames = np.repeat(ints, 2)
    raw = frames.view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    with wave.open(str(path), "wb") as file:
        file.setnchannels(2)
        file.setsampwidth(3)
        file.setframerate(RATE)
        file.writeframes(raw)


class CheckRenderTest(unittest.TestCase):
    def run_checker(self, mono, gain=1.0):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "render.wav"
            write(path, mono, gain)
            done = subprocess.run([sys.executable, str(CHECKER), str(path)], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_the_right_render_passes_with_a_line_per_note(self):
        status, output = self.run_checker(render())
        self.assertEqual(status, 0, output)
        for name in ("C4", "E4", "G4", "A4"):
            self.assertIn(f"{name} ", output)
        self.assertNotIn("FAIL", output)

    def test_each_fault_fails_naming_the_note_the_rule_and_the_measurement(self):
        cases = [
            ("wrong pitch", render(pitch_factor=(1, 1.01)), ["FAIL E4: pitch (FFT peak): expected 329.63 Hz",
                                                             "FAIL E4: pitch (autocorrelation)", "measured 332.9"]),
            ("late start", render(delay_ms=(2, 10.0)), ["FAIL G4: start: expected sound from 2000.0 ms to 2000.2 ms,"
                                                        " measured sound from 2010.0 ms"]),
            ("a start in its block before its frame", render(from_block=1),
             ["FAIL E4: start: expected sound from 1000.0 ms to 1000.2 ms, measured sound from 997.4 ms"]),
            ("a start at full level", render(phase=(3, np.pi / 2)), ["FAIL A4: start (from silence)"]),
            ("click", render(spike=(0, 0.3)), ["FAIL C4: clicks (at its start): expected no step above"]),
            ("clipped", render(), ["FAIL render: level (clipped or too loud): expected a peak between -20 and -1 dBFS,"
                                   " measured 0.00 dBFS"]),
            ("silent", np.zeros_like(render()), ["FAIL render: level: expected a peak between -20 and -1 dBFS, "
                                                 "measured silence"]),
        ]
        for name, mono, reasons in cases:
            with self.subTest(name):
                status, output = self.run_checker(mono, gain=8.0 if name == "clipped" else 1.0)
                self.assertEqual(status, 1, output)
                for reason in reasons:
                    self.assertIn(reason, output)
                # Only the broken note fails, or the render as a whole.
                failing = {line.split(":")[0] for line in output.splitlines() if line.startswith("FAIL")}
                self.assertEqual(len(failing), 1, output)


if __name__ == "__main__":
    unittest.main()
