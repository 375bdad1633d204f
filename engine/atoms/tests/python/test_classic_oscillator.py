"""The classic oscillator against a plain numpy model of its algorithm, and the physics of what it renders.

Run by CTest with the path of the program that renders it (OscillatorRender.cpp). The model follows the
oscillator step by step in single precision from a reset at frame 0, so no random phase enters; it reads the
engine's own pitch and step tables, whose formulas the engine's tests check. The spectra are of one second at
48 kHz under a 4-term Blackman-Harris window (sidelobes at -92 dB), after 0.1 s of settling.
"""
import subprocess
import sys
import unittest

import numpy as np

F = np.float32
RATE = 48000
RING = 64
TAPS = 12
ROW = 24


def render(frames, channels=2, **settings):
    arguments = [RenderTest.program, str(frames)]
    for key, value in settings.items():
        for item in value if isinstance(value, (list, tuple)) else [value]:
            arguments.append(f"{key}={item}")
    raw = subprocess.run(arguments, check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, channels)


def load_tables():
    raw = subprocess.run([RenderTest.program, "tables"], check=True, stdout=subprocess.PIPE).stdout
    values = np.frombuffer(raw, dtype=np.float32)
    return values[:512], values[512:1024], values[1024:].reshape(257, ROW)


def interpolate(table, x):
    y = F(x) + F(256)
    y = F(-1e9) if not y > F(-1e9) else min(y, F(1e9))
    e = int(y)
    a = y - F(e)
    i = min(e, 510)
    return (F(1) - a) * table[i & 511] + a * table[(i + 1) & 511]


def clamp(value, low, high):
    return min(F(high), max(F(low), F(value)))


