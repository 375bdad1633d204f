#!/usr/bin/env python3
"""Runs batch-sources.py over small trees of source files and compiles each batch it prints: files that declare a
name alike, or that bring an entity of that name in from elsewhere, go to different batches; files that only share
a using-declaration of one entity, a directive for a standard literal namespace or GoogleTest printer overloads of
their own types share one; a directive for any other namespace ends its batch."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
BATCHER = HERE.parent / "batch-sources.py"
COMPILER = os.environ.get("CXX") or shutil.which("g++") or shutil.which("clang++")

# A library namespace that test files bring names from, as they do from the module they test.
LIBRARY = textwrap.dedent("""\
    #pragma once
    #include <ostream>
    namespace lib {
    struct Received { int value = 0; };
    struct Value { int value = 0; };
    } // namespace lib
    """)


class BatchSourcesTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="batch-sources-test-"))
        (self.root / "lib.h").write_text(LIBRARY)

    def tearDown(self):
        shutil.rmtree(self.root)

    def batches(self, files):
        """Writes the files, groups them and compiles every batch; returns the batches as lists of names."""
        for name, text in files.items():
            (self.root / name).write_text('#include "lib.h"\n' + textwrap.dedent(text))
        output = subprocess.run([sys.executable, str(BATCHER), str(self.root), "8", *files], check=True,
                                capture_output=True, text=True).stdout
        batches = [line.split() for line in output.splitlines()]
        for index, batch in enumerate(batches):
            unit = self.root / f"batch{index}.cpp"
            unit.write_text("".join(f'#include "{name}"\n' for name in batch))
            compiled = subprocess.run([COMPILER, "-std=c++20", "-fsyntax-only", f"-I{self.root}", str(unit)],
                                      capture_output=True, text=True)
            self.assertEqual(compiled.returncode, 0, f"{batch}:\n{compiled.stderr}")
        return batches

    def test_files_that_declare_a_name_alike_go_to_different_batches(self):
        holder = "namespace t {\nnamespace {\nconstexpr int HOLDER_ID = 1;\n}\nint %s() { return HOLDER_ID; }\n}\n"
        self.assertEqual(self.batches({"a.cpp": holder % "a", "b.cpp": holder % "b"}), [["a.cpp"], ["b.cpp"]])

    def test_a_using_declaration_keeps_a_file_apart_from_one_that_declares_the_name(self):
        files = {
            "own.cpp": "namespace t {\nnamespace {\nstruct Received { double value; };\n}\n"
                       "double own() { return Received{}.value; }\n}\n",
            "brought.cpp": "namespace t {\nusing lib::Received;\nint brought() { return Received{}.value; }\n}\n",
            "same.cpp": "namespace t {\nusing lib::Value;\nint same() { return Value{}.value; }\n}\n",
            "again.cpp": "namespace t {\nusing lib::Value;\nint again() { return Value{}.value; }\n}\n",
        }
        self.assertEqual(self.batches(files), [["own.cpp", "same.cpp", "again.cpp"], ["brought.cpp"]])

    def test_only_a_directive_for_a_standard_literal_namespace_leaves_the_batch_open(self):
        files = {
            "clock.cpp": "#include <chrono>\nusing namespace std::chrono_literals;\n"
                         "namespace t {\nauto clock() { return 20s; }\n}\n",
            "after_clock.cpp": "namespace t {\nint afterClock() { return 1; }\n}\n",
            "opens.cpp": "using namespace lib;\nnamespace t {\nint opens() { return Value{}.value; }\n}\n",
            "after_opens.cpp": "namespace t {\nint afterOpens() { return 2; }\n}\n",
        }
        self.assertEqual(self.batches(files), [["clock.cpp", "after_clock.cpp", "opens.cpp"], ["after_opens.cpp"]])

    def test_printer_overloads_of_their_own_types_share_a_batch(self):
        printer = ("namespace t {\nnamespace {\nstruct %s {};\n}\n"
                   "void PrintTo(const %s&, std::ostream* out) { *out << \"%s\"; }\n}\n")
        files = {"a.cpp": printer % ("CaseA", "CaseA", "a"), "b.cpp": printer % ("CaseB", "CaseB", "b")}
        self.assertEqual(self.batches(files), [["a.cpp", "b.cpp"]])


if __name__ == "__main__":
    unittest.main()
