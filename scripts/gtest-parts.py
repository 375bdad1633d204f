#!/usr/bin/env python3
"""Runs the tests of a GoogleTest executable in a few processes instead of one process per test.

CTest still lists every test on its own, but started one at a time a large test executable spends more on its
start and exit (relocations, the pools made before main, a sanitizer's leak scan at exit) than most of its tests
take. `plan`, after each link, splits the executable's tests into a fixed number of parts; `run` runs one part in
one process and leaves each test's outcome and output in the results folder, where the test's own CTest command
(scripts/gtest-result.sh) prints and removes it. A test the part's process leaves without an outcome (it crashed
in that test, or ended first) runs alone, as it would without parts. When the process fails though every test
passed (a leak found at exit, a crash in a destructor), every test of the part runs alone to show which one; a
failure that none of them shows alone fails the part.

A fresh tree has no CTest cost data, and CTest then starts the tests in the order they were added, so a part
that holds a long sweep or a test that waits out a timeout may start last and leave one core idle at the end.
Given a costs file (seconds and a test's name a line, as scripts/test-costs.py writes it from a run), `plan`
spreads the tests it names over the parts longest first, each to the part with the least so far, and writes
costs.cmake beside the part files: the parts' summed costs as the COST that CTest orders them by until it has
measured them itself. Tests the file does not name are spread round the parts in turn, as without a file.

Usage: gtest-parts.py plan <executable> <filter> <parts> <folder> [<costs file> <test name prefix>]
       gtest-parts.py run <executable> <part file> <results folder>
"""
import os
import re
import subprocess
import sys

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
DONE = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)")
STATUS = {"OK": "passed", "FAILED": "failed", "SKIPPED": "skipped"}
# Reports a sanitizer prints and carries on after (ThreadSanitizer by default): the test they appear in failed.
SANITIZER_REPORT = re.compile(r"(Address|Thread|Leak|Memory)Sanitizer:|runtime error:")


def listed_tests(executable, test_filter):
    listing = subprocess.run([executable, "--gtest_list_tests", f"--gtest_filter={test_filter}"],
                             check=True, capture_output=True, text=True).stdout
    names = []
    suite = None
    for line in listing.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            test = line.split("#")[0].strip()
            # Disabled tests are not run in a part; CTest lists them as disabled.
            if not suite.startswith("DISABLED_") and not test.startswith("DISABLED_"):
                names.append(suite + test)
    return names


def read_costs(path):
    costs = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as listing:
            for line in listing:
                fields = line.split()
                if len(fields) == 2 and not line.startswith("#"):
                    costs[fields[1]] = float(fields[0])
    return costs


def plan(executable, test_filter, parts, folder, costs_file=None, prefix=None):
    names = listed_tests(executable, test_filter)
    costs = read_costs(costs_file)
    costly = sorted((name for name in names if name in costs), key=lambda name: -costs[name])
    rest = [name for name in names if name not in costs]
    members = [rest[part::parts] for part in range(parts)]
    totals = [0.0] * parts
    for name in costly:
        part = totals.index(min(totals))
        members[part].append(name)
        totals[part] += costs[name]
    os.makedirs(folder, exist_ok=True)
    for part in range(parts):
        write_if_changed(os.path.join(folder, f"part{part + 1}.tests"),
                         "".join(name + "\n" for name in members[part]))
    if prefix:
        write_if_changed(os.path.join(folder, "costs.cmake"),
                         "".join(f"set_tests_properties({prefix}.part{part + 1} PROPERTIES COST {total:.1f})\n"
                                 for part, total in enumerate(totals) if total > 0))


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    with open(path, "w", encoding="utf-8") as output:
        output.write(text)


def result_path(results, name):
    return os.path.join(results, name.replace("/", "%") + ".result")


def run_process(command):
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return process.returncode, process.stdout.decode("utf-8", errors="replace")


def outcomes_of(output):
    """Each test's status and the lines printed between its start and its end."""
    outcomes = {}
    current = None
    lines = []
    for line in output.splitlines(keepends=True):
        started = RUN.match(line.rstrip("\n"))
        if started:
            current, lines = started.group(1), []
        if current is None:
            continue
        lines.append(line)
        done = DONE.match(line)
        if done and done.group(2) == current:
            text = "".join(lines)
            status = STATUS[done.group(1)]
            if status == "passed" and SANITIZER_REPORT.search(text):
                status = "failed"
            outcomes[current] = (status, text)
            current = None
    return outcomes


def run_alone(executable, name):
    code, output = run_process([executable, f"--gtest_filter={name}", "--gtest_also_run_disabled_tests"])
    if code != 0:
        return "failed", output
    return ("skipped" if "[  SKIPPED ]" in output else "passed"), output


def run(executable, part_file, results):
    with open(part_file, encoding="utf-8") as listing:
        names = [line.strip() for line in listing if line.strip()]
    os.makedirs(results, exist_ok=True)
    for name in names:
        if os.path.exists(result_path(results, name)):
            os.remove(result_path(results, name))
    if not names:
        print("No tests in this part.")
        return 0
    code, output = run_process([executable, "--gtest_filter=" + ":".join(names)])
    print(output, end="")
    outcomes = {name: outcome for name, outcome in outcomes_of(output).items() if name in names}

    def explained():
        return code == 0 or any(status == "failed" for status, _ in outcomes.values())

    def run_each_alone(alone):
        print(f"=== The process ended with status {code}; running {len(alone)} of its tests alone.")
        for name in alone:
            outcomes[name] = run_alone(executable, name)
            print(f"=== {name}: {outcomes[name][0]} alone")

    unfinished = [name for name in names if name not in outcomes]
    if unfinished:
        run_each_alone(unfinished)
    if not explained():
        run_each_alone([name for name in names if name not in unfinished])
    for name, (status, text) in outcomes.items():
        with open(result_path(results, name), "w", encoding="utf-8") as result:
            result.write(status + "\n" + text)
    if not explained():
        print(f"=== The process of these tests ended with status {code}, but each of them passes alone.")
        return 1
    return 0


def main():
    if len(sys.argv) in (6, 8) and sys.argv[1] == "plan":
        plan(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], *sys.argv[6:])
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3], sys.argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
