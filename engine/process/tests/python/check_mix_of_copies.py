#!/usr/bin/env python3
"""Checks that the render of many copies of a track, each at 1/copies of its level, is the render of the track
alone in every block: a copy that reaches the master a block late, or not at all, leaves its share out of the
blocks it plays, and one that sounds otherwise than the track alone changes the blocks where it does. Exit status 1
names the first block that differs.

    check_mix_of_copies.py ONE.wav MANY.wav BLOCK_FRAMES
"""
import pathlib
import sys

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts"))
from check_render import read_wave  # noqa: E402

# The copies' sum differs from the one track by the rounding of many float additions and of the file's samples.
TOLERANCE = 2.0 ** -14


def main():
    one, rate_one = read_wave(sys.argv[1])
    many, rate_many = read_wave(sys.argv[2])
    block = int(sys.argv[3])
    if rate_one != rate_many or one.shape != many.shape:
        print(f"the renders differ in form: {one.shape} at {rate_one} Hz, {many.shape} at {rate_many} Hz")
        return 1
    sounding = np.flatnonzero(np.abs(one).max(axis=1) > TOLERANCE)
    if sounding.size == 0:
        print("the single track's render is silent")
        return 1
    first = sounding[0] // block
    for start in range(0, len(one), block):
        difference = np.abs(one[start:start + block] - many[start:start + block]).max()
        if difference > TOLERANCE:
            print(f"block {start // block} (first sounding block {first}) differs by {difference:.6f}: "
                  f"level {np.abs(many[start:start + block]).max():.6f} against {np.abs(one[start:start + block]).max():.6f}")
            return 1
    level = np.sqrt(np.mean(many ** 2))
    print(f"{(len(one) + block - 1) // block} blocks alike from the first sounding block {first}; RMS {level:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
