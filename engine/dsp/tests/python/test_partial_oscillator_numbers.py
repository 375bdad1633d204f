"""The spectral wavetable oscillator's high-quality sine, control values and high-quality kernels (16 and 32
partials, every quality, phase interpolation and phase-modulation mode) against a model of their formulas.

Run by CTest with the path of the program that evaluates them. Plain single-precision steps are numpy float32
operations; fused steps are exact and rounded once (through fractions one at a time, and lane by lane through the
exact product in double and TwoSum, checked against the fractions); the C library's exp2 is math.exp2; operands
and results below the smallest normal float are flushed to zero, as flush-to-zero and denormals-are-zero do on the
audio thread (and in the program). Every value must agree bit for bit. The sine's spectrum is checked too.
"""
import math
import subprocess
import sys
import unittest
from fractions import Fraction

import numpy as np

F32 = np.float32
# Overflow, invalid operations and division by zero give their IEEE results, as with every exception masked.
np.seterr(all="ignore")
TINY32 = 2.0 ** -126
TINY64 = 2.0 ** -1022

BLOCK_INPUT = np.dtype([("period", "<f8"), ("transpose", "<f4"), ("offset", "<f4"), ("stretch", "<f4"),
                        ("scale_a", "<f4"), ("scale_b", "<f4"), ("spread", "<f4"), ("numerator", "<i4"),
                        ("denominator", "<i4"), ("mirror", "<i4"), ("ratio_a", "<i4"), ("ratio_b", "<i4"),
                        ("stride", "<i4"), ("oversampled", "<i4")])
BLOCK_OUTPUT = np.dtype([("ratio", "<f8"), ("offsets", "<f8", 2), ("shift", "<f4"), ("factor_a", "<f4"),
                         ("factor_b", "<f4"), ("increment", "<f4"), ("powers", "<f4", 8), ("eighth", "<f4"),
                         ("spread", "<f4")])
STEP_INPUT = np.dtype([("transpose", "<f4"), ("offset", "<f4"), ("pitch", "<f4", 8), ("position", "<f4", 8),
                       ("modulation", "<f4", 8), ("numerator", "<i4"), ("denominator", "<i4"), ("mirror", "<i4"),
                       ("frames", "<i4"), ("table_frames", "<i4")])
SCENE = np.dtype([("period", "<f8"), ("transpose", "<f4"), ("offset", "<f4"), ("stretch", "<f4"),
                  ("scale_a", "<f4"), ("scale_b", "<f4"), ("spread", "<f4"), ("numerator", "<i4"),
                  ("denominator", "<i4"), ("mirror", "<i4"), ("ratio_a", "<i4"), ("ratio_b", "<i4"), ("slot", "<i4"),
                  ("pi", "<i4"), ("pm", "<i4"), ("quality", "<i4"), ("context_frames", "<i4"),
                  ("oversampled", "<i4"), ("table_frames", "<i4"), ("bank_row", "<i4"), ("last_reset", "<i4", 2)])
STEP_OUTPUT = np.dtype([("frequency", "<f4"), ("modulation", "<f4"), ("weight", "<f4"), ("lower", "<i4"),
                        ("upper", "<i4")])

RATIOS = [0x3E000000, 0x3E124925, 0x3E2AAAAB, 0x3E4CCCCD, 0x3E800000, 0x3EAAAAAB, 0x3F000000, 0x3F800000,
          0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000, 0x40E00000, 0x41000000]
MIDDLE_C = float(np.array([0x40705A0250C29033], dtype=np.uint64).view(np.float64)[0])


def bits32(value):
    return F32(np.array([value], dtype=np.uint32).view(np.float32)[0])


def flush(x):
    """A float32 flushed to a zero of its sign below the smallest normal."""
    x = F32(x)
    value = float(x)
    return F32(math.copysign(0.0, value)) if -TINY32 < value < TINY32 and value != 0 else x


def flush64(x):
    return math.copysign(0.0, x) if x != 0 and abs(x) < TINY64 else x


def op(function, *operands):
    return flush(function(*[flush(o) for o in operands]))


def add(a, b):
    return op(lambda x, y: x + y, a, b)


def sub(a, b):
    return op(lambda x, y: x - y, a, b)


def mul(a, b):
    return op(lambda x, y: x * y, a, b)


def div(a, b):
    return op(lambda x, y: x / y, a, b)


