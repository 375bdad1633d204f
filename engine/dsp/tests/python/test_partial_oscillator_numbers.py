"""The spectral wavetable oscillator's high-quality sine and control values against a model of their formulas.

Run by CTest with the path of the program that evaluates them. Plain single-precision steps are numpy float32
operations; fused steps are exact through fractions and rounded once; the C library's exp2 is math.exp2; operands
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


def model_sine(x):
    y = add(x, bits32(0xBE800000))
    size = magnitude_of(y)
    up = F32(math.ceil(size)) if math.isfinite(size) else size
    rounded = sub(up, F32(1.0)) if sub(up, F32(0.5)) > size else up
    n = F32(math.copysign(float(rounded), float(y))) if not math.isnan(y) else y
    d = sub(y, n)
    t = sub(F32(0.5), magnitude_of(add(d, d)))
    u = mul(t, t)
    p = fused(bits32(0xBF0C63C1), u, bits32(0x4022829C))
    p = fused(p, u, bits32(0xC0A55650))
    p = fused(p, u, bits32(0x40490FDB))
    return mul(t, p)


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


def special_floats(random, count, typical):
    """typical, with NaN, ±∞, ±0, subnormals and huge values here and there."""
    values = typical.astype(np.float32)
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-40, -1e-40, 3e38, -3e38, 1e-39], dtype=np.float32)
    chosen = random.random(count) < 0.08
    values[chosen] = specials[random.integers(0, len(specials), chosen.sum())]
    return values


class PartialOscillatorNumbersTest(unittest.TestCase):
    program = None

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
        for x, value in zip(phases, chosen):
            expected = model_sine(x)
            if not same(expected, value):
                self.fail(f"{x!r}: {value!r} against {expected!r}")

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
