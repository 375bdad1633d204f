#!/usr/bin/env python3
"""Runs check-layering.py over a tree of two modules, low and high (high links low), in which each allowed kind
of include appears once and each kind of wrong include once (with a module nested in each: high/inner
includes only low, low/nested includes high, which puts the folder low on two layers): the check must report exactly the wrong ones."""

import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE.parent / "check-layering.py"
TREE = HERE / "layering"


class CheckLayeringTest(unittest.TestCase):
    def test_reports_exactly_the_includes_that_the_dependencies_do_not_allow(self):
        result = subprocess.run([sys.executable, str(SCRIPT), str(TREE), str(TREE / "layering.json")],
                                capture_output=True, text=True)
        faults = sorted(line.split(": includes ")[0] for line in result.stdout.splitlines() if ": includes " in line)
        self.assertEqual(faults, [
            "high/High.cpp:3",  # another module's internal/ header
            "high/High.cpp:4",  # a module's tests/ folder is not part of the module
            "low/Low.cpp:4",  # upwards: low does not link high
            "low/nested/Nested.cpp:2",  # a module nested in low includes high, which uses low
        ], result.stdout)
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
