#!/usr/bin/env python3
"""Runs gtest-parts.py and gtest-result.sh against a stand-in for a GoogleTest executable whose tests pass, fail,
skip, crash the process, or make it fail at exit, alone or only together: every test must end with the outcome
it has when run alone, a part fails only for a failure no test shows alone, and the launcher reports a result
once, then runs the executable."""

import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
PARTS = HERE.parent / "gtest-parts.py"
LAUNCHER = HERE.parent / "gtest-result.sh"

# Runs the tests its --gtest_filter names (a ':' list) in the order of TESTS, printing what GoogleTest prints,
# and logs each start of the process.
STAND_IN = textwrap.dedent("""\
    #!{python}
    import os, sys
    TESTS = ["S.passes", "S.fails", "S.skips", "P/S.param/0", "S.crashes", "S.leaks", "S.clashA", "S.clashB"]
    arguments = dict(a.split("=", 1) if "=" in a else (a, "") for a in sys.argv[1:])
    with open(os.environ["STAND_IN_LOG"], "a") as log:
        log.write(arguments.get("--gtest_filter", "") + "\\n")
    if "--gtest_list_tests" in arguments:
        print("Running main() from gtest_main.cc\\nS.\\n  passes\\n  fails\\n  skips\\n  crashes\\n  leaks\\n"
              "  clashA\\n  clashB\\n  DISABLED_off\\nP/S.\\n  param/0  # GetParam() = 1")
        sys.exit(0)
    names = arguments["--gtest_filter"].split(":")
    failed = False
    for name in [t for t in TESTS if t in names]:
        print(f"[ RUN      ] {{name}}", flush=True)
        if name == "S.crashes":
            os._exit(134)
        if name == "S.fails":
            print("Expected: 1\\n[  FAILED  ] S.fails (0 ms)")
            failed = True
        elif name == "S.skips":
            print("[  SKIPPED ] S.skips (0 ms)")
        else:
            print(f"[       OK ] {{name}} (0 ms)")
    together = "S.clashA" in names and "S.clashB" in names
    sys.exit(1 if failed else 23 if "S.leaks" in names or together else 0)
""")


class GtestPartsTest(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.executable = self.folder / "stand_in_tests"
        self.executable.write_text(STAND_IN.format(python=sys.executable))
        self.executable.chmod(0o755)
        self.log = self.folder / "log"
        os.environ["STAND_IN_LOG"] = str(self.log)

    def part(self, *names):
        part_file = self.folder / "part.tests"
        part_file.write_text("".join(name + "\n" for name in names))
        self.log.write_text("")
        run = subprocess.run([sys.executable, str(PARTS), "run", str(self.executable), str(part_file),
                              str(self.folder / "results")], capture_output=True, text=True)
        outcomes = {}
        for name in names:
            path = self.folder / "results" / (name.replace("/", "%") + ".result")
            outcomes[name] = path.read_text().split("\n", 1)[0] if path.exists() else None
        return run.returncode, outcomes, self.log.read_text().splitlines()

    def test_each_test_ends_with_its_outcome_alone(self):
        cases = [
            # part, part's status, outcomes, processes started
            (["S.passes", "S.fails", "S.skips", "P/S.param/0"], 0,
             ["passed", "failed", "skipped", "passed"], 1),
            # The crash ends the process: it and the test after it run alone.
            (["S.passes", "S.crashes", "S.clashA"], 0, ["passed", "failed", "passed"], 3),
            # The process fails at exit though every test passed: each runs alone to show which one.
            (["S.passes", "S.leaks"], 0, ["passed", "failed"], 3),
            # Failing only together, the part fails itself.
            (["S.clashA", "S.clashB"], 1, ["passed", "passed"], 3),
        ]
        for names, status, outcomes, processes in cases:
            with self.subTest(names=names):
                code, found, started = self.part(*names)
                self.assertEqual(code, status)
                self.assertEqual(found, dict(zip(names, outcomes)))
                self.assertEqual(len(started), processes, started)

    def test_plan_splits_the_enabled_tests_and_the_launcher_reports_a_result_once(self):
        subprocess.run([sys.executable, str(PARTS), "plan", str(self.executable), "*", "2", str(self.folder / "p")],
                       check=True)
        planned = (self.folder / "p/part1.tests").read_text().split() + (self.folder / "p/part2.tests").read_text().split()
        self.assertEqual(sorted(planned), sorted(["S.passes", "S.fails", "S.skips", "S.crashes", "S.leaks",
                                                  "S.clashA", "S.clashB", "P/S.param/0"]))
        self.part("S.fails", "P/S.param/0")

        def launch(name):
            self.log.write_text("")
            result = subprocess.run(["bash", str(LAUNCHER), str(self.folder / "results"), str(self.executable),
                                     f"--gtest_filter={name}", "--gtest_also_run_disabled_tests"],
                                    capture_output=True, text=True)
            return result.returncode, "Expected: 1" in result.stdout, len(self.log.read_text().splitlines())

        self.assertEqual(launch("S.fails"), (1, True, 0))
        self.assertEqual(launch("P/S.param/0"), (0, False, 0))
        # Consumed: asked again, the test runs.
        self.assertEqual(launch("S.fails"), (1, True, 1))
        # A result older than the executable is not reported.
        self.part("S.passes")
        time.sleep(0.01)
        self.executable.touch()
        self.assertEqual(launch("S.passes"), (0, False, 1))

    def test_plan_spreads_the_costly_tests_longest_first_and_writes_the_parts_costs(self):
        costs = self.folder / "costs.txt"
        # A cost of a test the executable no longer has, and lines that are not costs, are ignored.
        costs.write_text("# comment\n9.0 S.leaks\n5.0 S.passes\n4.0 S.fails\n2.0 S.skips\n7.0 S.gone\nnot a cost\n")
        subprocess.run([sys.executable, str(PARTS), "plan", str(self.executable), "*", "2",
                        str(self.folder / "p"), str(costs), "t.other"], check=True)
        parts = [(self.folder / f"p/part{part}.tests").read_text().split() for part in (1, 2)]
        # The rest go round the parts in turn; then 9 s to part 1, 5 and 4 s to part 2, 2 s to part 1.
        self.assertEqual(parts, [["S.crashes", "S.clashB", "S.leaks", "S.skips"],
                                 ["S.clashA", "P/S.param/0", "S.passes", "S.fails"]])
        self.assertEqual((self.folder / "p/costs.cmake").read_text(),
                         "set_tests_properties(t.other.part1 PROPERTIES COST 11.0)\n"
                         "set_tests_properties(t.other.part2 PROPERTIES COST 9.0)\n")

if __name__ == "__main__":
    unittest.main()
