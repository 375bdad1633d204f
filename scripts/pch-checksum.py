#!/usr/bin/env python3
"""Writes the checksum that ccache hashes in place of a precompiled header (its pch_external_checksum).

The precompiled header names the checkout's absolute paths, so its bytes differ from one checkout to the next,
and every unit built on it would miss the objects another checkout left in the cache. What its content depends
on is the text of the headers it was made from (the compile options are in each unit's own key): the checksum
is taken over that text, preprocessed without line markers, so it names no path. The file is rewritten only
when the checksum changes.

Usage: pch-checksum.py <output .sum> <compiler> [<option>...] <header>
"""
import hashlib
import pathlib
import subprocess
import sys


def main():
    output = pathlib.Path(sys.argv[1])
    command = sys.argv[2:-1] + ["-E", "-P", "-x", "c++-header", sys.argv[-1]]
    text = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    checksum = hashlib.sha256(text).hexdigest() + "\n"
    if not output.exists() or output.read_text() != checksum:
        output.write_text(checksum)


if __name__ == "__main__":
    main()
