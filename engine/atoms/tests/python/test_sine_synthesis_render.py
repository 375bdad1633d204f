#!/usr/bin/env python3
"""The phase-modulation bank, the sine resonator and the vibrato in rendered projects: each in a device of the
test-project writer (scripts/demo/test_project.py), the track at 0 dB, served by the scripted front end over TCP
to the engine, which renders the master track to float32 WAVE files.

- The bank fed constant frequencies and levels, with the zero matrix and with operator 1 fed into operator 0 at
  1.0: operator 0 equals the model's recursion from the bank's first frame within 1e-5; the zero matrix is a pure
  sine of its frequency.
- The resonator with exponential pitch and a decay of 0.5 s, struck by each voice's note triggers turned into
  gains: each note rings at its key's frequency within 0.1 % and falls to 1 % after 0.5 s within 1 %.
- The vibrato (5 Hz, 1 semitone) moving the audio delay's time behind the demo instrument: the fundamental's
  instantaneous frequency swings between 1 - slope and 1 + slope of the plain note's, at 5 Hz, within 2 %.
- A render repeats byte for byte.

    test_sine_synthesis_render.py ENGINE FRONTEND"""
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
CYCLE = 2.0 ** 32
FREQUENCIES = (220.0, 330.0)
LEVEL = 0.7
DECAY_SECONDS = 0.5
# At 120 bpm a beat is half a second: notes one second apart, each held longer than the decay.
KEYS = (57, 69, 76)
SLOPE = 2.0 ** (1 / 24) - 2.0 ** (-1 / 24)


def bank_graph(matrix):
    """Operators 0 and 1 at constant frequencies, operator 1 at LEVEL, the others silent; the device plays
    operator 0."""
    return {"source": "none", "atoms": [
        {"name": "bank", "class": "phasemod_oscillator_bank_atom", "in_ports": ["audio"] * 9,
         "out_ports": ["audio"] * 4, "members": {"operator_matrix": {"type": "float[]", "data": matrix}},
         "inputs": [0.0, FREQUENCIES[0], 1.0, FREQUENCIES[1], LEVEL, 0.0, 0.0, 0.0, 0.0]}],
        "output": "bank"}


def basic_sine(phase):
    """The basic parabolic sine of uint32 phases, in single precision."""
    x = phase.astype(np.uint32).view(np.int32).astype(np.float32) * np.float32(2.0 ** -31)
    return np.float32(4.0) * (x - np.abs(x) * x)


def bank_model(frames, fed):
    """Operator 0 over frames frames from the bank's first: each phase moves by trunc(k f) before its output;
    with the feed, operator 0's phase is offset by trunc(2^30 LEVEL y1) of operator 1's previous output y1. With no
    other weight the recursion runs forward in whole arrays."""
    k = np.float32(1.0 / RATE * CYCLE)
    steps = [int(np.trunc(np.float64(k * np.float32(f)))) for f in FREQUENCIES]
    count = np.arange(1, frames + 1, dtype=np.uint64)
    phases = [(count * np.uint64(step)) % np.uint64(CYCLE) for step in steps]
    if not fed:
        return basic_sine(phases[0])
    fed_back = np.float32(LEVEL) * basic_sine(phases[1])
    modulation = np.concatenate(([np.float32(0.0)], fed_back[:-1]))
    offsets = np.trunc(modulation.astype(np.float64) * 2.0 ** 30).astype(np.int64) % int(CYCLE)
    return basic_sine((phases[0] + offsets.astype(np.uint64)) % np.uint64(CYCLE))


def first_frame_of(render, model):
    """The model's frame at which the render starts: the engine runs the device before the render's first."""
    probe = render[:256]
    for start in np.nonzero(np.abs(model[:len(model) - len(probe)] - probe[0]) < 1e-5)[0]:
        if np.abs(model[start:start + len(probe)] - probe).max() < 1e-5:
            return int(start)
    raise AssertionError("the render matches the model from no frame")


def resonator_graph():
    return {"notes": [[key, 2.0 * k, 1.8, 1.0] for k, key in enumerate(KEYS)], "atoms": [
        {"name": "gains", "class": "note_event_to_decimal_event_atom", "in_ports": ["note_trigger", "audio"],
         "out_ports": ["decimal", "decimal"], "inputs": [["voice", 0], 24.0], "polyphonic": True},
        {"name": "ring", "class": "sine_resonator_atom", "in_ports": ["decimal", "audio", "audio"],
         "out_ports": ["audio"], "members": {"is_freq_exponential_pitch": True},
         "inputs": ["gains", "pitch", DECAY_SECONDS], "polyphonic": True},
        {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["audio"], "out_ports": ["audio"],
         "inputs": ["ring"], "polyphonic": True}],
        "output": "sum"}


def vibrato_graph(vibrato):
    """The instrument holding one note through a delay of 10 ms, moved by the vibrato's offset when asked."""
    atoms = [
        {"name": "vibrato", "class": "vibrato_delaytime_modulation_atom", "in_ports": ["audio", "audio"],
         "out_ports": ["audio"], "members": {"time_range_in_seconds": 0.05},
         "inputs": [5.0, 1.0 if vibrato else 0.0]},
        {"name": "time", "class": "constant_add_atom", "in_ports": ["audio"], "out_ports": ["audio"],
         "members": {"constant_value": 0.01}, "inputs": ["vibrato"]},
        {"name": "delay", "class": "audio_delay_atom", "in_ports": ["stereo", "audio", "audio", "audio"],
         "out_ports": ["stereo"], "members": {"max_delay_time": 1.0}, "inputs": ["source", "time", 1.0, 0.0]}]
    return {"notes": [[57, 0.0, 8.0, 1.0]], "atoms": atoms, "output": "delay"}


