#!/usr/bin/env python3
"""header-checks.py may start a header's check with a precompiled set of standard and project headers only when the
header names every one of them itself and includes no project header of the set it would leave unchecked. The cases: which set each header of a small tree gets, and, compiled with g++, that
a header that misses an include still fails on the set it gets while a sound one compiles on it."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "header-checks.py"

SETS = {"big.h": "atomic,cstdint,vector", "small.h": "atomic,cstdint", "heavy.h": "m/Heavy.h"}

TREE = {
    "m/Both.h": "#pragma once\n#include <atomic>\n#include <cstdint>\n",
    "m/AtomicOnly.h": "#pragma once\n#include <atomic>\n",
    "m/Through.h": '#pragma once\n#include <atomic>\n#include "m/IntOnly.h"\n',
    "m/IntOnly.h": "#pragma once\n#include <cstdint>\n",
    "m/Sibling.h": '#pragma once\n#include <atomic>\n#include "IntOnly.h"\n',
    "m/Conditional.h": "#pragma once\n#include <atomic>\n#if defined(__APPLE__)\n#include <cstdint>\n#endif\n",
    "m/All.h": "#pragma once\n#include <vector>\n#include <cstdint>\n#include <atomic>\n",
    "m/FromGenerated.h": '#pragma once\n#include <atomic>\n#include "m/Generated.h"\n',
    "gen/m/Generated.h": "#pragma once\n#include <cstdint>\n",
    "m/Commented.h": "#pragma once\n#include <atomic>\n/* An example:\n#include <cstdint>\n*/\n",
    # Uses std::vector, and names only what the small set holds.
    "m/MissesVector.h": "#pragma once\n#include <atomic>\n#include <cstdint>\n"
                        "struct MissesVector { std::atomic<std::int32_t> count; std::vector<int> items; };\n",
    "m/Sound.h": "#pragma once\n#include <atomic>\n#include <cstdint>\nstruct Sound { std::atomic<std::int32_t> count; };\n",
    "m/Heavy.h": '#pragma once\n#include <vector>\n#include "m/Part.h"\nstruct Heavy { std::vector<Part> parts; };\n',
    # Included by the set's header and including it: its check on that set would parse nothing of its own.
    "m/Part.h": '#pragma once\n#include "m/Heavy.h"\nstruct Part { int value; };\n',
    "m/UsesHeavy.h": '#pragma once\n#include "m/Heavy.h"\nstruct UsesHeavy { Heavy heavy; };\n',
    "m/HeavyMissesAtomic.h": '#pragma once\n#include "m/Heavy.h"\nstruct HeavyMissesAtomic { std::atomic<int> count; };\n',
}


class HeaderChecksTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        for path, text in TREE.items():
            (self.root / path).parent.mkdir(parents=True, exist_ok=True)
            (self.root / path).write_text(text)

    def write_units(self, headers):
        units = [f"{self.root}/out/{pathlib.Path(h).stem}.cpp={h}" for h in headers]
        arguments = [sys.executable, str(SCRIPT), "--root", str(self.root), "--include-dirs", str(self.root / "gen"),
                     "--stamp", str(self.root / "out/stamp"), "--depfile", str(self.root / "out/stamp.d")]
        for name, members in SETS.items():
            arguments += ["--set", f"{name}={members}"]
        (self.root / "out").mkdir(exist_ok=True)
        subprocess.run(arguments + units, check=True)

    def first_line(self, header):
        return (self.root / "out" / f"{pathlib.Path(header).stem}.cpp").read_text().splitlines()[0]

    def test_a_header_gets_the_first_set_it_names_whole(self):
        cases = [
            ("m/Both.h", "small.h"),
            ("m/AtomicOnly.h", None),          # <cstdint> would be visible without being named
            ("m/Through.h", "small.h"),        # named by a project header it includes
            ("m/Sibling.h", "small.h"),        # a project header beside it
            ("m/Conditional.h", None),         # named only where an #if may leave it out
            ("m/All.h", "big.h"),              # the first set that fits, not the smaller one
            ("m/FromGenerated.h", "small.h"),  # a generated header found in the include folders
            ("m/Commented.h", None),           # named only inside a block comment
            ("m/UsesHeavy.h", "heavy.h"),      # a project header it includes
            ("m/Heavy.h", None),               # the set's own project header
            ("m/Part.h", None),                # one that the set's header reads, and that includes it
        ]
        self.write_units([header for header, _ in cases])
        for header, expected in cases:
            with self.subTest(header=header):
                self.assertEqual(self.first_line(header), f'#include "{expected or header}"')
        depfile = (self.root / "out/stamp.d").read_text()
        self.assertIn(str(self.root / "gen/m/Generated.h"), depfile)

    def test_a_unit_whose_text_stays_is_not_rewritten(self):
        self.write_units(["m/Both.h"])
        unit = self.root / "out/Both.cpp"
        os.utime(unit, (1, 1))
        self.write_units(["m/Both.h"])
        self.assertEqual(unit.stat().st_mtime, 1)
        (self.root / "m/Both.h").write_text("#pragma once\n#include <atomic>\n")
        self.write_units(["m/Both.h"])
        self.assertEqual(unit.read_text().splitlines()[0], '#include "m/Both.h"')

    @unittest.skipUnless(shutil.which("g++"), "needs g++")
    def test_a_missing_include_still_fails_on_the_precompiled_set(self):
        flags = ["g++", "-std=c++20", "-O0", "-g0", f"-I{self.root}"]
        cases = [
            # set, its text, a sound header, one that misses an include the set would show, the missing name
            ("small.h", "#include <atomic>\n#include <cstdint>\n", "m/Sound.h", "m/MissesVector.h", "vector"),
            ("heavy.h", '#include "m/Heavy.h"\n', "m/UsesHeavy.h", "m/HeavyMissesAtomic.h", "atomic"),
        ]
        for name, text, sound, misses, missing in cases:
            with self.subTest(set=name):
                (self.root / name).write_text(text)
                subprocess.run(flags + ["-x", "c++-header", str(self.root / name), "-o", str(self.root / f"{name}.gch")],
                               check=True)
                self.write_units([sound, misses])
                self.assertEqual(self.first_line(misses), f'#include "{name}"')
                sound_unit = self.root / "out" / f"{pathlib.Path(sound).stem}.cpp"
                compiled = subprocess.run(flags + ["-H", "-fsyntax-only", str(sound_unit)], capture_output=True,
                                          text=True)
                self.assertEqual(compiled.returncode, 0, compiled.stderr)
                self.assertIn(f"! {self.root}/{name}.gch", compiled.stderr)  # the precompiled form was taken
                broken_unit = self.root / "out" / f"{pathlib.Path(misses).stem}.cpp"
                broken = subprocess.run(flags + ["-fsyntax-only", str(broken_unit)], capture_output=True, text=True)
                self.assertNotEqual(broken.returncode, 0)
                self.assertIn(missing, broken.stderr)

if __name__ == "__main__":
    unittest.main()
