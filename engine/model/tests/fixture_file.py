"""The command line of the scripts that write the fixture files the tests read: FILE writes the text there, and
--check FILE fails when the file holds anything else."""
import argparse
import sys
from pathlib import Path


def write_or_check(text, script):
    parser = argparse.ArgumentParser()
    parser.add_argument("file", type=Path)
    parser.add_argument("--check", action="store_true")
    arguments = parser.parse_args()
    if arguments.check:
        if arguments.file.read_text() != text:
            sys.exit(f"{arguments.file} is not what {Path(script).name} writes: run it again")
        return
    arguments.file.write_text(text)