class Model:
    """The oscillator after a reset at frame 0, for constant controls and a pitch per frame."""

    def __init__(self, tables, voices, detune, shape, sub, width1, width2, sync, pitch0, rate=RATE):
        self.pitches, self.inverses, self.steps = tables
        self.rate = F(rate)
        keep = F(1) - F(40) / self.rate
        leak_limit = keep * keep
        self.n = voices
        self.detune = F(detune)
        self.shape, self.sub = clamp(shape, -1, 1), clamp(sub, -1, 1)
        self.width1_in, self.width2_in = clamp(width1, 0.001, 0.999), clamp(width2, 0.001, 0.999)
        self.sync = F(sync)
        self.gain = F(1) / np.sqrt(F(voices))
        self.left_pan, self.right_pan = [F(1)] * 16, [F(1)] * 16
        if voices == 1:
            self.bias, self.offset = F(1), F(0)
        else:
            self.bias, self.offset = F(2) / F(voices - 1), F(-1)
            centre = F(0.5 * voices - 0.5)
            for i in range(voices):
                h = abs(F(i) - centre) / centre
                if voices % 2 == 1 and i >= voices // 2:
                    h = -h
                if i % 2 == 1:
                    h = -h
                self.left_pan[i], self.right_pan[i] = F(1) - h, F(1) + h
        self.pitch = F(pitch0)
        frequency = float(interpolate(self.pitches, self.pitch)) * 8.175798915 * float(F(1) / self.rate)
        self.leak = min(leak_limit, np.power(F(0.98), F(4.0 * min(1.0, frequency))))
        self.phase, self.sync_phase = [F(0)] * voices, [F(0)] * voices
        self.state = [0] * voices
        self.level, self.dc_level = [F(0)] * voices, [F(0)] * voices
        self.width1, self.width2 = [F(0)] * voices, [F(0)] * voices
        self.left, self.right, self.dc_ring = (np.zeros(RING + TAPS, dtype=np.float32) for _ in range(3))
        self.position, self.dc, self.left_out, self.right_out = 0, F(0), F(0), F(0)

    def voice_detune(self, i):
        return F(0) if self.n < 2 else (self.bias * F(i) + self.offset) * self.detune

    def place_step(self, i):
        detune = self.voice_detune(i)
        if self.sync != 0 and self.phase[i] > self.sync_phase[i]:
            t0 = interpolate(self.inverses, detune)
            self.state[i] = 0
            self.level[i] += self.dc_level[i] * (self.phase[i] - self.sync_phase[i])
            self.phase[i] = self.sync_phase[i]
            self.sync_phase[i] = max(F(0), self.sync_phase[i] + F(2) * t0)
        position = min(self.phase[i] * self.samples_per_cycle, F(RING))
        fixed = int(position * F(1048576))
        whole, row, fraction = fixed >> 20, (fixed >> 12) & 255, F((fixed & 4095) * 16)
        st, w, u = self.state[i], self.shape, self.sub
        cycle = interpolate(self.inverses, detune + min(self.sync, F(135) - self.pitch))
        one = F(1)
        if st == 0:
            self.width1[i] = self.width1_in
            self.width2[i] = F(2) * self.width2_in
            w1, w2 = self.width1[i], self.width2[i]
            target = (one - u) * ((one + w) * F(0.5) - w * (one - w1)) + F(0.5) * u * (F(2) - w2)
            g = target - self.level[i]
            self.level[i] = target - (one - u) * (one + w) * w1 * w2
        else:
            w1, w2 = self.width1[i], self.width2[i]
            if st == 1:
                g = w * (one - u) - u
                self.level[i] = self.level[i] + g - (one - u) * (one + w) * (one - w1) * (F(2) - w2)
            elif st == 2:
                g = one - u
                self.level[i] = self.level[i] + g - (one - u) * (one + w) * w1 * (F(2) - w2)
            else:
                g = w * (one - u) + u
                self.level[i] = self.level[i] + g - (one - u) * (one + w) * (one - w1) * w2
        at = self.position + whole
        gl, gr = g * self.gain * self.left_pan[i], g * self.gain * self.right_pan[i]
        taps = self.steps[row, :TAPS] + fraction * self.steps[row, TAPS:]
        self.left[at:at + TAPS] += gl * taps
        self.right[at:at + TAPS] += gr * taps
        dc_level = (one - u) * (one + w) * (one / cycle)
        self.dc_ring[at + 6] += dc_level - self.dc_level[i]
        self.dc_level[i] = dc_level
        w1, w2 = self.width1[i], self.width2[i]
        length = cycle * w1 if st % 2 == 0 else F((1.0 - float(w1)) * float(cycle))
        length = (F(2) - w2) * length if (st + 1) & 2 else w2 * length
        self.phase[i] = max(F(0), self.phase[i] + length)
        self.state[i] = (st + 1) & 3

    def chunk(self, frames, pitch, out):
        self.pitch = min(F(148), F(pitch))
        inverse = interpolate(self.inverses, self.pitch)
        self.samples_per_cycle = max(F(1), self.rate * F(0.12231219559907913) * inverse)
        cycles_per_sample = F(1) / self.samples_per_cycle
        advance = cycles_per_sample * F(frames)
        synced = self.sync > 0
        for i in range(self.n):
            while advance > self.phase[i] or (synced and advance > self.sync_phase[i]):
                self.place_step(i)
        for i in range(self.n):
            self.phase[i] -= advance
            if synced:
                self.sync_phase[i] -= advance
        for j in range(frames):
            p = self.position + j
            self.dc += self.dc_ring[p]
            slope = self.dc * cycles_per_sample * self.gain
            self.left_out = self.leak * self.left_out + (self.left[p] - slope)
            self.right_out = self.leak * self.right_out + (self.right[p] - slope)
            out.append((self.left_out, self.right_out))
        for ring in (self.left, self.right, self.dc_ring):
            ring[self.position:self.position + frames] = 0
        self.position += frames
        if self.position >= RING:
            self.position -= RING
            for ring in (self.left, self.right, self.dc_ring):
                ring[:TAPS] = ring[RING:]
                ring[RING:] = 0

    def run(self, pitch, block):
        out = []
        for start in range(0, len(pitch), block):
            frames = min(block, len(pitch) - start)
            done = 0
            while done < frames:
                length, x = min(frames - done, 32), pitch[start + done]
                while self.position + length > RING:
                    part = RING - self.position
                    self.chunk(part, x, out)
                    length -= part
                    done += part
                self.chunk(length, x, out)
                done += length
        return np.array(out, dtype=np.float32)