def round_to_float32(value):
    """A Fraction rounded once to the nearest float32, ties to even. Rounding to double first is exact enough
    unless the double lands on a midpoint between two floats, where the exact value decides."""
    try:
        near = float(value)
    except OverflowError:
        return F32(math.copysign(math.inf, value))
    rounded = F32(near)
    if float(rounded) != near and math.isfinite(rounded):
        other = np.nextafter(rounded, F32(math.inf) if near > float(rounded) else F32(-math.inf))
        if (float(rounded) + float(other)) / 2 == near and value != Fraction(near):
            above = value > Fraction(near)
            return max(rounded, other) if above else min(rounded, other)
    return rounded


def fused(a, b, c):
    """a × b + c rounded once, on flushed float32 operands."""
    a, b, c = flush(a), flush(b), flush(c)
    if not all(math.isfinite(float(v)) for v in (a, b, c)):
        return flush(F32(float(a) * float(b) + float(c)))
    result = round_to_float32(Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c)))
    if result == 0:
        exact = Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c))
        negative = exact < 0 or (exact == 0 and math.copysign(1, float(a) * float(b)) < 0 and
                                 math.copysign(1, float(c)) < 0)
        return F32(-0.0) if negative else F32(0.0)
    return flush(result)


def fused64(a, b, c):
    """a × b + c in double precision, rounded once."""
    a, b, c = flush64(a), flush64(b), flush64(c)
    if not all(math.isfinite(v) for v in (a, b, c)):
        return flush64(a * b + c)
    exact = Fraction(a) * Fraction(b) + Fraction(c)
    if exact == 0:
        return 0.0 if not (math.copysign(1, a * b) < 0 and math.copysign(1, c) < 0) else -0.0
    try:
        return flush64(float(exact))
    except OverflowError:
        return math.copysign(math.inf, exact)


def magnitude_of(x):
    return F32(abs(float(x)))


def model_ratio(numerator, denominator):
    n, d = float(numerator), float(denominator)
    if d == 0:
        return math.nan if n == 0 else math.copysign(math.inf, n)
    return flush64(n / d)


def model_block(record):
    stride = int(record["stride"])
    increment = flush(F32(float(record["period"])))
    if stride == 2:
        increment = mul(increment, F32(0.5))
    elif stride == 1:
        increment = mul(increment, F32(0.25))
    if not record["oversampled"]:
        increment = mul(increment, F32(4.0))
    powers = [F32(1.0), F32(record["stretch"])]
    for _ in range(6):
        powers.append(mul(record["stretch"], powers[-1]))
    clamp = lambda index: min(max(int(index), 0), 14)
    offset = flush64(float(flush(record["offset"])))
    return {
        "ratio": model_ratio(record["numerator"], record["denominator"]),
        "offsets": [offset, offset * (-1.0 if record["mirror"] else 1.0)],
        "shift": div(record["transpose"], F32(12.0)),
        "factor_a": mul(record["scale_a"], bits32(RATIOS[clamp(record["ratio_a"])])),
        "factor_b": mul(record["scale_b"], bits32(RATIOS[clamp(record["ratio_b"])])),
        "increment": increment,
        "powers": powers,
        "eighth": mul(record["stretch"], powers[7]),
        "spread": record["spread"],
    }


def model_mean(samples, frames, channel):
    total = samples[channel]
    for frame in range(1, frames):
        total = add(total, samples[2 * frame + channel])
    return mul(total, {1: F32(1.0), 2: F32(0.5), 4: F32(0.25)}[frames])


def model_step(record, channel):
    block = model_block({"period": 0.0, "stride": 4, "oversampled": 1, "stretch": F32(1), "offset": record["offset"],
                         "numerator": record["numerator"], "denominator": record["denominator"],
                         "mirror": record["mirror"], "transpose": record["transpose"], "scale_a": F32(1),
                         "scale_b": F32(1), "ratio_a": 7, "ratio_b": 7, "spread": F32(0)})
    frames = int(record["frames"])
    octaves = mul(model_mean(record["pitch"], frames, channel), F32(10.0))
    octaves = octaves if octaves > F32(-12.0) else F32(-12.0)
    octaves = octaves if octaves < F32(12.0) else F32(12.0)
    exponent = flush64(float(add(octaves, block["shift"])))
    try:
        power = flush64(math.exp2(exponent))
    except OverflowError:
        power = math.inf
    base = flush64(power * MIDDLE_C)
    frequency = flush(F32(fused64(block["ratio"], base, block["offsets"][channel])))
    position = model_mean(record["position"], frames, channel)
    position = position if position > F32(0.0) else F32(0.0)
    position = F32(1.0) if position >= F32(1.0) else position
    last = int(record["table_frames"]) - 1
    x = mul(position, F32(last))
    row = math.floor(float(x))
    return (frequency, model_mean(record["modulation"], frames, channel), sub(x, F32(row)),
            min(max(row, 0), last), min(max(row + 1, 0), last))