def instantaneous_frequency(x, around):
    """The instantaneous frequency of x's partial near around hertz: the band from 0.75 to 1.25 times it, made
    analytic, its phase differentiated."""
    spectrum = np.fft.fft(x)
    hertz = np.abs(np.fft.fftfreq(len(x), 1.0 / RATE))
    spectrum[(hertz < 0.75 * around) | (hertz > 1.25 * around)] = 0
    spectrum[len(x) // 2:] = 0
    return np.diff(np.unwrap(np.angle(np.fft.ifft(2 * spectrum)))) * RATE / (2 * np.pi)


def crossing_times(x, frames):
    """The seconds at which x, averaged over frames frames, crosses 0, interpolated between frames."""
    smooth = np.convolve(x, np.ones(frames) / frames, mode="valid")
    k = np.nonzero(np.signbit(smooth[:-1]) != np.signbit(smooth[1:]))[0]
    return (k + smooth[k] / (smooth[k] - smooth[k + 1])) / RATE


class SineSynthesisRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def render(self, name, graph, again=False):
        rate, samples = test_project.render_graph(graph, self.folder.name, name, 2 if again else 1, ENGINE, FRONTEND)
        self.assertEqual(rate, RATE)
        return samples[:, 0].astype(np.float64)

    def test_the_bank_follows_the_models_recursion_for_each_matrix(self):
        zero = [0.0] * 20
        fed = list(zero)
        fed[1 * 4 + 0] = 1.0
        for name, matrix, feeds in (("zero", zero, False), ("fed", fed, True)):
            with self.subTest(matrix=name):
                render = self.render(f"bank-{name}", bank_graph(matrix))
                # The engine may run the device for a few seconds before the render's first frame.
                model = bank_model(len(render) + 10 * RATE, feeds).astype(np.float64)
                start = first_frame_of(render, model)
                self.assertLess(np.abs(render - model[start:start + len(render)]).max(), 1e-5)
                if not feeds:
                    step = np.trunc(np.float32(1.0 / RATE * CYCLE) * np.float32(FREQUENCIES[0])) / CYCLE
                    cycles = step * np.arange(start + 1, start + len(render) + 1)
                    # The parabola is within 5.6 % of the sine it stands for.
                    self.assertLess(np.abs(render - np.sin(2 * np.pi * cycles)).max(), 0.06)

    def test_each_struck_note_rings_at_its_keys_frequency_and_falls_to_one_percent(self):
        x = self.render("resonator", resonator_graph(), again=True)
        for k, key in enumerate(KEYS):
            with self.subTest(key=key):
                frequency = 440.0 * 2.0 ** ((key - 69) / 12.0)
                segment = x[k * RATE: (k + 1) * RATE]
                # The strike's first frame rings at its peak.
                struck = int(np.nonzero(np.abs(segment) > 0.5)[0][0])
                ring = segment[struck: struck + int(0.4 * RATE)]
                rising = np.nonzero((ring[:-1] < 0) & (ring[1:] >= 0))[0]
                times = rising + ring[rising] / (ring[rising] - ring[rising + 1])
                measured = (len(times) - 1) / (times[-1] - times[0]) * RATE
                self.assertAlmostEqual(measured / frequency, 1.0, delta=1e-3)
                # The peak of the cycle at 0.5 s against the decay from the strike's amplitude of 1.
                period = int(RATE / frequency) + 1
                later = struck + int(DECAY_SECONDS * RATE)
                top = later - period // 2 + int(np.argmax(np.abs(segment[later - period // 2: later + period // 2])))
                expected = 0.01 ** ((top - struck) / (DECAY_SECONDS * RATE))
                self.assertAlmostEqual(abs(segment[top]) / expected, 1.0, delta=0.01)

    def test_the_vibrato_swings_the_pitch_by_its_slope_at_its_rate(self):
        plain = self.render("vibrato-none", vibrato_graph(False))
        swung = self.render("vibrato", vibrato_graph(True))
        inner = slice(RATE // 2, -RATE // 2)
        f0 = np.median(instantaneous_frequency(plain, 220.0)[inner])
        self.assertAlmostEqual(f0, 220.0, delta=0.5)
        ratio = instantaneous_frequency(swung, 220.0)[inner] / f0 - 1.0
        self.assertAlmostEqual(np.median(ratio[ratio > 0]) / SLOPE, 1.0, delta=0.02)
        self.assertAlmostEqual(np.median(ratio[ratio < 0]) / -SLOPE, 1.0, delta=0.02)
        # The pitch turns twice a cycle.
        crossings = crossing_times(ratio, RATE // 100)
        self.assertGreater(len(crossings), 20)
        self.assertAlmostEqual(2.0 * np.mean(np.diff(crossings)), 0.2, delta=0.2 * 0.02)


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
