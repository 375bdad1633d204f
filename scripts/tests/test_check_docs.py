#!/usr/bin/env python3
"""Runs check-docs.py over a small tree (top-level folders low and engine, engine/alpha using low, engine/beta
using alpha) with a right page and with pages that each break one rule: the check must pass the first and name
each fault of the others."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "check-docs.py"
RULES = {
    "low": {"kind": "module", "uses": []},
    "engine/alpha": {"kind": "module", "uses": ["low"]},
    "engine/alpha/tests": {"kind": "program", "uses": ["engine/alpha", "low"]},
    "engine/beta/inner": {"kind": "module", "uses": ["engine/alpha", "low"]},
}
RIGHT = """# Architecture

## Layers, bottom to top

- `low`: the bottom, `low/Low.h` its header.
- `engine`: the rest.
- `engine/alpha`: on low.
- `engine/beta`: on alpha (`engine/beta/inner` inside).
- `docs`: this page.

## Threads
- `low/Low.h` again, outside the list.
"""


class CheckDocsTest(unittest.TestCase):
    def run_check(self, page):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for path in ("low", "engine/alpha/tests", "engine/beta/inner", "docs"):
                (root / path).mkdir(parents=True)
            (root / "low" / "Low.h").write_text("#pragma once\n")
            (root / "layering.json").write_text(json.dumps(RULES))
            (root / "docs" / "ARCHITECTURE.md").write_text(page)
            result = subprocess.run([sys.executable, str(SCRIPT), str(root), str(root / "layering.json")],
                                    capture_output=True, text=True)
            return result.returncode, [line for line in result.stdout.splitlines() if not line.startswith("docs:")]

    def test_a_page_that_maps_the_tree_passes(self):
        self.assertEqual(self.run_check(RIGHT), (0, []))

    def test_each_broken_rule_is_named(self):
        cases = [
            ("a folder left out", RIGHT.replace("- `engine/beta`: on alpha (`engine/beta/inner` inside).\n", ""),
             ["ARCHITECTURE.md: the layers name engine/beta 0 times, not once"]),
            ("a folder twice", RIGHT.replace("- `engine`: the rest.\n", "- `engine`: the rest.\n- `engine/`: again.\n"),
             ["ARCHITECTURE.md: the layers name engine 2 times, not once"]),
            ("out of order", RIGHT.replace("- `engine/alpha`: on low.\n", "").replace(
                "inside).\n", "inside).\n- `engine/alpha`: on low.\n"),
             ["ARCHITECTURE.md: engine/beta is listed before engine/alpha, which engine/beta/inner uses through "
              "engine/alpha"]),
            ("a path that is gone", RIGHT.replace("`low/Low.h` again", "`low/Gone.h` again"),
             ["ARCHITECTURE.md:12: names low/Gone.h, which does not exist"]),
            ("no layers section", RIGHT.replace("## Layers, bottom to top", "## Layers"),
             ['ARCHITECTURE.md: no section "## Layers, bottom to top"']),
        ]
        for name, page, faults in cases:
            with self.subTest(name):
                self.assertEqual(self.run_check(page), (1, faults))


if __name__ == "__main__":
    unittest.main()