def same(a, b):
    a, b = F32(a), F32(b)
    return (math.isnan(a) and math.isnan(b)) or a.view(np.uint32) == b.view(np.uint32)


def same64(a, b):
    return (math.isnan(a) and math.isnan(b)) or np.float64(a).view(np.uint64) == np.float64(b).view(np.uint64)


def special_floats(random, count, typical, rate=0.08):
    """typical, with NaN, ±∞, ±0, subnormals and huge values at the given rate."""
    values = typical.astype(np.float32)
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-40, -1e-40, 3e38, -3e38, 1e-39], dtype=np.float32)
    chosen = random.random(count) < rate
    values[chosen] = specials[random.integers(0, len(specials), chosen.sum())]
    return values


def vflush(x):
    """float32 arrays flushed to zeros of their sign below the smallest normal."""
    x = np.asarray(x, dtype=np.float32)
    return np.where(np.abs(x) < np.float32(TINY32), np.copysign(np.float32(0), x), x).astype(np.float32)


def vop(function, *operands):
    return vflush(function(*[vflush(o) for o in operands]))


def vfused(a, b, c):
    """a × b + c rounded once, lane by lane: the product is exact in double, the sum's error is found by TwoSum,
    and only a double sum on a midpoint between two floats needs it to choose the side."""
    a, b, c = (vflush(v).astype(np.float64) for v in (a, b, c))
    product = a * b
    total = product + c
    virtual = total - product
    error = (product - (total - virtual)) + (c - virtual)
    rounded = total.astype(np.float32)
    other = np.nextafter(rounded, np.where(total > rounded, np.float32(np.inf), np.float32(-np.inf)))
    midpoint = (rounded.astype(np.float64) + other.astype(np.float64)) / 2 == total
    tie_broken = midpoint & (error != 0) & np.isfinite(total)
    toward = np.where(error > 0, np.maximum(rounded, other), np.minimum(rounded, other))
    return vflush(np.where(tie_broken, toward, rounded))


def vsine(x):
    y = vop(np.add, x, bits32(0xBE800000))
    size = np.abs(y)
    up = np.ceil(size)
    lower = vop(np.subtract, up, F32(0.5)) > size
    n = np.copysign(np.where(lower, vop(np.subtract, up, F32(1.0)), up), y).astype(np.float32)
    d = vop(np.subtract, y, n)
    t = vop(np.subtract, F32(0.5), np.abs(vop(np.add, d, d)))
    u = vop(np.multiply, t, t)
    p = vfused(bits32(0xBF0C63C1), u, bits32(0x4022829C))
    p = vfused(p, u, bits32(0xC0A55650))
    p = vfused(p, u, bits32(0x40490FDB))
    return vop(np.multiply, t, p)


def wrapped(x):
    return vop(np.subtract, x, np.floor(vflush(x)))