def spectrum(signal):
    n = len(signal)
    k = np.arange(n) / n
    window = (0.35875 - 0.48829 * np.cos(2 * np.pi * k) + 0.14128 * np.cos(4 * np.pi * k)
              - 0.01168 * np.cos(6 * np.pi * k))
    return np.abs(np.fft.rfft(signal.astype(np.float64) * window))


def settled(frames_per_second=RATE, **settings):
    """One second after 0.1 s of settling, both channels."""
    return render(frames_per_second + RATE // 10, reset=0, **settings)[RATE // 10:]


class RenderTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        cls.tables = load_tables()

    def frequency(self, pitch):
        samples_per_cycle = max(F(1), F(RATE) * F(0.12231219559907913) * interpolate(self.tables[1], F(pitch)))
        return RATE / float(samples_per_cycle)

    def pitch_of(self, hertz):
        return float(12 * np.log2(hertz / 8.175798915))

    def peak(self, magnitudes, hertz, reach=5):
        """The amplitude of a component: the root of the power under its main lobe, whatever its bin offset."""
        centre = int(round(hertz))
        return np.sqrt(np.sum(magnitudes[max(centre - reach, 0):centre + reach + 1] ** 2))


class ModelTest(RenderTest):
    def test_renders_as_the_model_within_1e5(self):
        cases = [
            dict(voices=1, shape=0, sub=0, width1=0.5, width2=0.5, sync=0, detune=0, pitch=(60, 60)),
            dict(voices=1, shape=-1, sub=0, width1=0.25, width2=0.75, sync=0, detune=0, pitch=(40, 95)),
            dict(voices=3, shape=0.5, sub=1, width1=0.75, width2=0.25, sync=0, detune=0.3, pitch=(70, 50)),
            dict(voices=3, shape=-1, sub=0, width1=0.25, width2=0.5, sync=5, detune=0.2, pitch=(55, 65)),
            dict(voices=1, shape=0.5, sub=1, width1=0.75, width2=0.75, sync=7, detune=0, pitch=(72, 72)),
        ]
        frames, block = 3000, 100
        for case in cases:
            with self.subTest(**case):
                start, end = case["pitch"]
                pitch = (np.float32(start) + (np.float32(end) - np.float32(start)) *
                         np.arange(frames, dtype=np.float32) / np.float32(frames - 1)).astype(np.float32)
                settings = {k: v for k, v in case.items() if k != "pitch"}
                rendered = render(frames, block=block, pitch=start, pitch_end=end, reset=0, **settings)
                model = Model(self.tables, pitch0=pitch[0], **settings).run(pitch, block)
                worst = np.abs(rendered - model).max()
                where = np.unravel_index(np.abs(rendered - model).argmax(), model.shape)
                self.assertLess(worst, 1e-5, f"worst at {where}")
                self.assertGreater(np.abs(model).max(), 0.1)


class SpectrumTest(RenderTest):
    def test_a_sawtooth_has_harmonics_of_one_over_n_and_nothing_else_40_db_down(self):
        for hertz in (1000, 5000):
            with self.subTest(hertz=hertz):
                pitch = self.pitch_of(hertz)
                f = self.frequency(pitch)
                magnitudes = spectrum(settled(pitch=pitch, shape=0)[:, 0])
                fundamental = self.peak(magnitudes, f)
                if hertz == 1000:
                    for n in range(2, 11):
                        level = 20 * np.log10(self.peak(magnitudes, n * f) / fundamental * n)
                        self.assertLess(abs(level), 1.0, f"harmonic {n}: {level:.2f} dB from 1/n")
                hertz_axis = np.arange(len(magnitudes))
                harmonic = np.abs(hertz_axis / f - np.round(hertz_axis / f)) * f <= 6
                others = magnitudes[(hertz_axis > 20) & (hertz_axis < 16000) & ~harmonic]
                level = 20 * np.log10(others.max() / fundamental)
                self.assertLess(level, -40.0, f"strongest other component {level:.1f} dB")

    def test_sub_mix_one_sounds_an_octave_down(self):
        pitch = self.pitch_of(1000)
        f = self.frequency(pitch)
        magnitudes = spectrum(settled(pitch=pitch, shape=0, sub=1)[:, 0])
        self.assertAlmostEqual(int(np.argmax(magnitudes[20:])) + 20, f / 2, delta=2)

    def test_a_pulse_of_width_a_quarter_has_a_quarter_duty_cycle(self):
        pitch = self.pitch_of(1000)
        f = self.frequency(pitch)
        magnitudes = spectrum(settled(pitch=pitch, shape=-1, width1=0.25)[:, 0])
        # A pulse of duty d: harmonic n ~ |sin(pi n d)| / n, so harmonic 2 / harmonic 1 = cos(pi d).
        duty = np.arccos(self.peak(magnitudes, 2 * f) / self.peak(magnitudes, f)) / np.pi
        self.assertAlmostEqual(duty, 0.25, delta=0.005)
        self.assertLess(self.peak(magnitudes, 4 * f) / self.peak(magnitudes, f), 0.01)


class UnisonAndSyncTest(RenderTest):
    def test_voices_alternate_sides_the_middle_is_centred_and_the_gain_is_one_over_root_n(self):
        pitch = self.pitch_of(1000)
        f = self.frequency(pitch)
        # Two voices a fourth below and above: voice 0 only right, voice 1 only left.
        both = settled(pitch=pitch, shape=0, voices=2, detune=5)
        left, right = spectrum(both[:, 0]), spectrum(both[:, 1])
        below, above = f * 2 ** (-5 / 12), f * 2 ** (5 / 12)
        self.assertLess(self.peak(left, below) / self.peak(right, below), 1e-4)
        self.assertLess(self.peak(right, above) / self.peak(left, above), 1e-4)
        # Three voices: the middle one at the base pitch on both sides alike.
        three = settled(pitch=pitch, shape=0, voices=3, detune=5)
        middle = self.peak(spectrum(three[:, 0]), f) / self.peak(spectrum(three[:, 1]), f)
        self.assertAlmostEqual(middle, 1, delta=1e-3)

        one = render(4096, reset=0, pitch=pitch)
        np.testing.assert_array_equal(one[:, 0], one[:, 1])
        for voices in (2, 3, 16):
            with self.subTest(voices=voices):
                alike = render(4096, reset=0, pitch=pitch, voices=voices)
                np.testing.assert_allclose(alike[:, 0], np.sqrt(voices) * one[:, 0], atol=1e-5 * np.sqrt(voices))

    def test_a_positive_sync_offset_restarts_every_two_cycles_of_the_voice_and_zero_disables_it(self):
        pitch = self.pitch_of(1000)
        f = self.frequency(pitch)
        hertz_axis = np.arange(RATE // 2 + 1)

        def off_grid(magnitudes, spacing):
            grid = np.abs(hertz_axis / spacing - np.round(hertz_axis / spacing)) * spacing <= 6
            others = magnitudes[(hertz_axis > 20) & (hertz_axis < 16000) & ~grid]
            return 20 * np.log10(others.max() / magnitudes.max())

        unsynced = spectrum(settled(pitch=pitch, shape=0, sync=0)[:, 0])
        self.assertLess(off_grid(unsynced, f), -40.0, "sync 0: harmonics of the pitch alone")
        synced = spectrum(settled(pitch=pitch, shape=0, sync=7)[:, 0])
        self.assertLess(off_grid(synced, f / 2), -40.0, "restarts every two cycles")
        self.assertGreater(off_grid(synced, f), -30.0, "the restarts are heard")
        # With two voices an octave apart, voice 0 (right) restarts every 2 × 2 cycles, voice 1 (left) every one.
        voices = settled(pitch=pitch, shape=0, sync=7, voices=2, detune=12)
        self.assertLess(off_grid(spectrum(voices[:, 1]), f / 4), -40.0)
        self.assertLess(off_grid(spectrum(voices[:, 0]), f), -40.0)


if __name__ == "__main__":
    RenderTest.program = sys.argv.pop(1)
    unittest.main()
