#!/usr/bin/env python3
"""Writes the GoogleTest cases that took at least a second in a build tree's last CTest run, longest first, one
"<seconds> <suite.test>" a line: the costs file (ENGINE_TEST_COSTS) by which gtest-parts.py splits and orders the
test parts of a fresh tree. Take it from a full run of the preset on the cores CI has (two), so that the sanitizer
presets' costs carry their own slowdowns.

Usage: test-costs.py <build folder> <costs file>
"""
import os
import re
import sys

DONE = re.compile(r"^\[ +(?:OK|FAILED) +\] (\S+) \((\d+) ms\)")
LEAST_MS = 1000


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    longest = {}
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            done = DONE.match(line)
            if done:
                name, ms = done.group(1), int(done.group(2))
                longest[name] = max(ms, longest.get(name, 0))
    costly = sorted(((ms, name) for name, ms in longest.items() if ms >= LEAST_MS), key=lambda each: (-each[0], each[1]))
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write("# Seconds a test took in a full run of the preset on 2 cores: written by scripts/test-costs.py.\n")
        output.writelines(f"{ms / 1000:.1f} {name}\n" for ms, name in costly)
    return 0


if __name__ == "__main__":
    sys.exit(main())