def model_kernel(scene, magnitudes, phase_rows, phases, inputs, bank):
    """Output frames, both channels' phases and the reset levels of one block of the scene, by the Parts' steps."""
    partials = 16 << int(scene["slot"])
    stride = (4, 2, 1)[int(scene["quality"])]
    frames = int(scene["context_frames"]) * (4 if scene["oversampled"] else 1)
    record = {name: scene[name] for name in ("period", "transpose", "offset", "stretch", "scale_a", "scale_b",
                                             "spread", "numerator", "denominator", "mirror", "ratio_a", "ratio_b")}
    record.update(stride=stride, oversampled=scene["oversampled"])
    block = model_block(record)
    position, pitch, modulation, reset = inputs
    phases = phases.copy()
    flags = [bool(scene["last_reset"][0]), bool(scene["last_reset"][1])]
    output = np.zeros(2 * frames, dtype=np.float32)
    gain = {4: F32(1.0), 2: F32(0.5), 1: F32(0.25)}[stride]
    last = int(scene["table_frames"]) - 1
    one, two, half, zero = F32(1.0), F32(2.0), F32(0.5), F32(0.0)
    for first in range(0, frames, stride):
        channels = []
        for channel in (0, 1):
            span = slice(2 * first, 2 * (first + stride))
            step = {"pitch": pitch[span], "position": position[span], "modulation": modulation[span], "frames": stride,
                    "table_frames": last + 1, "transpose": scene["transpose"], "offset": scene["offset"],
                    "numerator": scene["numerator"], "denominator": scene["denominator"], "mirror": scene["mirror"]}
            frequency, phi, weight, lower, upper = model_step(step, channel)
            channels.append((frequency, phi, weight, sub(one, weight), lower, upper))
        sums = np.zeros((2, 8), dtype=np.float32)
        powers = np.array(block["powers"], dtype=np.float32)
        for group in range(partials // 8):
            p = np.arange(8 * group, 8 * group + 8)
            h = p.astype(np.float32)
            g = bank[p]
            m = []
            for channel in (0, 1):
                _, _, weight, rest, lower, upper = channels[channel]
                m.append(vfused(rest, magnitudes[lower, p], vop(np.multiply, weight, magnitudes[upper, p])))
            a = vop(np.multiply, g, m[0])
            b = vop(np.multiply, vop(np.subtract, one, g), m[1])
            mid = vop(np.add, a, b)
            side = vop(np.multiply, vop(np.subtract, a, b), block["spread"])
            amplitudes = (vop(np.add, mid, side), vop(np.subtract, mid, side))
            factor = np.where(g >= one, block["factor_a"], block["factor_b"]).astype(np.float32)
            mu = np.where(h <= one, one, vop(np.multiply, powers, factor)).astype(np.float32)
            for channel in (0, 1):
                frequency, phi, weight, rest, lower, upper = channels[channel]
                increment = vop(np.multiply, block["increment"], vop(np.multiply, vop(np.multiply, h, frequency), mu))
                increment = np.where(increment > zero, increment, zero).astype(np.float32)
                increment = np.where(increment < two, increment, two).astype(np.float32)
                gated = np.where(increment < half, amplitudes[channel], zero).astype(np.float32)
                if scene["pi"]:
                    psi = vfused(rest, phase_rows[lower, p], vop(np.multiply, weight, phase_rows[upper, p]))
                    term = vfused(h, phi, psi) if scene["pm"] else vop(np.add, psi, phi)
                else:
                    term = vop(np.multiply, h, phi) if scene["pm"] else np.full(8, phi, dtype=np.float32)
                running = phases[channel, p]
                sums[channel] = vfused(gated, vsine(wrapped(vop(np.add, running, term))), sums[channel])
                phases[channel, p] = wrapped(vop(np.add, increment, running))
            powers = vop(np.multiply, powers, block["eighth"])
        for channel in (0, 1):
            s = sums[channel]
            total = add(add(add(s[0], s[4]), add(s[1], s[5])), add(add(s[2], s[6]), add(s[3], s[7])))
            output[2 * first + channel] = mul(total, gain)
        high = [reset[2 * first] > half, reset[2 * first + 1] > half]
        if (high[0] and not flags[0]) or (high[1] and not flags[1]):
            phases[:, :partials] = 0.0
        flags = high
    return output, phases, flags


class PartialOscillatorNumbersTest(unittest.TestCase):
    program = None

    @classmethod
    def setUpClass(cls):
        # The bank rows as the program holds them; the C++ tests check them against their rules and patterns.
        raw = subprocess.run([cls.program, "banks"], check=True, stdout=subprocess.PIPE).stdout
        cls.bank_rows = np.frombuffer(raw, dtype=np.float32).reshape(13, 512)

    def run_program(self, mode, records, dtype):
        raw = subprocess.run([self.program, mode], check=True, input=records.tobytes(), stdout=subprocess.PIPE).stdout
        return np.frombuffer(raw, dtype=dtype)

    def test_sine_on_random_arguments_bit_for_bit(self):
        random = np.random.default_rng(232)
        phases = np.concatenate([random.random(99000, dtype=np.float32),
                                 special_floats(random, 1000, random.random(1000) * 4 - 2)])
        out = self.run_program("sine", phases, np.float32)
        chosen, scalar = out[:len(phases)], out[len(phases):]
        np.testing.assert_array_equal(chosen.view(np.uint32), scalar.view(np.uint32))
        expected = vsine(phases)
        bad = ~((expected.view(np.uint32) == chosen.view(np.uint32)) | (np.isnan(expected) & np.isnan(chosen)))
        self.assertFalse(bad.any(), f"{phases[bad][:5]}: {chosen[bad][:5]} against {expected[bad][:5]}")

    def test_the_lanes_fused_step_is_the_exact_one(self):
        # Products and sums near midpoints between floats, where rounding the double sum again would go wrong.
        random = np.random.default_rng(236)
        a = special_floats(random, 3000, random.random(3000) * 4 - 2, 0.01)
        b = special_floats(random, 3000, random.random(3000) * 4 - 2, 0.01)
        c = special_floats(random, 3000, random.random(3000) * 4 - 2, 0.01)
        c[:1000] = -(a[:1000].astype(np.float64) * b[:1000]).astype(np.float32)
        a[2000:2100], b[2000:2100], c[2000:2100] = F32(1 + 2 ** -23), F32(1 + 2 ** -23), F32(2 ** -24)
        lanes = vfused(a, b, c)
        for x, y, z, got in zip(a, b, c, lanes):
            self.assertTrue(same(got, fused(x, y, z)), f"{x!r} × {y!r} + {z!r}: {got!r} against {fused(x, y, z)!r}")

    def test_sine_spectrum_of_one_period(self):
        points = 65536
        phases = (np.arange(points) / points).astype(np.float32)
        sines = self.run_program("sine", phases, np.float32)[:points].astype(np.float64)
        spectrum = np.abs(np.fft.rfft(sines))
        levels = {k: 20 * math.log10(spectrum[k] / spectrum[1]) for k in (3, 5, 7, 9)}
        for harmonic, expected in {3: -114.2, 5: -135.2, 7: -121.1, 9: -125.3}.items():
            self.assertAlmostEqual(levels[harmonic], expected, delta=1.0, msg=f"harmonic {harmonic}: {levels}")
        self.assertLess(max(spectrum[2:12:2]) / spectrum[1], 1e-9)

    def test_block_values_bit_for_bit(self):
        random = np.random.default_rng(233)
        count = 5000
        records = np.zeros(count, dtype=BLOCK_INPUT)
        records["period"] = random.choice([1 / 44100, 1 / 48000, 1 / 96000, 1 / 22050, 0.0], count)
        for name, spread in [("transpose", 48), ("offset", 400), ("stretch", 1.2), ("scale_a", 3), ("scale_b", 3),
                             ("spread", 3)]:
            records[name] = special_floats(random, count, random.random(count) * 2 * spread - spread)
        records["numerator"] = random.integers(-5, 6, count)
        records["denominator"] = random.integers(-3, 4, count)
        records["mirror"] = random.integers(0, 2, count)
        records["ratio_a"] = random.integers(-3, 21, count)
        records["ratio_b"] = random.integers(-3, 21, count)
        records["stride"] = random.choice([1, 2, 4], count)
        records["oversampled"] = random.integers(0, 2, count)
        out = self.run_program("block", records, BLOCK_OUTPUT)
        for record, got in zip(records, out):
            want = model_block(record)
            message = f"{record} gave {got}, model {want}"
            self.assertTrue(same64(got["ratio"], want["ratio"]), message)
            for side in (0, 1):
                self.assertTrue(same64(got["offsets"][side], want["offsets"][side]), message)
            for name in ("shift", "factor_a", "factor_b", "increment", "eighth", "spread"):
                self.assertTrue(same(got[name], want[name]), f"{name}: {message}")
            for j in range(8):
                self.assertTrue(same(got["powers"][j], want["powers"][j]), f"power {j}: {message}")

    def test_high_quality_kernels_of_16_and_32_partials_bit_for_bit(self):
        random = np.random.default_rng(235)
        for slot in (0, 1):
            for pi in (0, 1):
                for pm in (0, 1):
                    for quality, stride in enumerate((4, 2, 1)):
                        with self.subTest(partials=16 << slot, pi=pi, pm=pm, quality=quality):
                            self.check_kernel(random, slot, pi, pm, quality, stride)

    def check_kernel(self, random, slot, pi, pm, quality, stride):
        partials = 16 << slot
        scene = np.zeros(1, dtype=SCENE)[0]
        scene["period"] = 1 / 48000
        scene["transpose"] = random.uniform(-12, 24)
        scene["offset"] = random.uniform(-20, 20)
        scene["stretch"] = random.choice([1.0, 0.0, -0.6, 1.03, 0.97])
        scene["scale_a"], scene["scale_b"] = random.uniform(0, 2, 2)
        scene["spread"] = random.uniform(-1.5, 1.5)
        scene["numerator"] = random.integers(0, 4)
        scene["denominator"] = random.choice([1, 0, 3, -2])
        scene["mirror"] = random.integers(0, 2)
        scene["ratio_a"], scene["ratio_b"] = random.choice([7, -3, 20, 0, 14, 9], 2)
        scene["slot"], scene["pi"], scene["pm"], scene["quality"] = slot, pi, pm, quality
        # 64 evaluations in one oversampled block.
        scene["context_frames"] = 16 * stride
        scene["oversampled"] = 1
        scene["table_frames"] = random.choice([1, 3, 4])
        scene["bank_row"] = random.integers(0, 13)
        scene["last_reset"] = random.integers(0, 2, 2)
        frames = 4 * int(scene["context_frames"])
        rows = int(scene["table_frames"])
        # Rarely a special value where it spoils a whole block (a magnitude, a stored phase), more often elsewhere.
        magnitudes = special_floats(random, rows * partials, random.random(rows * partials), 0.004
                                    ).reshape(rows, partials)
        phase_rows = special_floats(random, rows * partials, random.random(rows * partials) - 0.25, 0.004
                                    ).reshape(rows, partials)
        phases = random.random((2, 512)).astype(np.float32)
        inputs = [special_floats(random, 2 * frames, random.random(2 * frames) * 1.6 - 0.3, 0.01),
                  special_floats(random, 2 * frames, random.random(2 * frames) * 0.4 - 0.2, 0.01),
                  special_floats(random, 2 * frames, random.random(2 * frames) * 2 - 1, 0.01),
                  (random.random(2 * frames) < 0.05).astype(np.float32)]
        payload = b"".join(array.astype(np.float32).tobytes() for array in [magnitudes, phase_rows, phases] + inputs)
        raw = subprocess.run([self.program, "kernel"], check=True, input=scene.tobytes() + payload,
                             stdout=subprocess.PIPE).stdout
        bank = self.bank_rows[int(scene["bank_row"])]
        want_output, want_phases, want_flags = model_kernel(scene, magnitudes, phase_rows, phases, inputs, bank)
        size = 4 * (2 * frames + 1024) + 8
        self.assertEqual(len(raw), 2 * size)
        for build in (0, 1):
            part = raw[build * size:(build + 1) * size]
            output = np.frombuffer(part[:8 * frames], dtype=np.float32)
            got_phases = np.frombuffer(part[8 * frames:8 * frames + 4096], dtype=np.float32).reshape(2, 512)
            flags = list(np.frombuffer(part[-8:], dtype=np.int32) != 0)
            bad = [k for k in range(2 * frames) if not same(output[k], want_output[k])]
            self.assertFalse(bad, f"build {build}: from {bad[:1]}: {output[bad[:3]]} against {want_output[bad[:3]]}")
            np.testing.assert_array_equal(got_phases.view(np.uint32), want_phases.view(np.uint32))
            self.assertEqual(flags, want_flags)

    def test_step_values_bit_for_bit(self):
        random = np.random.default_rng(234)
        count = 5000
        records = np.zeros(count, dtype=STEP_INPUT)
        records["transpose"] = special_floats(random, count, random.random(count) * 48 - 24)
        records["offset"] = special_floats(random, count, random.random(count) * 200 - 100)
        for name, low, high in [("pitch", -1.5, 1.5), ("position", -0.4, 1.4), ("modulation", -3, 3)]:
            records[name] = special_floats(random, count * 8, random.random(count * 8) * (high - low) + low
                                           ).reshape(count, 8)
        records["numerator"] = random.integers(-4, 9, count)
        records["denominator"] = random.integers(-2, 5, count)
        records["mirror"] = random.integers(0, 2, count)
        records["frames"] = random.choice([1, 2, 4], count)
        records["table_frames"] = random.choice([1, 2, 3, 4, 16, 256], count)
        out = self.run_program("step", records, STEP_OUTPUT).reshape(count, 2)
        for record, pair in zip(records, out):
            for channel in (0, 1):
                got = pair[channel]
                frequency, modulation, weight, lower, upper = model_step(record, channel)
                message = f"channel {channel} of {record}: {got}, model {frequency, modulation, weight, lower, upper}"
                self.assertTrue(same(got["frequency"], frequency), message)
                self.assertTrue(same(got["modulation"], modulation), message)
                self.assertTrue(same(got["weight"], weight), message)
                self.assertEqual((int(got["lower"]), int(got["upper"])), (lower, upper), message)


if __name__ == "__main__":
    PartialOscillatorNumbersTest.program = sys.argv.pop(1)
    unittest.main()
