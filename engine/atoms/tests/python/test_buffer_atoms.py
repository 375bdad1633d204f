"""The buffer writer and reader against a plain numpy model of their formulas: the ring's size, trunc(F × rate ×
seconds × channels) + 32 floats rounded up to a power of two; the delay as 32.32 fixed point of
float32(time × float32(rate × F × 2^32)), at least F blocks + 16 frames; per block, after the writer's F × 32 frames,
the write position W and the floats filled since the writer last started (its start silences the block before W);
whole-frame reads (nearest, linear) of the frames from W − delay, silent while the block's frames are not all
filled; interpolated reads (fir) of the 16 taps from 8 frames before W − delay + j at row position >> 24 and weight
(position >> 8) & 0xFFFF of position = ~low word, silent per frame until the delay's floats are filled; each
channel's own time reads its taps from W − delay + j, without the centring offset. The taps are the audio delay's
table (its numpy model), the sums are in double precision, so the engine's single-precision reads keep within 1e-6.

Run by CTest with the path of the program that runs the pair (BufferRender.cpp).
"""
import subprocess
import sys
import unittest

import numpy as np

from test_audio_delay import DELTAS, ENTRIES, TAPS

RATE = 48000
BLOCK = 32
NEAREST, LINEAR, FIR = 0, 1, 2
# 2^-6 s: 750 frames, exactly.
WHOLE = 0.015625
# A fraction of a frame past 750.
FRACTION = np.float32(WHOLE + 0.37 / RATE)


def size(seconds, channels, factor):
    required = int(factor * RATE * seconds * channels) + 32
    return required, 1 << (required - 1).bit_length()


def delay(time, factor):
    scale = np.float32(np.float32(RATE) * np.float32(factor) * np.float32(2.0 ** 32))
    product = int(np.float32(np.float32(time) * scale))
    return max(product, (factor * BLOCK + 16) << 32)


def taps(fixed):
    position = ~fixed & 0xFFFFFFFF
    row, weight = position >> 24, (position >> 8) & 0xFFFF
    return ENTRIES[row].astype(np.float64) + weight * DELTAS[row].astype(np.float64)


def model(signal, mode, factor=1, restart=-1, left=WHOLE, right=None):
    """The reader's output, block by block, for frames × channels of the writer's input."""
    frames = BLOCK * factor
    channels = signal.shape[1]
    blocks = len(signal) // frames
    out = np.zeros((blocks * frames, channels))
    # The history before the first frame is the ring's silence.
    pad = 1 << 16
    history = np.concatenate([np.zeros((pad, channels)), signal.astype(np.float64)])
    started = 0
    for block in range(blocks):
        if block == restart:
            started = block * frames
            history[pad + started - BLOCK * factor:pad + started] = 0.0
        write = (block + 1) * frames
        filled = channels * (write - started)
        at = slice(block * frames, write)
        if right is not None:
            for c, time in enumerate((left, right)):
                fixed = delay(time, factor)
                hi = fixed >> 32
                if 2 * hi >= filled:
                    continue
                for j in range(frames):
                    first = pad + write - hi + j
                    out[block * frames + j, c] = taps(fixed) @ history[first:first + TAPS, c]
            continue
        fixed = delay(left, factor)
        hi = fixed >> 32
        if mode != FIR:
            if channels * (hi - frames) <= filled:
                out[at] = history[pad + write - hi:pad + write - hi + frames]
            continue
        if filled < channels * hi:
            continue
        for j in range(frames):
            first = pad + write - 8 - hi + j
            out[block * frames + j] = taps(fixed) @ history[first:first + TAPS]
    return out


def render(signal, mode, factor=1, per_frame=False, restart=-1, left=WHOLE, right=None):
    arguments = [str(signal.shape[1]), str(mode), str(int(factor != 1)), str(int(per_frame)), str(restart),
                 repr(float(left))] + ([] if right is None else [repr(float(right))])
    raw = subprocess.run([BufferTest.program, "read"] + arguments, check=True,
                         input=signal.astype(np.float32).tobytes(), stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, signal.shape[1]).astype(np.float64)


def noise(channels, blocks=100, factor=1, seed=3):
    return np.random.default_rng(seed).uniform(-1, 1, (blocks * BLOCK * factor, channels)).astype(np.float32)


class BufferTest(unittest.TestCase):
    program = None

    def test_rings_are_sized_from_length_rate_factor_and_channels(self):
        for seconds, channels, factor in ((1.0, 2, 1), (1.0, 1, 1), (1.0, 2, 4), (1.0, 1, 4), (0.1, 2, 1)):
            with self.subTest(seconds=seconds, channels=channels, factor=factor):
                printed = subprocess.run([self.program, "size", repr(seconds), str(channels), str(factor)],
                                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
                self.assertEqual(tuple(map(int, printed)), size(seconds, channels, factor))
        self.assertEqual(size(1.0, 2, 1), (96032, 131072))

    def test_whole_frame_reads_follow_the_model_bit_for_bit(self):
        for channels in (1, 2):
            for mode in (NEAREST, LINEAR):
                for time, restart in ((WHOLE, -1), (0.0, -1), (WHOLE, 40)):
                    with self.subTest(channels=channels, mode=mode, time=time, restart=restart):
                        signal = noise(channels)
                        out = render(signal, mode, restart=restart, left=time)
                        expected = model(signal, mode, restart=restart, left=time)
                        self.assertTrue(np.array_equal(out, expected))
                        self.assertTrue(np.any(out[-BLOCK:] != 0.0), "sounding again after a start")

    def test_interpolated_reads_follow_the_model(self):
        for channels in (1, 2):
            for per_frame in (False, True):
                for restart in (-1, 45):
                    with self.subTest(channels=channels, per_frame=per_frame, restart=restart):
                        signal = noise(channels)
                        out = render(signal, FIR, per_frame=per_frame, restart=restart, left=FRACTION)
                        expected = model(signal, FIR, restart=restart, left=FRACTION)
                        np.testing.assert_allclose(out, expected, rtol=0, atol=1e-6)
                        self.assertTrue(np.array_equal(out == 0.0, expected == 0.0), "silent exactly where due")
                        self.assertTrue(np.any(out[-BLOCK:] != 0.0))

    def test_each_channels_own_time_follows_the_model(self):
        for restart in (-1, 70):
            with self.subTest(restart=restart):
                signal = noise(2, blocks=140)
                out = render(signal, FIR, per_frame=True, restart=restart, left=WHOLE, right=FRACTION * 2)
                expected = model(signal, FIR, restart=restart, left=WHOLE, right=FRACTION * 2)
                np.testing.assert_allclose(out, expected, rtol=0, atol=1e-6)
                self.assertTrue(np.array_equal(out == 0.0, expected == 0.0))

    def test_oversampling_reads_four_frames_per_block_frame(self):
        for channels in (1, 2):
            for mode in (NEAREST, FIR):
                with self.subTest(channels=channels, mode=mode):
                    signal = noise(channels, blocks=60, factor=4)
                    time = WHOLE if mode == NEAREST else FRACTION
                    out = render(signal, mode, factor=4, per_frame=mode == FIR, left=time)
                    expected = model(signal, mode, factor=4, left=time)
                    if mode == NEAREST:
                        self.assertTrue(np.array_equal(out, expected))
                    else:
                        np.testing.assert_allclose(out, expected, rtol=0, atol=1e-6)
                    self.assertTrue(np.any(out != 0.0))


if __name__ == "__main__":
    BufferTest.program = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
