#!/usr/bin/env python3
"""The clock, timer and step sequencer atoms in a rendered project: one note held from beat 0 at 120 bpm, a 55 Hz
sawtooth of the classic oscillator per voice (whose own cycle divides none of the clocks' periods), through the
voice sum to the device's output, the track at 0 dB, rendered to float32 by the engine through the scripted front
end. Ticks into the oscillator's reset restart its cycle: a free clock at 10 a second every 4800 frames, a synced
clock on every sixteenth from beat 0, a timer at 8 Hz every 6000 frames. A step sequencer at a step a beat, count
4, into the unison count with a semitone of detune gives 1, 1, 2, 3, 1, … voices beat by beat.

    test_clock_atoms_render.py ENGINE FRONTEND"""
import math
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
BEAT_FRAMES = RATE // 2
PERIOD = RATE / 55.0
# MIDI note 33 is 55 Hz.
SAW_PITCH = 33.0


def oscillator_graph(clock=None, unison=1, detune=0.0, seconds_atoms=()):
    """One held note; its voice's sawtooth, its reset from the clock atom given (or its unison count from it)."""
    atoms = list(seconds_atoms)
    reset = clock if clock is not None else 0.0
    oscillator = {"name": "saw", "class": "surge_classic_oscillator_atom",
                  "in_ports": ["audio"] * 7 + ["integer", "trigger"], "out_ports": ["stereo"],
                  "inputs": [SAW_PITCH, 0.0, 0.5, 0.5, 0.0, 0.0, detune, unison, reset], "polyphonic": True}
    atoms.append(oscillator)
    atoms.append({"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                  "inputs": ["saw"], "polyphonic": True})
    return {"notes": [[60, 0.0, 16.0, 1.0]], "atoms": atoms, "output": "sum"}


def clock(rate, synced):
    return {"name": "clock", "class": "clock_atom", "in_ports": ["audio", "boolean"], "out_ports": ["trigger"],
            "inputs": [rate, 1.0 if synced else 0.0], "polyphonic": True}


def rendered(graph, folder, name, seconds=1):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(graph, project)
    path = test_project.render(project, folder, name + ".wav", seconds=seconds, engine=ENGINE, frontend=FRONTEND)
    rate, samples = test_project.read_wave(path)
    if rate != RATE:
        raise AssertionError(f"rendered at {rate} Hz")
    return samples[:, 0].astype(np.float64)


def jumps(x):
    """The frames at which the sawtooth jumps other than a cycle after its last jump: each jump is the largest
    step of a run of large steps, either way."""
    d = np.abs(np.diff(x))
    threshold = 0.25 * d.max()
    found = []
    last = None
    for jump in np.nonzero(d > threshold)[0] + 1:
        if last is not None and jump - last > 8:
            cycles = (jump - last) / PERIOD
            if abs(cycles - round(cycles)) * PERIOD > 4:
                found.append(jump)
        last = jump
    return found


def restarts(x, length=64):
    """The frames at which the sawtooth restarts. Every restart begins the same run of samples (the band-limited
    step included, which a restart from near the cycle's start hardly shows as a jump), which no cycle of its own
    repeats, its period being no whole number of frames: the first restart found by its jump gives that run."""
    first = jumps(x)[0]
    template = x[first:first + length]
    windows = np.lib.stride_tricks.sliding_window_view(x, length)
    return np.nonzero(np.max(np.abs(windows - template), axis=1) < 1e-4)[0]


def check_grid(test, found, first, step, count_at_least):
    test.assertGreaterEqual(len(found), count_at_least, found)
    for k, frame in enumerate(found):
        test.assertLessEqual(abs(frame - (first + k * step)), 1, (k, frame, found[:8]))


class ClockAtomsRenderTest(unittest.TestCase):
    def test_a_free_clock_restarts_the_sawtooth_every_4800_frames(self):
        with tempfile.TemporaryDirectory() as folder:
            x = rendered(oscillator_graph("clock", seconds_atoms=[clock(10.0, False)]), folder, "free")
        found = restarts(x)
        # The free clock's first tick comes once its phase passes 1, some 4800 frames in.
        check_grid(self, found, 4800, 4800, 8)

    def test_a_synced_clock_restarts_it_on_every_sixteenth_from_beat_0(self):
        with tempfile.TemporaryDirectory() as folder:
            x = rendered(oscillator_graph("clock", seconds_atoms=[clock(0.0625, True)]), folder, "synced")
        found = restarts(x)
        check_grid(self, found, 0, BEAT_FRAMES // 4, 6)

    def test_a_timer_at_8_hz_restarts_it_every_6000_frames(self):
        pitch = 69.0 + 12.0 * math.log2(8.0 / 440.0)
        timer = {"name": "timer", "class": "timer_atom", "in_ports": ["audio"], "out_ports": ["trigger"],
                 "inputs": [pitch], "polyphonic": True}
        with tempfile.TemporaryDirectory() as folder:
            x = rendered(oscillator_graph("timer", seconds_atoms=[timer]), folder, "timer")
        found = restarts(x)
        check_grid(self, found, 0, 6000, 6)

    def test_a_step_sequencer_sets_the_unison_count_beat_by_beat(self):
        sequencer = {"name": "steps", "class": "step_sequencer_atom",
                     "in_ports": ["audio", "boolean", "boolean", "integer", "trigger"], "out_ports": ["integer"],
                     "inputs": [1.0, 1.0, 0.0, 4, 0.0], "polyphonic": True}
        with tempfile.TemporaryDirectory() as folder:
            x = rendered(oscillator_graph(unison="steps", detune=1.0, seconds_atoms=[sequencer]), folder, "steps",
                         seconds=3)
        counts = []
        for beat in range(len(x) // BEAT_FRAMES):
            # Each beat's middle, well away from its changes; the 8th harmonic puts its outer voices a semitone either side, ±30 Hz.
            window = x[beat * BEAT_FRAMES + 2400: (beat + 1) * BEAT_FRAMES - 2400]
            spectrum = np.abs(np.fft.rfft(window * np.hanning(len(window)), 8 * len(window)))
            hz = np.fft.rfftfreq(8 * len(window), 1.0 / RATE)
            band = (hz > 440.0 - 45.0) & (hz < 440.0 + 45.0)
            s = spectrum[band]
            peaks = [i for i in range(1, len(s) - 1) if s[i] > s[i - 1] and s[i] >= s[i + 1] and s[i] > 0.3 * s.max()]
            counts.append(len(peaks))
        expected = [[1, 1, 2, 3][beat % 4] for beat in range(len(counts))]
        self.assertEqual(counts, expected)

    def test_a_pulse_oscillator_loads_and_renders_as_silence(self):
        pulse = {"name": "pulse", "class": "pulse_oscillator_atom", "in_ports": [], "out_ports": ["stereo"],
                 "inputs": [], "polyphonic": True}
        graph = {"notes": [[60, 0.0, 16.0, 1.0]],
                 "atoms": [pulse, {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"],
                                   "out_ports": ["stereo"], "inputs": ["pulse"], "polyphonic": True}],
                 "output": "sum"}
        with tempfile.TemporaryDirectory() as folder:
            x = rendered(graph, folder, "pulse")
        self.assertEqual(float(np.abs(x).max()), 0.0)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
