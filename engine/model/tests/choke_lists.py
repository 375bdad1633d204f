#!/usr/bin/env python3
"""Writes the choke sets that the drum pads' packing test reads, each with the list the node must get, packed here
from the keys alone: the low byte of the source key low, that of the destination key high, sorted by source then
destination byte, equal words kept. One line per set: "src:dst ..." in insertion order, "=", then the words in
hex ("-" for an empty set). With --check it compares the file with what it would write instead and fails when
they differ.
"""
import random

from fixture_file import write_or_check

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


def random_key(rng):
    low, high = rng.choice([(-300, -1), (0, 127), (128, 255), (256, 70000), (INT32_MIN, INT32_MIN + 3),
                            (INT32_MAX - 3, INT32_MAX)])
    return rng.randint(low, high)


def packed(src, dst):
    return (src & 0xFF) | ((dst & 0xFF) << 8)


def sets():
    rng = random.Random(128)
    chosen = [[]]
    for _ in range(24):
        count = rng.randint(1, 12)
        pairs = [(random_key(rng), random_key(rng)) for _ in range(count)]
        # Now and then a pair again, or one that packs alike.
        if count > 2 and rng.random() < 0.5:
            src, dst = rng.choice(pairs)
            shifted = src + 256 * rng.choice([0, 1, -1])
            pairs.append((shifted if INT32_MIN <= shifted <= INT32_MAX else src, dst))
        chosen.append(pairs)
    return chosen


def line(pairs):
    words = sorted((packed(src, dst) for src, dst in pairs), key=lambda word: (word & 0xFF, word >> 8))
    keys = " ".join(f"{src}:{dst}" for src, dst in pairs)
    return f"{keys} = {' '.join(f'{word:04x}' for word in words) or '-'}\n"


def text():
    return "".join(line(pairs) for pairs in sets())


def main():
    write_or_check(text(), __file__)


if __name__ == "__main__":
    main()
