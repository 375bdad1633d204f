#!/usr/bin/env python3
"""Fails when a unit compiled for AVX2 defines code that the linker may share with other units.

The AVX2 units of the vector kernels are reached only through a table chosen on the processor's features. An
inline function or template that such a unit instantiates with external linkage (a weak symbol) is compiled
for AVX2 there, and the linker may keep that copy for every caller, so a processor without AVX2 would run it.
The arguments are object files (or ;-separated lists of them); those whose name holds "Avx2" are checked.
"""
import os
import subprocess
import sys


def weak_definitions(path):
    listing = subprocess.run(["nm", "-C", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in listing.splitlines():
        fields = line.split(maxsplit=2)
        # Weak code only: weak data (type information, the unwinder's references) runs nothing.
        if len(fields) == 3 and fields[1] == "W":
            yield fields[2]


def main(arguments):
    paths = [path for argument in arguments for path in argument.split(";") if "Avx2" in os.path.basename(path)]
    if not paths:
        print("check-avx2-units: no AVX2 unit among the objects", file=sys.stderr)
        return 1
    failures = [(path, symbol) for path in paths for symbol in weak_definitions(path)]
    for path, symbol in failures:
        print(f"{path}: shares {symbol}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
